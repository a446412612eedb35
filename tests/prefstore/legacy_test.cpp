// Legacy preference files read into the simulated driver in this process: what each layout sets, what a
// refused file leaves, the repair of the preset menus and the insertion of a web page.
#include "agent_services/diaglog/diag_log.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/cf/preferences.h"
#include "platform/iokit_host/in_process_backend.h"
#include "prefstore/driver_buttons.h"
#include "prefstore/legacy_file.h"
#include "prefstore/legacy_import.h"
#include "prefstore/legacy_menus.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using driverapi::act_item;
using driverapi::action_list_info;
using driverapi::ItemDirection;
using driverapi::make_act_item;
using Bytes = std::vector<uint8_t>;

// The tests drive an in-process simulation of the mouse driver through a DriverChannel and check
// read_legacy_bytes and parse_legacy_file on whole, cut and altered files,
// fixup_menu_item_preset_buttons on menus with faulty items, and insert_easy_launch. LegacyTest
// owns a private root, the simulation, in-process services over its registry and the channel, and
// cleans the preset buttons before each test. Its helpers read back global and application items,
// action lists, names and dataspace contents, and build or print URL menus. state() gives the
// driver's contents without request counters so a test can compare them before and after a call.
// FixupTest adds a DiagLog writing to a file in the root, whose lines, minus time stamps, are
// compared with the expected messages.
const std::filesystem::path kFixtures = CORVANE_LEGACY_FIXTURES;

// Reads the named file as raw bytes; a missing file gives an empty vector.
Bytes fixture(const std::string& name) {
    std::ifstream in(kFixtures / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const PresetMenuTexts kTexts{"Home Page", "Corvane", "https://www.corvane.example/"};

class LegacyTest : public ::testing::Test {
protected:
    // Runs after every member is built, so the channel already reaches the simulation.
    LegacyTest() { cleanup_driver_buttons(channel, kTexts); }

    // What the driver holds: sets, responses, items and dataspaces (no request counters).
    std::vector<std::string> state() {
        std::vector<std::string> lines;
        simulation.mouse()->state().describe(lines);
        // Same slicing as the daemon's dump, but here the headers carry no indent.
        auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("requests by code:");
        });
        auto end = std::find_if(begin, lines.end(),
                                [](const std::string& line) { return line.starts_with("event queue:"); });
        // With the header missing, begin and end are both lines.end(), giving an empty range
        // instead of stepping past the end.
        return {begin == lines.end() ? begin : begin + 1, end};
    }
    // Returns the per-code request counters that state() leaves out, or an empty string when there
    // are none.
    std::string requests_line() {
        std::vector<std::string> lines;
        simulation.mouse()->state().describe(lines);
        for (const std::string& line : lines)
            if (line.starts_with("requests by code:"))
                return line;
        return {};
    }
    // Reads the simulation's state directly, not through the channel.
    Bytes global_item(uint8_t index) { return *simulation.mouse()->state().global_item(index); }
    // The caller gives the item's size, e.g. 2 bytes for item 8 and 434 for item 17.
    Bytes app_item(uint8_t index, std::size_t size) {
        Bytes bytes(size);
        EXPECT_GT(driverapi::TDAccessAppData(channel, index, ItemDirection::Read, bytes), 0);
        return bytes;
    }
    // The size is asked for first so the read gets a buffer of the right count; a zero size skips
    // the read and returns no items.
    std::vector<act_item> list(uint8_t button, int16_t index) {
        std::vector<act_item> items(
            static_cast<std::size_t>(driverapi::GetMenuActionListSize(channel, 0, button, index)));
        if (!items.empty()) {
            EXPECT_GT(driverapi::GetMenuActionList(channel, 0, button, index, items), 0);
        }
        return items;
    }
    action_list_info name(uint8_t button, int16_t index) {
        action_list_info info;
        EXPECT_GT(driverapi::GetActionName(channel, 0, button, index, info), 0);
        return info;
    }
    std::string data(uint16_t dataspace) {
        const int size = driverapi::GetDataSize(channel, static_cast<int16_t>(dataspace));
        if (size < 1)
            return "<none>";
        Bytes bytes(static_cast<std::size_t>(size));
        EXPECT_GE(driverapi::TDAccessData(channel, static_cast<int16_t>(dataspace),
                                          static_cast<uint16_t>(size), driverapi::DataAccess::Read, bytes),
                  0);
        return std::string(bytes.begin(), bytes.end());
    }
    int16_t store(const std::string& text) {
        const int id = driverapi::AllocateSpace(channel, static_cast<uint16_t>(text.size()),
                                                driverapi::kAllocateGlobalDataspace);
        Bytes bytes(text.begin(), text.end());
        EXPECT_GE(driverapi::TDAccessData(channel, static_cast<int16_t>(id),
                                          static_cast<uint16_t>(bytes.size()), driverapi::DataAccess::Write,
                                          bytes),
                  0);
        return static_cast<int16_t>(id);
    }
    // A menu of `items` on the button: each a URL item named after its address, or empty when "".
    void make_menu(uint8_t button, const std::vector<std::string>& urls) {
        // The button's own list is a single ACT_MENU action whose ch12 holds the item count, which
        // menu() reads back.
        const std::array base = {make_act_item(driverapi::ACT_MENU, static_cast<uint16_t>(urls.size()),
                                               driverapi::kActSeqDown, 1)};
        ASSERT_GT(driverapi::SetActionList(channel, 0, button, base), 0);
        for (std::size_t index = 0; index < urls.size(); ++index) {
            // Items are numbered from 1; index 0 names the button itself, as name(6, 0) is used
            // below.
            const auto item = static_cast<int16_t>(index + 1);
            std::vector<act_item> actions;
            // An empty URL leaves the item without actions, so menu() prints nothing after its
            // '='.
            if (!urls[index].empty())
                actions.push_back(make_act_item(driverapi::ACT_LAUNCH_URL,
                                                static_cast<uint16_t>(store(urls[index] + '\0')),
                                                driverapi::kActSeqUp));
            ASSERT_GT(driverapi::SetMenuActionList(channel, 0, button, item, actions), 0);
            action_list_info info;
            // Names longer than 31 bytes are cut to 31.
            std::memcpy(info.name_str.data(), urls[index].data(),
                        std::min<std::size_t>(urls[index].size(), 31));
            ASSERT_GT(driverapi::SetActionName(channel, 0, button, item, info), 0);
        }
    }
    // The menu as "<count>: <name>=<url>, ...".
    std::string menu(uint8_t button) {
        std::vector<act_item> base(
            static_cast<std::size_t>(driverapi::GetActionListSize(channel, 0, button)));
        // Anything but exactly one ACT_MENU action is reported as "no menu".
        if (base.size() != 1 || driverapi::GetActionList(channel, 0, button, base) < 1 ||
            base[0].act != driverapi::ACT_MENU)
            return "no menu";
        std::string text = std::to_string(base[0].ch12) + ":";
        for (int16_t index = 1; index <= base[0].ch12; ++index) {
            text += " " + name(button, index).name() + "=";
            // Actions that use no dataspace print as "?".
            for (const act_item& action : list(button, index))
                text += driverapi::action_uses_dataspace(action.act) ? data(action.ch12) : "?";
            // Drops the URLs' terminating zeros so the text compares as a plain string.
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        }
        return text;
    }

    // Declaration order matters: services is built from the simulation's registry and the channel
    // from services, so these four must stay in this order.
    test::PrivateRoot root;
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    driverapi::DriverChannel channel{services};
};

// ---- Reading the layouts ----

TEST_F(LegacyTest, EachLayoutAppliesItsOwnFields) {
    struct Case {
        const char* file;
        LegacyLayout layout;
        int flag;
        uint8_t level;
        bool chords;          // default chords on buttons 4 and 5
        int16_t item8;        // application item 8 afterwards (it starts as 0x7777)
        uint8_t item17_first; // application item 17's first byte (0 when not written)
        uint16_t chord_speed; // global item 9 (0 when not written)
    };
    // The version-200 file is left out here; its sets and dataspaces are checked in the next test.
    const Case cases[] = {
        {"v101.pref", LegacyLayout::Versioned, 0, 2, false, 0, 1, 25},
        {"v100.pref", LegacyLayout::Versioned, 0, 4, true, 0, 0, 0},
        {"unversioned.pref", LegacyLayout::Unversioned, 0, 5, false, 0x7777, 7, 30},
        {"other.pref", LegacyLayout::Versioned, 0, 1, false, 0x7777, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts from the same buttons, and the three writes below reset item 8, item 17
        // and global item 9, so a value left by the previous file is not taken for this one's.
        cleanup_driver_buttons(channel, kTexts);
        // 0x7777 marks item 8 as untouched: the cases expecting 0x7777 are the files that do not
        // write it, and the others must overwrite it with 0.
        std::array<uint8_t, 2> item8 = {0x77, 0x77};
        ASSERT_GT(
            driverapi::TDAccessAppData(channel, driverapi::kAppDataLegacy8, ItemDirection::Write, item8), 0);
        Bytes zeros17(434, 0), zeros9(4, 0);
        ASSERT_GT(
            driverapi::TDAccessAppData(channel, driverapi::kAppDataLegacy17, ItemDirection::Write, zeros17),
            0);
        ASSERT_GT(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed, ItemDirection::Write,
                                                zeros9),
                  0);

        const LegacyRead read = read_legacy_bytes(channel, fixture(c.file), c.layout);
        ASSERT_TRUE(read.loaded);
        EXPECT_EQ(read.flag, c.flag);
        EXPECT_EQ(global_item(driverapi::kGlobalAcceleration), Bytes(5, c.level));
        EXPECT_EQ(global_item(driverapi::kGlobalLegacySetting), Bytes(4, 0));
        EXPECT_EQ(driverapi::GetActionListSize(channel, 0, 6), 4);
        EXPECT_EQ(name(6, 0).name(), "Double");
        EXPECT_EQ(name(19, 1).name(), "Example");
        // The preset buttons' names carry the preset bits.
        EXPECT_EQ(name(19, 2).flags & 0x8002, 0x8002);
        EXPECT_EQ(name(4, 0).name(), c.chords ? "Finder Copy" : "Do Nothing");
        EXPECT_EQ(name(5, 0).name(), c.chords ? "Make Alias" : "Do Nothing");
        const Bytes item8_after = app_item(driverapi::kAppDataLegacy8, 2);
        // Items are read low byte first: bytes 0x77, 0x77 give 0x7777.
        EXPECT_EQ(item8_after[0] | (item8_after[1] << 8), static_cast<uint16_t>(c.item8));
        EXPECT_EQ(app_item(driverapi::kAppDataLegacy17, 434)[0], c.item17_first);
        const Bytes chord = global_item(driverapi::kGlobalChordSpeed);
        EXPECT_EQ(chord[0] | (chord[1] << 8), c.chord_speed);
        // The 30-character URL plus its zero make 31 bytes.
        EXPECT_EQ(data(0), std::string("file:///Users/Shared/notes.txt\0", 31)) << "the local dataspace";
        if (c.chords) {
            EXPECT_EQ(app_item(driverapi::kAppDataScrolling, 4), (Bytes{1, 0, 0, 0}));
            std::vector<act_item> chord_list(2);
            ASSERT_GT(driverapi::GetActionList(channel, 0, 5, chord_list), 0);
            EXPECT_EQ(chord_list[0].mods, 0x0C);
            EXPECT_EQ(chord_list[1].act_seq, driverapi::kActSeqLatched);
        }
    }
    // Item 16 goes to 1 around the action lists and back to 0, once per file.
    EXPECT_NE(requests_line().find("16 x8"), std::string::npos) << requests_line();
}

TEST_F(LegacyTest, AVersion200FileFillsTheDataspacesAndTheSets) {
    // An editor session before the read registers a set named "Old", so the test can see that a
    // file bringing sets removes it.
    ASSERT_EQ(driverapi::InControlPanel(channel, driverapi::SettingsEditor::AtWork), 1);
    ASSERT_EQ(driverapi::CurrentEditApp(channel, "Old", "OldApp"), 1);
    ASSERT_EQ(driverapi::InControlPanel(channel, driverapi::SettingsEditor::Finished), 1);

    const LegacyRead read = read_legacy_bytes(channel, fixture("v200.pref"), LegacyLayout::Versioned);
    EXPECT_TRUE(read.loaded);
    EXPECT_EQ(read.flag, 1);
    EXPECT_EQ(global_item(driverapi::kGlobalAcceleration), Bytes(5, 3));
    EXPECT_EQ(global_item(driverapi::kGlobalChordSpeed), (Bytes{40, 0, 0, 0}));
    // 20 characters plus the terminating zero give 21 bytes; the next URL, 24 characters, gives
    // 25.
    EXPECT_EQ(data(256), std::string("https://example.com/\0", 21));
    EXPECT_EQ(data(257), std::string("https://corvane.example/\0", 25));
    driverapi::AppLabel label{};
    driverapi::AppName application{};
    ASSERT_EQ(driverapi::GetAppName(channel, 1, label, application), 1);
    EXPECT_STREQ(label.data(), "Text");
    EXPECT_STREQ(application.data(), "TextEdit");
    EXPECT_EQ(driverapi::GetAppName(channel, 2, label, application), 0) << "the old set is gone";
    Bytes cache(5);
    // Set 1's cache holds the five bytes "cache", and the call reports their count.
    EXPECT_EQ(driverapi::AccessCacheData(channel, 1, ItemDirection::Read, cache), 5u);
    EXPECT_EQ(cache, (Bytes{'c', 'a', 'c', 'h', 'e'}));
    std::vector<std::string> lines;
    simulation.mouse()->state().describe(lines);
    // The editor count in the description must be back at zero after the read.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("settings editors at work 0") != std::string::npos;
    })) << "no editor left open";
}

// The fuzz corpus: each file is read (or refused) as the table says, in its layout.
TEST(LegacyCorpus, EveryFileReadsAsExpected) {
    // Each file in the folder maps to whether parsing must succeed; a file added there without an
    // entry fails the test.
    const std::map<std::string, bool> accepted = {
        {"v200.pref", true},
        {"v101.pref", true},
        {"v100.pref", true},
        {"unversioned.pref", true},
        {"other.pref", true},
        {"hostile-cache.pref", false},
        {"hostile-negative.pref", false},
    };
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
        const std::string file = entry.path().filename().string();
        ASSERT_TRUE(accepted.contains(file)) << file << " has no entry in the table";
        ++seen;
        // Only unversioned.pref uses the unversioned layout; every other file is parsed as
        // versioned.
        const LegacyLayout layout =
            file == "unversioned.pref" ? LegacyLayout::Unversioned : LegacyLayout::Versioned;
        // parse_legacy_file needs no driver, so this test is a plain TEST without the simulation.
        EXPECT_EQ(parse_legacy_file(fixture(file), layout).ok(), accepted.at(file)) << file;
    }
    // Catches an entry whose file is missing from the folder, which the loop alone would not
    // notice.
    EXPECT_EQ(seen, accepted.size());
}

// ---- Refused files ----

Bytes with_u16(Bytes bytes, std::size_t offset, uint16_t value) {
    // Writes in host byte order into a copy taken by value, so the caller's bytes stay unchanged
    // for the next case.
    std::memcpy(bytes.data() + offset, &value, 2);
    return bytes;
}
Bytes with_u32(Bytes bytes, std::size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

TEST_F(LegacyTest, HostileFilesAreRefusedWholeAndLeaveTheDriverAsItWas) {
    const Bytes v101 = fixture("v101.pref");
    const Bytes v200 = fixture("v200.pref");
    // Offsets in the fixtures (make_legacy_prefs.py): v101: version 3, acceleration 3, 26 lengths from 6;
    // v200: version, acceleration, chord, then the dataspace count at 10 and largest size at 12, the first
    // record's length at 14; the first set's cache size at the end of the dataspaces.
    const std::size_t v200_sets = 14 + 4 + 21 + 4 + 25;
    struct Case {
        const char* name;
        Bytes bytes;
        LegacyLayout layout;
        std::string why;
    };
    // Each reason is matched as a substring, so parts that depend on an offset are cut off. 6 + 2
    // * 3 = 12 holds button 3's length, where 0xFFFF reads as -1; at 6 + 2 * 7 = 20, a length of
    // 30000 needs 480000 bytes, 16 per action; 0xFFFFFFF0 is 4294967280; the size limit is
    // 16777216 bytes, so one more is refused.
    std::vector<Case> cases = {
        {"a negative action-list length", with_u16(v101, 6 + 2 * 3, 0xFFFF), LegacyLayout::Versioned,
         "button 3 has a negative action-list length (-1)"},
        {"an action-list length past the end", with_u16(v101, 6 + 2 * 7, 30000), LegacyLayout::Versioned,
         "the action list of button 7 runs past the end of the file (480000 bytes needed at byte "},
        {"a dataspace longer than the largest", with_u16(v200, 14, 200), LegacyLayout::Versioned,
         "dataspace record 1 is 200 bytes long, more than the declared largest size 25"},
        {"a dataspace count the file cannot hold", with_u16(v200, 10, 65535), LegacyLayout::Versioned,
         "the dataspace count 65535 needs more than the "},
        {"a huge cache size", with_u32(v200, v200_sets + 160, 0xFFFFFFF0), LegacyLayout::Versioned,
         "the cache data of application set 0 runs past the end of the file (4294967280 bytes needed"},
        {"a file too large", Bytes(kMaxLegacyFileBytes + 1, 0), LegacyLayout::Unversioned,
         "the file has 16777217 bytes, more than the 16777216 a preference file can hold"},
        {"an empty file", Bytes{}, LegacyLayout::Versioned,
         "the version runs past the end of the file (3 bytes needed at byte 0, 0 left)"},
    };
    // Cut at every byte: before the dataspaces end every file is incomplete. The old layout may end after
    // its dataspaces; a version "200" file only between two sets.
    struct Cut {
        const char* file;
        LegacyLayout layout;
        std::size_t complete_from; // shorter files are refused
    };
    // One set record is 32 + 128 + 4 + 8 = 172 bytes, so the version-200 file may stop at 68
    // bytes, where the sets begin, or at 68 + 172 = 240.
    constexpr std::size_t kSetRecord = 32 + 128 + 4 + 8;
    // Every prefix shorter than these is refused: 879 - 438 = 441 bytes for v101, 876 - 438 = 438
    // for the unversioned file, and for v200 any cut but the whole file and the two set
    // boundaries.
    const Cut cuts[] = {{"v101.pref", LegacyLayout::Versioned, 879 - 438},
                        {"unversioned.pref", LegacyLayout::Unversioned, 876 - 438},
                        {"v200.pref", LegacyLayout::Versioned, v200.size()}};
    for (const Cut& cut : cuts) {
        const Bytes whole = fixture(cut.file);
        for (std::size_t length = 0; length < cut.complete_from; ++length) {
            // A version "200" file may end between two sets.
            if (cut.layout == LegacyLayout::Versioned && whole[0] == '2' &&
                (length == v200_sets || length == v200_sets + kSetRecord))
                continue;
            // These cuts carry an empty reason, which find() matches at 0, so only the message
            // prefix and its single line are checked.
            cases.push_back(
                {cut.file, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)), cut.layout, ""});
        }
    }

    // One snapshot serves all cases: a case that writes even part of a file into the driver
    // changes the state and stops the test.
    const std::vector<std::string> before = state();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.bytes.size()) + " bytes)");
        test::CapturedStderr errors;
        const LegacyRead read = read_legacy_bytes(channel, c.bytes, c.layout);
        const std::string said = errors.finish();
        EXPECT_FALSE(read.loaded);
        EXPECT_TRUE(said.starts_with("TDBackground: the legacy preference file is not read: ")) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        // Each refusal prints exactly one line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        ASSERT_EQ(state(), before);
    }
}

TEST_F(LegacyTest, TheOldLayoutMayEndRightAfterItsDataspaces) {
    const Bytes whole = fixture("v101.pref");
    // whole.size() - 438 is where the dataspaces end; cuts one byte short of the last four bytes
    // and exactly four short, and the whole file, must be accepted too.
    for (std::size_t length : {whole.size() - 438, whole.size() - 4 - 1, whole.size() - 4, whole.size()}) {
        SCOPED_TRACE(length);
        const LegacyRead read =
            read_legacy_bytes(channel, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)),
                              LegacyLayout::Versioned);
        EXPECT_TRUE(read.loaded);
    }
}

TEST_F(LegacyTest, ADriverThatRefusesAnActionListFailsTheReadAndClearsItem16) {
    Bytes bytes = fixture("v101.pref");
    // Button 0's first action gets a time of performing the driver does not know.
    const std::size_t first_action = 3 + 3 + 26 * 2;
    bytes[first_action + 4] = 5;
    test::CapturedStderr errors;
    const LegacyRead read = read_legacy_bytes(channel, bytes, LegacyLayout::Versioned);
    EXPECT_EQ(errors.finish(),
              "TDBackground: the driver refused the settings of the legacy preference file\n");
    EXPECT_FALSE(read.loaded);
    // After the refusal the legacy setting item must read as four zeros, as after a successful
    // read.
    EXPECT_EQ(global_item(driverapi::kGlobalLegacySetting), Bytes(4, 0));
}

// ---- Repairing the preset menus ----

class FixupTest : public LegacyTest {
protected:
    // The log level and file name go into preferences before cc_diag_read_info reads them, so the
    // DiagLog writes into diags.txt in the private root.
    FixupTest() {
        preferences.set_value("Displevel", cf::Value::integer(0x0040FFFF), "com.corvane.test.diags",
                              cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
        preferences.set_value("Filename", cf::Value::string(log.string()), "com.corvane.test.diags",
                              cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
        diagnostics.cc_diag_read_info(preferences, "com.corvane.test.diags");
    }
    // Closes the diagnostic window before the file is read back.
    std::vector<std::string> logged() {
        diagnostics.close_diagnostic_window();
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            // CRLF endings lose the '\r', and lines starting with a digit are dropped as time
            // stamps; empty lines are kept.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Time stamps vary.
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
                lines.push_back(line);
        }
        return lines;
    }

    // Built after the base members, so root already exists when the path is formed.
    const std::filesystem::path log = root.path() / "diags.txt";
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    agent_services::DiagLog diagnostics;
};

TEST_F(FixupTest, ABadItemIsRemovedAndTheLaterOnesMoveUp) {
    make_menu(20, {"https://one.example/", "https://two.example/", "https://three.example/",
                   "https://four.example/"});
    // Item 2's URL loses its terminating zero.
    const act_item two = list(20, 2).at(0);
    Bytes cut(21, 'x');
    ASSERT_GE(driverapi::TDAccessData(channel, static_cast<int16_t>(two.ch12), 21,
                                      driverapi::DataAccess::Write, cut),
              0);
    // Button 18's menu is taken before the repair so the test shows that only button 20 changed.
    const std::string before_18 = menu(18);

    // The last argument is 0 here; with 1, as in the local-dataspace test below, an unmovable
    // local dataspace's item is removed.
    fixup_menu_item_preset_buttons(channel, kTexts, diagnostics, 0);
    // Item 2 is dropped and items 3 and 4 become 2 and 3, so the count falls from 4 to 3.
    EXPECT_EQ(menu(20),
              "3: https://one.example/=https://one.example/ https://three.example/=https://three.example/ "
              "https://four.example/=https://four.example/");
    EXPECT_EQ(menu(18), before_18);
    // 0x8006 still holds the preset bits 0x8002.
    EXPECT_EQ(name(20, 0).flags, 0x8006);
    EXPECT_EQ(name(20, 1).flags, 0x0004);
    EXPECT_EQ(
        logged(),
        (std::vector<std::string>{
            "fixup_menu_item_preset_buttons() - Button 20 had a truncated global dataspace - correcting",
            "========= end of fixup =========="}));
}

TEST_F(FixupTest, TheRepairsOfEachFault) {
    // Button 18 keeps its default item 1 (the home page); 20 uses button 19's dataspace in its item 1;
    // 21 has a menu without items; 22 a launch action followed by another; 23 a local URL to move.
    make_menu(19, {"https://shared.example/"});
    // Button 19's item 1 dataspace, reused by button 20 to make the duplicate.
    const act_item shared = list(19, 1).at(0);
    const std::array launch = {make_act_item(driverapi::ACT_LAUNCH_URL, shared.ch12, driverapi::kActSeqUp)};
    ASSERT_GT(driverapi::SetMenuActionList(channel, 0, 20, 1, launch), 0);
    make_menu(21, {});
    make_menu(22, {"https://two-actions.example/"});
    std::vector<act_item> two_actions = list(22, 1);
    // A second action after the launch makes the item's list two long.
    two_actions.push_back(make_act_item(driverapi::ACT_HOME_PAGE, 0, driverapi::kActSeqUp));
    ASSERT_GT(driverapi::SetMenuActionList(channel, 0, 22, 1, two_actions), 0);
    make_menu(23, {""});
    // 19 characters of URL plus a zero fill the 20 bytes.
    const int local = driverapi::AllocateSpace(channel, 20, driverapi::kAllocateLocalDataspace);
    Bytes url(20, 0);
    std::memcpy(url.data(), "https://local.test/", 19);
    ASSERT_GE(
        driverapi::TDAccessData(channel, static_cast<int16_t>(local), 20, driverapi::DataAccess::Write, url),
        0);
    const std::array local_launch = {
        make_act_item(driverapi::ACT_LAUNCH_URL, static_cast<uint16_t>(local), driverapi::kActSeqUp)};
    ASSERT_GT(driverapi::SetMenuActionList(channel, 0, 23, 1, local_launch), 0);

    fixup_menu_item_preset_buttons(channel, kTexts, diagnostics, 0);
    EXPECT_EQ(menu(19), "1: https://shared.example/=https://shared.example/");
    EXPECT_EQ(menu(20), "1: Corvane=https://www.corvane.example/") << "replaced by the default item 1";
    EXPECT_EQ(menu(21), "1: Corvane=https://www.corvane.example/") << "the default menu";
    EXPECT_EQ(list(22, 1).size(), 1u);
    const act_item moved = list(23, 1).at(0);
    // The local URL moves into a global dataspace with the same 20 bytes, and this move logs
    // nothing.
    EXPECT_TRUE(driverapi::is_global_dataspace(moved.ch12));
    EXPECT_EQ(data(moved.ch12), std::string("https://local.test/\0", 20));
    EXPECT_LT(driverapi::GetDataSize(channel, static_cast<int16_t>(local)), 0) << "the local one is freed";
    char id[8];
    // The id is printed in lower-case hex without leading zeros, as the log line expects.
    std::snprintf(id, sizeof id, "%x", shared.ch12);
    EXPECT_EQ(logged(),
              (std::vector<std::string>{
                  "fixup_menu_item_preset_buttons() - Button 20 had a Launch action using the same dataspace",
                  std::string("    as a previous launch action.  Dataspace ID 0x") + id +
                      " has been used more than once.  Correcting.",
                  "fixup_menu_item_preset_buttons() - Button 21 had no menu items - clearing to default",
                  "fixup_menu_item_preset_buttons() - Button 22 had a Launch action list with more than one "
                  "action - "
                  "correcting",
                  "========= end of fixup =========="}));
}

TEST_F(FixupTest, ALocalDataspaceCannotBeMovedWhenAVersion200FileBroughtSets) {
    // Registers a set before the repair, the state a version-200 file with sets leaves.
    ASSERT_EQ(driverapi::InControlPanel(channel, driverapi::SettingsEditor::AtWork), 1);
    ASSERT_EQ(driverapi::CurrentEditApp(channel, "Text", "TextEdit"), 1);
    ASSERT_EQ(driverapi::InControlPanel(channel, driverapi::SettingsEditor::Finished), 1);
    make_menu(19, {"https://kept.example/", ""});
    // The 4-byte local dataspace is never written; with the last argument 1 the repair cannot move
    // it, so item 2 is removed and the count falls to 1.
    const int local = driverapi::AllocateSpace(channel, 4, driverapi::kAllocateLocalDataspace);
    const std::array local_launch = {
        make_act_item(driverapi::ACT_LAUNCH_URL, static_cast<uint16_t>(local), driverapi::kActSeqUp)};
    ASSERT_GT(driverapi::SetMenuActionList(channel, 0, 19, 2, local_launch), 0);

    fixup_menu_item_preset_buttons(channel, kTexts, diagnostics, 1);
    EXPECT_EQ(menu(19), "1: https://kept.example/=https://kept.example/");
    EXPECT_EQ(
        logged(),
        (std::vector<std::string>{
            "fixup_menu_item_preset_buttons() - Button 19 had an unfixable local dataspace - correcting",
            "========= end of fixup =========="}));
}

TEST_F(FixupTest, SoundMenusAreLeftAloneAndNothingIsLogged) {
    make_menu(22, {"https://a.example/", "https://b.example/"});
    const std::string before = menu(22);
    fixup_menu_item_preset_buttons(channel, kTexts, diagnostics, 0);
    // A sound menu stays as it was and the log stays empty.
    EXPECT_EQ(menu(22), before);
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

// ---- Inserting a page ----

TEST_F(LegacyTest, ASixthPagePushesOutTheOldestAndFreesItsDataspace) {
    // Newest first: item 1 is the fifth page and item 5 the first.
    make_menu(21, {"https://5.example/", "https://4.example/", "https://3.example/", "https://2.example/",
                   "https://1.example/"});
    // Kept to check below that the dropped page's dataspace is freed.
    const act_item oldest = list(21, 5).at(0);
    // Returns 1 on success; the new page goes into item 1, the others move down one and item 5 is
    // dropped, so the count stays 5.
    EXPECT_EQ(insert_easy_launch(channel, 0, 21, "https://6.example/", "Six"), 1);
    EXPECT_EQ(menu(21), "5: Six=https://6.example/ https://5.example/=https://5.example/ "
                        "https://4.example/=https://4.example/ https://3.example/=https://3.example/ "
                        "https://2.example/=https://2.example/");
    EXPECT_LT(driverapi::GetDataSize(channel, static_cast<int16_t>(oldest.ch12)), 0);
    // The new item gets no shortcut, no flags and a launch on kActSeqUp.
    EXPECT_EQ(name(21, 1).short_cut, 0);
    EXPECT_EQ(name(21, 1).flags, 0);
    EXPECT_EQ(list(21, 1).at(0).act_seq, driverapi::kActSeqUp);
}

TEST_F(LegacyTest, InsertingIntoEmptyItemsOrNoMenu) {
    make_menu(22, {"", "", ""});
    EXPECT_EQ(insert_easy_launch(channel, 0, 22, "https://a.example/", "A"), 1);
    // With every item empty, nothing moves and the count stays 3.
    EXPECT_EQ(menu(22), "3: A=https://a.example/ = =") << "nothing moves; item 1 is overwritten";

    // A plain click list, not a menu: the insert turns it into a one-item menu.
    const std::array click = {make_act_item(driverapi::ACT_LEFT_DOWN, 0, driverapi::kActSeqDown),
                              make_act_item(driverapi::ACT_LEFT_UP, 0, driverapi::kActSeqUp)};
    ASSERT_GT(driverapi::SetActionList(channel, 0, 23, click), 0);
    const std::string forty(40, 'x');
    EXPECT_EQ(insert_easy_launch(channel, 0, 23, "https://b.example/", forty), 1);
    // A 40-character name is cut to 28 characters plus "...", 31 in all.
    EXPECT_EQ(menu(23), "1: " + std::string(28, 'x') + "...=https://b.example/");
    // A 31-character name fits as it is; with one item present the menu grows to two, the new page
    // first.
    EXPECT_EQ(insert_easy_launch(channel, 0, 23, "https://c.example/", std::string(31, 'y')), 1);
    EXPECT_EQ(menu(23), "2: " + std::string(31, 'y') + "=https://c.example/ " + std::string(28, 'x') +
                            "...=https://b.example/");
}

TEST_F(LegacyTest, WithoutAFreeGlobalDataspaceTheMenuStaysAsItWas) {
    make_menu(20, {"https://kept.example/"});
    std::vector<int> taken;
    // Takes 1-byte global dataspaces until allocation returns 0 or less, so none is left for the
    // new URL.
    for (int id; (id = driverapi::AllocateSpace(channel, 1, driverapi::kAllocateGlobalDataspace)) > 0;)
        taken.push_back(id);
    // Makes sure the loop took at least one dataspace.
    ASSERT_FALSE(taken.empty());
    const std::vector<std::string> before = state();
    // Returns 0, and state() shows no partial change.
    EXPECT_EQ(insert_easy_launch(channel, 0, 20, "https://new.example/", "New"), 0);
    EXPECT_EQ(state(), before);
}

} // namespace
} // namespace corvane::prefstore

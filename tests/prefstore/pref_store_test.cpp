// Loading, saving and restoring the preferences against a running corvane-simdriverd, checked through
// the driver's requests, its dump and the user's preference file.
#include "agent_services/diaglog/diag_log.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/base/paths.h"
#include "platform/cf/plist_io.h"
#include "platform/iokit/socket_backend.h"
#include "prefstore/pref_store.h"
#include "responses/responses.h"
#include "sim_driver.h"
#include "test_support.h"
#include "value_printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using cf::Value;
using driverapi::DriverChannel;
using driverapi::ItemDirection;

// This is the build-time folder of shipped resources; SetUp copies the agent's bundle and the
// default plist out of it into each test's install folder.
const std::filesystem::path kMouseResources = CORVANE_MOUSE_RESOURCES;
// This is the exact stderr text that ends a failed save, appended by the tests that expect
// write_plist_prefs to return 0.
const std::string kSaveFailed =
    "\nCFPreferencesSynchronize returned FALSE: \t\t\t\tcom.Corvane.TrackDeck.plist has NOT been updated.\n";

// Builds a dictionary by setting the pairs in the order given.
Value dict(std::vector<std::pair<std::string, Value>> entries) {
    Value value = Value::dictionary();
    for (auto& [key, entry] : entries)
        value.as_dictionary()->set(key, entry);
    return value;
}

Value array(std::vector<Value> elements) {
    Value value = Value::array();
    for (auto& element : elements)
        value.as_array()->push_back(element);
    return value;
}

Value str(const char* text) {
    return Value::string(text);
}

Value num(int64_t number) {
    return Value::integer(number);
}

// A null label or flags leaves that key out, so one helper builds both the driver's replies, which
// carry "None", and saved entries, which lack the flags.
Value response(const char* label, const char* flags, const char* kind, Value value) {
    Value entry = Value::dictionary();
    if (label != nullptr)
        entry.as_dictionary()->set("ButtonLabel", str(label));
    if (flags != nullptr)
        entry.as_dictionary()->set("ResponseFlags", str(flags));
    entry.as_dictionary()->set("Response", dict({{kind, value}}));
    return entry;
}

// User files and defaults store a button's response under the "No modifiers" key, and this wraps
// an entry the same way.
Value button(Value entry) {
    return dict({{"No modifiers", entry}});
}

// The value at a path of keys, or null.
Value at(const Value& value, std::initializer_list<std::string_view> keys) {
    // Any step that reaches a value that is not a dictionary returns a null Value, so lookups
    // along a missing path compare as null instead of failing.
    Value current = value;
    for (std::string_view key : keys) {
        if (current.as_dictionary() == nullptr)
            return {};
        current = current.as_dictionary()->get(key);
    }
    return current;
}

const Value& shipped_defaults() {
    // The shipped TDPrefData is parsed once for the whole run; when the file cannot be read it is
    // a null Value, so every lookup through at() yields null.
    static const Value defaults = [] {
        auto file = cf::read_property_list_file(kMouseResources / "TrackDeck_Default.plist");
        return file.ok() ? file->as_dictionary()->get(kPrefDataKey) : Value();
    }();
    return defaults;
}

Value default_button(std::string_view key) {
    const Value& defaults = shipped_defaults();
    // Set buttons are found in the Default set's ButtonData; buttons absent there, such as
    // PresetButton3, are taken from the system-wide GlobalButtonData.
    Value found =
        at(defaults, {kApplicationSetDataKey, kDefaultSetName, kButtonDataKey, key, kNoModifiersKey});
    if (found.is_null())
        found = at(defaults, {kSystemWideDataKey, kGlobalButtonDataKey, key, kNoModifiersKey});
    return found;
}

// Reads exactly kThresholdCount thresholds and kRowCount rows of kColumnCount multipliers,
// narrowing them to 16 and 8 bits as accel_table stores them.
accel_table table_from(const Value& thresholds, const Value& rows) {
    accel_table table;
    for (size_t index = 0; index < accel_table::kThresholdCount; ++index)
        table.thresholds[index] = static_cast<uint16_t>(*thresholds.as_array()->at(index).as_integer());
    for (size_t row = 0; row < accel_table::kRowCount; ++row)
        for (size_t column = 0; column < accel_table::kColumnCount; ++column)
            table.multiplier_rows[row][column] =
                static_cast<uint8_t>(*rows.as_array()->at(row).as_array()->at(column).as_integer());
    return table;
}

// Device indexes kAccelerationClasses; the tests use 0 for Tball2, 1 for Mouse4, 2 for Tball4 and
// 3 for Mouse8, the order in which the saved level keys also appear.
accel_table default_table(size_t device) {
    const Value table = at(shipped_defaults(), {kSystemWideDataKey, kAccelerationTableDataKey,
                                                kAccelerationClasses[device].table_key});
    return table_from(at(table, {kThresholdsKey}), at(table, {kMultiplierRowsKey}));
}

// ---- Talking to the driver the way the agent and the pane do ----

// Sends the responses (button key, response dictionary) in one set-responses request.
void send_responses(DriverChannel& channel, const std::vector<std::pair<std::string, Value>>& entries) {
    // All entries go into this one builder, and SetResponseDataStart reports how many bytes the
    // request area can take.
    driverapi::tdtransfer_block builder;
    uint32_t capacity = 0;
    driverapi::SetResponseDataStart(channel, &builder, &capacity);
    for (const auto& [key, entry] : entries) {
        // get_resp_data finds its button id and output builder through the node's info().data,
        // which points at the cursor for the length of this call only.
        auto node = pref_tree::create_tree_object(pref_tree::PrefType::Dictionary, key, nullptr, nullptr, 0);
        responses::response_cursor cursor;
        cursor.header.button_id = *driverapi::button_id_for_key(key);
        cursor.builder = &builder;
        node->info().data = &cursor;
        ASSERT_TRUE(responses::get_resp_data(*node, entry, Value())) << key;
    }
    // The encoded total must fit the capacity reported at the start, or the single request could
    // not carry it.
    ASSERT_LE(driverapi::TDTransferEnd(&builder), capacity);
    uint32_t reply_length = 0;
    // One request sends every entry, so several buttons change together.
    ASSERT_GT(driverapi::SetResponseData(channel, &reply_length), 0);
}

// A button's response as the driver holds it, in its dictionary form.
Value driver_response(DriverChannel& channel, std::string_view key) {
    // The 0 argument and the button id select the reply; no reply or a non-positive result gives a
    // null Value, which then fails the comparison visibly.
    const driverapi::DriverReply reply =
        driverapi::GetFullResponse(channel, 0, *driverapi::button_id_for_key(key));
    if (!reply.came() || reply.result <= 0)
        return {};
    const std::vector<uint8_t> blocks(reply.payload->begin(), reply.payload->end());
    auto node =
        pref_tree::create_tree_object(pref_tree::PrefType::Dictionary, std::string(key), nullptr, nullptr, 0);
    responses::response_cursor cursor;
    // The reply's bytes start a response run in the cursor, and put_resp_data rebuilds the
    // dictionary form from it, the reverse of send_responses.
    responses::start_response_run(cursor, blocks);
    node->info().data = &cursor;
    Value entry = Value::dictionary();
    if (!responses::put_resp_data(*node, entry, Value()).ok())
        return {};
    return entry;
}

template <size_t N>
std::optional<std::array<uint8_t, N>> global_item(DriverChannel& channel, uint8_t item) {
    std::array<uint8_t, N> bytes{};
    if (driverapi::TDAccessGlobalData(channel, item, ItemDirection::Read, bytes) <= 0)
        return std::nullopt;
    return bytes;
}

std::optional<accel_table> driver_table(DriverChannel& channel, size_t device) {
    auto bytes = global_item<accel_table::kSize>(channel, kAccelerationClasses[device].table_item);
    return bytes ? accel_table::decode(*bytes) : std::nullopt;
}

void put_global_item(DriverChannel& channel, uint8_t item, std::span<uint8_t> bytes) {
    // A fatal assertion in a helper returns only from the helper, so the calling test carries on
    // after a failed write.
    ASSERT_GT(driverapi::TDAccessGlobalData(channel, item, ItemDirection::Write, bytes), 0);
}

// What the driver holds, from its dump: items, dataspaces, sets and their responses.
std::vector<std::string> driver_state(const test::SimDriver& daemon) {
    // Only the lines between the "  requests by code:" header and the "  event queue:" header are
    // kept, with both headers left out, so two snapshots can be compared as the driver's settings.
    const std::vector<std::string> lines = daemon.dump();
    auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("  requests by code:");
    });
    auto end = std::find_if(begin, lines.end(),
                            [](const std::string& line) { return line.starts_with("  event queue:"); });
    if (begin == lines.end() || end == lines.end()) {
        ADD_FAILURE() << "the dump lacks the driver's state";
        return {};
    }
    return {begin + 1, end};
}

// One agent: its channel, preferences, diagnostics and store, with the agent's bundle and the default
// file laid out as installed.
struct Agent {
    // A bundle that cannot be created fails the test, but the store is still built with a null
    // bundle, so the rest of the test can report its own failures.
    explicit Agent(const std::filesystem::path& install, PrefStoreHooks hooks = {}) {
        auto found = cf::Bundle::create(install / "TrackDeck Background.app");
        EXPECT_TRUE(found.ok());
        if (found.ok())
            bundle.emplace(std::move(*found));
        store = std::make_unique<PrefStore>(channel, preferences, bundle ? &*bundle : nullptr, diagnostics,
                                            std::move(hooks));
    }

    // Members are built in declaration order: services must exist before channel refers to it, and
    // channel, preferences and diagnostics before the constructor body hands them to the store.
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
    DriverChannel channel{*services};
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    agent_services::DiagLog diagnostics;
    std::optional<cf::Bundle> bundle;
    std::unique_ptr<PrefStore> store;
};

// The daemon is started in its member initializer before SetUp runs; root is declared first, so
// root.path() is valid when the daemon's log path is built.
class PrefStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon->running()) << daemon->failure();
        // Copies the bundle and the default plist into a private install folder, so a test can
        // delete or overwrite the default file without touching the shipped resources.
        std::filesystem::create_directories(install());
        std::filesystem::copy(kMouseResources / "TrackDeck Background.app",
                              install() / "TrackDeck Background.app",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(kMouseResources / "TrackDeck_Default.plist",
                                   install() / "TrackDeck_Default.plist");
    }

    std::filesystem::path install() const { return root.path() / "install"; }
    std::filesystem::path prefs_folder() const { return base::paths::user_preferences_dir(); }
    std::filesystem::path user_file() const { return prefs_folder() / "com.corvane.trackdeck.plist"; }
    // The backup keeps this spelling, "~com.Corvane.Trackdeck.plist", even though the user file
    // itself is lowercase.
    std::filesystem::path backup_file() const { return prefs_folder() / "~com.Corvane.Trackdeck.plist"; }

    void write_user_file(const Value& data) {
        std::filesystem::create_directories(prefs_folder());
        // The data is stored under the TDPrefData key with mode 0600, the layout the store reads
        // back.
        ASSERT_TRUE(cf::write_property_list_file(user_file(), dict({{"TDPrefData", data}}), 0600).ok());
    }

    Value saved_data() const {
        auto file = cf::read_property_list_file(user_file());
        EXPECT_TRUE(file.ok()) << file.error().context();
        // A missing or unreadable file fails the test and gives a null Value, so the comparison
        // that follows also fails.
        return file.ok() ? at(*file, {kPrefDataKey}) : Value();
    }

    void restart_daemon() {
        // The old daemon is destroyed before the new one starts, and the new one logs to its own
        // file so the two runs' logs stay apart.
        daemon.reset();
        daemon = std::make_unique<test::SimDriver>(root.path() / "simdriverd-2.log");
        ASSERT_TRUE(daemon->running()) << daemon->failure();
    }

    test::PrivateRoot root;
    std::unique_ptr<test::SimDriver> daemon =
        std::make_unique<test::SimDriver>(root.path() / "simdriverd.log");
};

// ---- Loading ----

TEST_F(PrefStoreTest, TheShippedDefaultsReachAFreshDriverWhole) {
    Agent agent(install());
    // Everything written to stderr is captured until finish(), so the load must stay silent.
    test::CapturedStderr errors;
    agent.store->load_user_preferences();
    EXPECT_EQ(errors.finish(), "");
    ASSERT_NE(agent.store->pref_data(), nullptr);

    for (std::string_view key : kSetButtonKeys)
        EXPECT_EQ(driver_response(agent.channel, key), default_button(key)) << key;
    for (std::string_view key : kPresetButtonKeys)
        EXPECT_EQ(driver_response(agent.channel, key), default_button(key)) << key;

    const Value& defaults = shipped_defaults();
    accel_settings levels{};
    // The expected level of each class is read from the defaults one by one, and each class's
    // table is checked against its default at the same time.
    for (size_t device = 0; device < kAccelerationClasses.size(); ++device) {
        levels[device] = static_cast<uint8_t>(
            *at(defaults, {kSystemWideDataKey, kAccelerationDataKey, kAccelerationClasses[device].level_key})
                 .as_integer());
        EXPECT_EQ(driver_table(agent.channel, device), default_table(device)) << device;
    }
    EXPECT_EQ(global_item<5>(agent.channel, driverapi::kGlobalAcceleration), levels);
    chord_speed_record chord;
    chord.speed =
        static_cast<uint16_t>(*at(defaults, {kSystemWideDataKey, kChordingSpeedDataKey}).as_integer());
    EXPECT_EQ(global_item<4>(agent.channel, driverapi::kGlobalChordSpeed), chord.encode());

    std::array<uint8_t, scrolling_record::kSize> scrolling{};
    ASSERT_GT(driverapi::TDAccessAppData(agent.channel, driverapi::kAppDataScrolling, ItemDirection::Read,
                                         scrolling),
              0);
    // The scrolling record is four bytes; from the saves below, byte 0 is the scroll speed and
    // byte 2 carries the clockwise flag.
    EXPECT_EQ(scrolling, (std::array<uint8_t, 4>{3, 0, kScrollClockWiseIsUp, 0}));

    driverapi::AppLabel label{};
    driverapi::AppName name{};
    ASSERT_EQ(driverapi::GetAppName(agent.channel, 0, label, name), 1);
    EXPECT_STREQ(label.data(), "Default");
    EXPECT_STREQ(name.data(), "Default");
    // A second index that yields 0 shows that the driver holds only the Default set.
    EXPECT_EQ(driverapi::GetAppName(agent.channel, 1, label, name), 0) << "one set only";

    // Every button has exactly its responses: 18 of the set, 6 preset menus of one item each.
    const auto sets = test::dump_lines_starting(daemon->dump(), "  set ");
    EXPECT_EQ(sets, std::vector<std::string>{
                        "  set 0 \"Default\" (Default): 30 responses, 0 local dataspaces, cache 0 bytes"});
    // The domain stays empty until the first save.
    EXPECT_FALSE(std::filesystem::exists(user_file()));
}

TEST_F(PrefStoreTest, ADefaultFileThatCannotBeUsedLeavesTheCleanedUpDriver) {
    // Every failing case ends with this line, and the driver is then left with its built-in
    // responses and all acceleration levels at 0.
    const std::string not_found = " TD Background: Default plist not found\n";
    const std::filesystem::path file = install() / "TrackDeck_Default.plist";
    struct Case {
        const char* name;
        std::string contents; // empty: no file
        bool with_bundle;
        std::string expected;
    };
    const std::string unparsable =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>TDPrefData</key>";
    test::write_text_file(root.path() / "unparsable.plist", unparsable);
    // The reader's own message is obtained by parsing the same text at another path; the case
    // below puts the real file's path in place of that path at the start of the message.
    const std::string parse_error =
        cf::read_property_list_file(root.path() / "unparsable.plist").error().context();
    const Case cases[] = {
        // Without the bundle's strings the web-page items of the default menus are left out.
        {"no main bundle", "", false,
         "setup_default_preset() - no usable default URL for button 19\n"
         "setup_default_preset() - no usable default URL for button 20\n"
         "setup_default_preset() - no usable default URL for button 21\n"
         "setup_default_preset() - no usable default URL for button 22\n"
         "setup_default_preset() - no usable default URL for button 23\n"
         "TDBackground: main bundle not found.\n" +
             not_found},
        {"no file", "", true, "TDBackground: Error code = -43\nfile://" + file.string() + "\n" + not_found},
        {"not a property list", unparsable, true,
         "TDBackground: Plist could not be created.\n" +
             std::string(parse_error)
                 .replace(0, (root.path() / "unparsable.plist").string().size(), file.string()) +
             "\n" + not_found},
        {"no preferences in it", "<plist version=\"1.0\"><dict><key>Other</key><true/></dict></plist>", true,
         "TDBackground: " + file.string() + " holds no TDPrefData dictionary.\n" + not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first, so an empty contents string really means that there is no
        // default file.
        std::filesystem::remove(file);
        if (!c.contents.empty())
            test::write_text_file(file, c.contents);
        Agent agent(install());
        // A separate store is built so that the bundle can be withheld; with no bundle the preset
        // menu's web item has an empty label.
        PrefStore store(agent.channel, agent.preferences, c.with_bundle ? &*agent.bundle : nullptr,
                        agent.diagnostics);
        test::CapturedStderr errors;
        store.load_user_preferences();
        EXPECT_EQ(errors.finish(), c.expected);
        EXPECT_EQ(driver_response(agent.channel, "RightButton"),
                  response("Right-Click", "None", "StandardResponse", str("RightClick")));
        EXPECT_EQ(driver_response(agent.channel, "ButtonID_9"),
                  response("Do Nothing", "None", "StandardResponse", str("DoNothing")));
        EXPECT_EQ(driver_response(agent.channel, "PresetButton1"),
                  response("", "IsPreset", "MenuResponse",
                           array({response(c.with_bundle ? "Home Page" : "", "Global", "StandardResponse",
                                           str("HomePage"))})));
        EXPECT_EQ(global_item<5>(agent.channel, driverapi::kGlobalAcceleration), accel_settings{});
    }
}

// A user file of layout 3.0.0 with one acceleration level and an old table name, and no sets.
TEST_F(PrefStoreTest, Layout300IsConvertedWhenLoadedAndSavedInTheNewLayout) {
    auto old = cf::read_property_list_file(test::fixture("prefstore/layout_300.plist"));
    ASSERT_TRUE(old.ok());
    write_user_file(at(*old, {kPrefDataKey}));
    Agent agent(install());
    agent.store->load_user_preferences();

    // EnhAccelLevel 3 in the layout-3.0.0 file becomes all five levels.
    EXPECT_EQ(global_item<5>(agent.channel, driverapi::kGlobalAcceleration), (accel_settings{3, 3, 3, 3, 3}));
    // The old EnhAccelTable rows become Tball2's multiplier rows, while the thresholds stay those
    // of the shipped Tball2AccelTable.
    const Value rows = at(*old, {kPrefDataKey, kSystemWideDataKey, kAccelerationTableDataKey, "EnhAccelTable",
                                 kMultiplierRowsKey});
    accel_table tball2 = default_table(0);
    tball2.multiplier_rows = table_from(at(shipped_defaults(), {kSystemWideDataKey, kAccelerationTableDataKey,
                                                                "Tball2AccelTable", kThresholdsKey}),
                                        rows)
                                 .multiplier_rows;
    EXPECT_EQ(driver_table(agent.channel, 0), tball2);
    // Without sets of its own the user gets the defaults' first set.
    EXPECT_EQ(driver_response(agent.channel, "LeftButton"), default_button("LeftButton"));

    // A return of 1 means that the save succeeded.
    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 1);
    // What the user had stays, in the new layout, even the levels that equal the defaults.
    EXPECT_EQ(
        saved_data(),
        dict({{"ApplicationSetData", dict({{"Default", dict({{"ApplicationName", str("Default")}})}})},
              {"SystemWideData", dict({{"AccelerationData", dict({{"Tball2AccelLevel", num(3)},
                                                                  {"Mouse4AccelLevel", num(3)},
                                                                  {"Tball4AccelLevel", num(3)},
                                                                  {"Mouse8AccelLevel", num(3)},
                                                                  {"Tball8AccelLevel", num(3)}})},
                                       {"AccelerationTableData",
                                        dict({{"Tball2AccelTable", dict({{"MultiplierRows", rows}})}})}})},
              {"PrefVersion", str("4.0.0")}}));
}

// ---- Saving ----

TEST_F(PrefStoreTest, SaveKeepsExactlyWhatDiffersAndAFreshDriverGetsItBack) {
    Agent first(install());
    first.store->load_user_preferences();
    DriverChannel& channel = first.channel;

    // The pane's kind of changes: a button, a preset menu, a level, a table byte, the chording speed,
    // the scrolling of the default set, and a second application set.
    const Value docs = response("Open Docs", "None", "LaunchURL", str("https://docs.corvane.com/"));
    // The preset menu keeps the shipped web-page item first and adds a pasted signature after it.
    const Value web_item =
        at(default_button("PresetButton3"), {"Response", "MenuResponse"}).as_array()->at(0);
    const Value paste_item = response("Paste Signature", "Global", "PasteText", str("Best regards"));
    const Value preset_menu = array({web_item, paste_item});
    send_responses(channel, {{"RightButton", docs},
                             {"PresetButton3", response("", "IsPreset", "MenuResponse", preset_menu)}});
    // The levels are read, changed and written back; index 2 is Tball4, so the save holds
    // Tball4AccelLevel 7 and no other level.
    accel_settings levels = *global_item<5>(channel, driverapi::kGlobalAcceleration);
    levels[2] = 7;
    put_global_item(channel, driverapi::kGlobalAcceleration, levels);
    accel_table mouse4 = default_table(1);
    // One changed byte is enough for the whole Mouse4 row set to be saved, as mouse4_rows shows
    // below.
    mouse4.multiplier_rows[4][5] = 200;
    auto mouse4_bytes = mouse4.encode();
    put_global_item(channel, kAccelerationClasses[1].table_item, mouse4_bytes);
    chord_speed_record chord;
    chord.speed = 450;
    auto chord_bytes = chord.encode();
    put_global_item(channel, driverapi::kGlobalChordSpeed, chord_bytes);
    // This gives ScrollSpeed 5 with the clockwise flag clear, which is saved as ClockWiseIsUp
    // false.
    std::array<uint8_t, 4> scrolling = {5, 0, 0, 0};
    ASSERT_GT(
        driverapi::TDAccessAppData(channel, driverapi::kAppDataScrolling, ItemDirection::Write, scrolling),
        0);

    // Between AtWork and Finished, CurrentEditApp selects the set for "com.corvane.mail" labelled
    // "Mail", and the responses and scrolling sent meanwhile go to that set.
    ASSERT_GT(driverapi::InControlPanel(channel, driverapi::SettingsEditor::AtWork), 0);
    ASSERT_GT(driverapi::CurrentEditApp(channel, "Mail", "com.corvane.mail"), 0);
    std::vector<std::pair<std::string, Value>> mail_buttons;
    for (std::string_view key : kSetButtonKeys)
        mail_buttons.emplace_back(std::string(key), default_button(key));
    // Only the first set button, LeftButton, differs from its default, so it is the only button in
    // Mail's saved ButtonData.
    mail_buttons.front().second = response("Double-Click", "None", "StandardResponse", str("DoubleClick"));
    send_responses(channel, mail_buttons);
    // These equal the default scrolling bytes, so Mail's saved entry has no ScrollingData.
    std::array<uint8_t, 4> mail_scrolling = {3, 0, kScrollClockWiseIsUp, 0};
    ASSERT_GT(driverapi::TDAccessAppData(channel, driverapi::kAppDataScrolling, ItemDirection::Write,
                                         mail_scrolling),
              0);
    ASSERT_GT(driverapi::InControlPanel(channel, driverapi::SettingsEditor::Finished), 0);

    test::CapturedStderr errors;
    EXPECT_EQ(first.store->write_plist_prefs(*first.store->pref_data()), 1);
    EXPECT_EQ(errors.finish(), "");
    Value mouse4_rows = Value::array();
    for (const auto& row : mouse4.multiplier_rows) {
        Value columns = Value::array();
        for (uint8_t multiplier : row)
            columns.as_array()->push_back(num(multiplier));
        mouse4_rows.as_array()->push_back(columns);
    }
    // Only differences are saved: the "None" flags are left out, and the unchanged default set
    // buttons are absent.
    const Value expected =
        dict({{"ApplicationSetData",
               dict({{"Default",
                      dict({{"ApplicationName", str("Default")},
                            {"ButtonData",
                             dict({{"RightButton", button(response("Open Docs", nullptr, "LaunchURL",
                                                                   str("https://docs.corvane.com/")))}})},
                            {"ScrollingData",
                             dict({{"ScrollSpeed", num(5)}, {"ClockWiseIsUp", Value::boolean(false)}})}})},
                     {"Mail",
                      dict({{"ApplicationName", str("com.corvane.mail")},
                            {"ButtonData",
                             dict({{"LeftButton", button(response("Double-Click", nullptr, "StandardResponse",
                                                                  str("DoubleClick")))}})}})}})},
              {"SystemWideData",
               dict({{"AccelerationData", dict({{"Tball4AccelLevel", num(7)}})},
                     {"AccelerationTableData",
                      dict({{"Mouse4AccelTable", dict({{"MultiplierRows", mouse4_rows}})}})},
                     {"ChordingSpeedData", num(450)},
                     {"GlobalButtonData",
                      dict({{"PresetButton3",
                             button(dict({{"Response", dict({{"MenuResponse", preset_menu}})}}))}})}})},
              {"PrefVersion", str("4.0.0")}});
    EXPECT_EQ(saved_data(), expected);
    EXPECT_FALSE(std::filesystem::exists(backup_file())) << "nothing to back up before the first save";
    const std::vector<std::string> changed = driver_state(*daemon);
    // The first save's raw text is kept so the second save's backup can be checked against it byte
    // for byte.
    const std::string first_save = test::read_text_file(user_file());

    // A new agent and a new driver: the file brings every change back.
    first.channel.DisconnectFromDriver();
    restart_daemon();
    Agent second(install());
    test::CapturedStderr reload_errors;
    second.store->load_user_preferences();
    EXPECT_EQ(reload_errors.finish(), "");
    EXPECT_EQ(driver_state(*daemon), changed);

    // Saving again changes nothing, and the backup is the file as the first save left it.
    EXPECT_EQ(second.store->write_plist_prefs(*second.store->pref_data()), 1);
    EXPECT_EQ(saved_data(), expected);
    EXPECT_EQ(test::read_text_file(backup_file()), first_save);
}

TEST_F(PrefStoreTest, SettingsBackAtTheirDefaultsAndVanishedSetsLeaveTheFile) {
    // Every setting here is changed back to its default below, and the "Gone" set is deleted, so
    // the save should leave only the Default set's name and the version.
    const Value user =
        dict({{"ApplicationSetData",
               dict({{"Default",
                      dict({{"ApplicationName", str("Default")},
                            {"ButtonData", dict({{"B4Button", button(response("Back", nullptr, "Keystrokes",
                                                                              array({str("Cmd+Z")})))}})},
                            {"ScrollingData",
                             dict({{"ScrollSpeed", num(9)}, {"SwapScrollAxis", Value::boolean(true)}})}})},
                     {"Gone", dict({{"ApplicationName", str("com.corvane.gone")}})}})},
              {"SystemWideData", dict({{"ChordingSpeedData", num(123)}})},
              {"PrefVersion", str("4.0.0")}});
    write_user_file(user);
    Agent agent(install());
    agent.store->load_user_preferences();
    DriverChannel& channel = agent.channel;
    EXPECT_EQ(driver_response(channel, "B4Button"),
              response("Back", "None", "Keystrokes", array({str("Cmd+Z")})));

    // The user puts everything back and removes the second set.
    send_responses(channel, {{"B4Button", default_button("B4Button")}});
    std::array<uint8_t, 4> scrolling = {3, 0, kScrollClockWiseIsUp, 0};
    ASSERT_GT(
        driverapi::TDAccessAppData(channel, driverapi::kAppDataScrolling, ItemDirection::Write, scrolling),
        0);
    chord_speed_record chord;
    chord.speed = 300;
    auto chord_bytes = chord.encode();
    put_global_item(channel, driverapi::kGlobalChordSpeed, chord_bytes);
    // Deleting by application name removes the "Gone" set from the driver, so the save drops it
    // from the file.
    ASSERT_GT(driverapi::DeleteAppName(channel, "com.corvane.gone"), 0);

    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 1);
    EXPECT_EQ(saved_data(),
              dict({{"ApplicationSetData", dict({{"Default", dict({{"ApplicationName", str("Default")}})}})},
                    {"PrefVersion", str("4.0.0")}}));
}

// Responses larger than the request area: the area grows and everything goes in one request.
TEST_F(PrefStoreTest, SettingsLargerThanTheRequestAreaStillGoWhole) {
    Value buttons = Value::dictionary();
    // key[9] is the digit after "ButtonID_", so ButtonID_8 gets 20000 '8's; the four texts
    // together take about 80000 bytes.
    for (const char* key : {"ButtonID_6", "ButtonID_7", "ButtonID_8", "ButtonID_9"})
        buttons.as_dictionary()->set(
            key, button(response("Text", nullptr, "PasteText", Value::string(std::string(20000, key[9])))));
    const Value user =
        dict({{"ApplicationSetData",
               dict({{"Default", dict({{"ApplicationName", str("Default")}, {"ButtonData", buttons}})}})},
              {"PrefVersion", str("4.0.0")}});
    write_user_file(user);
    Agent agent(install());
    test::CapturedStderr errors;
    agent.store->load_user_preferences();
    EXPECT_EQ(errors.finish(), "");
    // The area has grown beyond its initial size, which proves the load did not fit in it.
    EXPECT_GT(agent.channel.in_shmem()->size, driverapi::kInitialAreaSize);
    EXPECT_EQ(driver_response(agent.channel, "ButtonID_8"),
              response("Text", "None", "PasteText", Value::string(std::string(20000, '8'))));

    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 1);
    // The file is saved exactly as written, because the "None" flags the driver adds are dropped
    // again.
    EXPECT_EQ(saved_data(), user);
}

// The driver finds a set by its application: a set without one must not take the default set's.
TEST_F(PrefStoreTest, ASetWithoutItsApplicationIsLeftOut) {
    // The Broken set has ButtonData but no ApplicationName.
    write_user_file(dict(
        {{"ApplicationSetData",
          dict({{"Broken", dict({{"ButtonData",
                                  dict({{"LeftButton", button(response("Drag", nullptr, "StandardResponse",
                                                                       str("Drag")))}})}})}})}}));
    Agent agent(install());
    test::CapturedStderr errors;
    agent.store->load_user_preferences();
    EXPECT_EQ(errors.finish(),
              "read_appset_data() - application set \"Broken\" names no application; it is left out\n");
    driverapi::AppLabel label{};
    driverapi::AppName name{};
    ASSERT_EQ(driverapi::GetAppName(agent.channel, 0, label, name), 1);
    EXPECT_STREQ(label.data(), "Default");
    EXPECT_EQ(driverapi::GetAppName(agent.channel, 1, label, name), 0);
    EXPECT_EQ(driver_response(agent.channel, "LeftButton"), default_button("LeftButton"));
}

// A set the driver will not delete ends the deleting at once, with a message, and the load goes on.
TEST_F(PrefStoreTest, ASetThatWillNotGoEndsTheDeleting) {
    Agent agent(install());
    pref_tree::PrefTree& tree = agent.store->load_user_preferences();
    DriverChannel& channel = agent.channel;
    // This creates a "Mail" set in the driver before the tree is read again, so that the read has
    // a set to delete.
    ASSERT_GT(driverapi::InControlPanel(channel, driverapi::SettingsEditor::AtWork), 0);
    ASSERT_GT(driverapi::CurrentEditApp(channel, "Mail", "com.corvane.mail"), 0);
    ASSERT_GT(driverapi::InControlPanel(channel, driverapi::SettingsEditor::Finished), 0);
    send_responses(channel, {{"LeftButton", response("Drag", "None", "StandardResponse", str("Drag"))}});

    // Editing on, no set selected, the first look at set 1, then its delete: that one fails.
    ASSERT_EQ(daemon->simctl({"fail", "selector", "4", "--call", "4"}).exit_status, 0);
    test::CapturedStderr errors;
    // The second read tries to delete Mail, gets the injected failure, stops deleting and still
    // loads the rest, which puts LeftButton back to its default.
    agent.store->read_plist_prefs(tree);
    EXPECT_EQ(errors.finish(), "TrackDeck - Driver comm failed with error 0xe00002bc and output=0\n"
                               "read_appset_data() - could not delete application set \"Mail\"\n");
    driverapi::AppLabel label{};
    driverapi::AppName name{};
    EXPECT_EQ(driverapi::GetAppName(channel, 1, label, name), 1);
    EXPECT_STREQ(label.data(), "Mail");
    EXPECT_EQ(driver_response(channel, "LeftButton"), default_button("LeftButton"));
}

// A save whose reads from the driver fail keeps every setting the file held.
TEST_F(PrefStoreTest, ASaveWithoutTheDriverDropsNothing) {
    // The file holds a setting of each kind the save reads from the driver: a set button,
    // scrolling, a second set, a level, the chord speed and a preset menu.
    const Value user = dict(
        {{"ApplicationSetData",
          dict({{"Default", dict({{"ApplicationName", str("Default")},
                                  {"ButtonData",
                                   dict({{"LeftButton", button(response("Drag", nullptr, "StandardResponse",
                                                                        str("Drag")))}})},
                                  {"ScrollingData", dict({{"ScrollSpeed", num(9)}})}})},
                {"Mail", dict({{"ApplicationName", str("com.corvane.mail")}})}})},
         {"SystemWideData",
          dict({{"AccelerationData", dict({{"Mouse8AccelLevel", num(6)}})},
                {"ChordingSpeedData", num(123)},
                {"GlobalButtonData",
                 dict({{"PresetButton6", button(response(nullptr, nullptr, "MenuResponse",
                                                         array({response("Home", "Global", "StandardResponse",
                                                                         str("HomePage"))})))}})}})},
         {"PrefVersion", str("4.0.0")}});
    write_user_file(user);
    Agent agent(install());
    agent.store->load_user_preferences();
    // With the daemon stopped, every read the save makes from the driver fails.
    ASSERT_EQ(daemon->stop(), 0);

    test::CapturedStderr errors;
    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 1);
    // The messages from the failed reads are discarded; only the saved data is checked.
    errors.finish();
    EXPECT_EQ(saved_data(), user);
}

TEST_F(PrefStoreTest, ACorruptUserFileLoadsTheDefaultsAndIsNeverOverwritten) {
    std::filesystem::create_directories(prefs_folder());
    std::filesystem::copy_file(test::fixture("prefstore/cut_short.plist"), user_file());
    const std::string corrupt = test::read_text_file(user_file());
    // This is the reader's own reason for rejecting the fixture; the store repeats it in the
    // messages expected below.
    const std::string reason = cf::read_property_list_file(user_file()).error().context();

    Agent agent(install());
    agent.store->load_user_preferences();
    EXPECT_EQ(driver_response(agent.channel, "LeftButton"), default_button("LeftButton"));

    test::CapturedStderr errors;
    // The save refuses to replace a file it could not read, and the reason appears twice before
    // the failure text; the backup is still taken, as the last check shows.
    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 0);
    const std::string unchanged = "Preferences: " + reason + "; left unchanged\n";
    EXPECT_EQ(errors.finish(), unchanged + unchanged + kSaveFailed);
    EXPECT_EQ(test::read_text_file(user_file()), corrupt);
    EXPECT_EQ(test::read_text_file(backup_file()), corrupt);
}

TEST_F(PrefStoreTest, WhatTheUserFileGetsWrongIsSaidOnceAndTheDefaultsTakeItsPlace) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    const std::string b4_url =
        "<dict><key>TDPrefData</key><dict><key>ApplicationSetData</key><dict><key>Default</key><dict>"
        "<key>ButtonData</key><dict><key>B4Button</key><dict><key>No modifiers</key><dict>"
        "<key>ButtonLabel</key><string>Web</string><key>Response</key><dict><key>KIND</key>"
        "<string>http://example.com/</string></dict></dict></dict>EXTRA</dict></dict></dict></dict></dict>"
        "\n</plist>\n";
    // Fills the KIND and EXTRA placeholders of the template: KIND with the response kind and EXTRA
    // with extra dictionary content.
    auto with = [&](const std::string& kind, const std::string& extra) {
        std::string text = head + b4_url;
        text.replace(text.find("KIND"), 4, kind);
        text.replace(text.find("EXTRA"), 5, extra);
        return text;
    };
    // The user's response, with the flags the default response of the button gives it.
    Value url = dict({{"ButtonLabel", str("Web")},
                      {"ResponseFlags", at(default_button("B4Button"), {"ResponseFlags"})},
                      {"Response", dict({{"LaunchURL", str("http://example.com/")}})}});
    const std::string file = user_file().string();
    const std::string unread = "; the file is left as it is and the default settings apply";
    struct Case {
        std::string name;
        std::string text;
        // "?" is replaced in the loop by the reader's message followed by unread.
        std::string said; // after "TrackDeck Background: "; "" for nothing, "?" for the reader's own reason
        Value b4;         // what the driver then holds for B4Button
    };
    const Case cases[] = {
        {"not XML", "this is not a property list\n", "?", default_button("B4Button")},
        {"array root", head + "<array/>\n</plist>\n", file + ": the top level is not a dictionary" + unread,
         default_button("B4Button")},
        {"misspelled kind", with("LaunchUrl", ""),
         file + ": B4Button (application set \"Default\"): unknown response kind \"LaunchUrl\"; the button's "
                "default response applies",
         default_button("B4Button")},
        {"misspelled button", with("LaunchURL", "<key>B5Button</key><dict/>"),
         file + ": \"B5Button\" (application set \"Default\") names no button; it is left out", url},
        {"TDPrefData not a dictionary", head + "<dict><key>TDPrefData</key><true/></dict>\n</plist>\n",
         file + ": TDPrefData is a boolean, not a dictionary; the default settings apply",
         default_button("B4Button")},
        {"all well", with("LaunchURL", ""), "", url},
    };
    // Inside the loop, test:: still names the namespace, because lookup of a name before ::
    // ignores variables such as test.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::create_directories(prefs_folder());
        test::write_text_file(user_file(), test.text);
        std::string said = test.said;
        if (said == "?")
            said = cf::read_property_list_file(user_file()).error().context() + unread;

        // A new agent is built for each case, so each load starts from a store that has not read
        // any earlier case's file.
        Agent agent(install());
        test::CapturedStderr errors;
        agent.store->load_user_preferences();
        EXPECT_EQ(errors.finish(), said.empty() ? "" : "TrackDeck Background: " + said + "\n");
        EXPECT_EQ(test::read_text_file(user_file()), test.text) << "the file is left as it was";
        EXPECT_EQ(driver_response(agent.channel, "B4Button"), test.b4);
        EXPECT_EQ(driver_response(agent.channel, "LeftButton"), default_button("LeftButton"));
    }
}

TEST_F(PrefStoreTest, ASaveThatCannotReachTheFileSaysSoAndLeavesIt) {
    write_user_file(dict({{"SystemWideData", dict({{"ChordingSpeedData", num(123)}})}}));
    const std::string before = test::read_text_file(user_file());
    Agent agent(install());
    agent.store->load_user_preferences();
    // held() confirms that the folder really became read-only before the save is expected to fail.
    test::ReadOnlyFolder read_only(prefs_folder());
    ASSERT_TRUE(read_only.held());

    test::CapturedStderr errors;
    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 0);
    // The backup fails first, and the save then reports itself as failed without touching the
    // file.
    EXPECT_EQ(errors.finish(), "Unsuccessful at backing up plist preference file.\n" + kSaveFailed);
    EXPECT_EQ(test::read_text_file(user_file()), before);
}

// A save killed half-way leaves its temporary file; the next load or save removes it, and only it.
TEST_F(PrefStoreTest, WhatAKilledSaveLeftIsRemovedAtTheNextLoadAndSave) {
    write_user_file(dict({{"SystemWideData", dict({{"ChordingSpeedData", num(123)}})}}));
    const auto leftover = [&](const std::string& suffix) {
        return prefs_folder() / (".com.corvane.trackdeck.plist.tmp-" + suffix);
    };
    // The .lock file sits next to the user file while the leftovers are cleaned up, and the test
    // expects it not to change which leftovers go.
    test::write_text_file(user_file().string() + ".lock", "");
    test::write_text_file(leftover("a1b2c3"), "<?xml half a plist");
    // A temporary file of another domain and a directory with a matching name must both be kept.
    test::write_text_file(prefs_folder() / "other.plist.tmp-keep", "not ours");
    std::filesystem::create_directory(leftover("folder"));
    const bool as_root = geteuid() == 0;
    // Only root can hand a file to another owner with chown; when not run as root, the file is
    // never created and the check below expects it to be absent.
    if (as_root) {
        test::write_text_file(leftover("foreign"), "someone else's");
        ASSERT_EQ(chown(leftover("foreign").c_str(), 65534, 65534), 0);
    }

    Agent agent(install());
    agent.store->load_user_preferences();
    EXPECT_FALSE(std::filesystem::exists(leftover("a1b2c3")));
    EXPECT_TRUE(std::filesystem::exists(prefs_folder() / "other.plist.tmp-keep"));
    EXPECT_TRUE(std::filesystem::is_directory(leftover("folder")));
    // The file owned by someone else survives, so it exists exactly when it was created.
    EXPECT_EQ(std::filesystem::exists(leftover("foreign")), as_root);

    // A new leftover placed after the load shows that the save also cleans up.
    test::write_text_file(leftover("d4e5f6"), "<?xml another half");
    EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 1);
    EXPECT_FALSE(std::filesystem::exists(leftover("d4e5f6")));
}

// A preference file that is a link or another user's is neither read nor replaced: the defaults apply
// and one message says why.
TEST_F(PrefStoreTest, APreferenceFileThatIsNotTheUsersOwnIsNeitherReadNorReplaced) {
    const Value user = dict({{"SystemWideData", dict({{"ChordingSpeedData", num(123)}})}});
    std::filesystem::create_directories(prefs_folder());
    const std::filesystem::path elsewhere = root.path() / "elsewhere.plist";
    ASSERT_TRUE(cf::write_property_list_file(elsewhere, dict({{"TDPrefData", user}}), 0600).ok());
    // The "foreign" case needs chown, which only root can run, so it is added only then.
    std::vector<std::string> kinds = {"link"};
    if (geteuid() == 0)
        kinds.push_back("foreign");
    for (const std::string& kind : kinds) {
        std::filesystem::remove(user_file());
        if (kind == "link") {
            std::filesystem::create_symlink(elsewhere, user_file());
        } else {
            std::filesystem::copy_file(elsewhere, user_file());
            ASSERT_EQ(chown(user_file().c_str(), 65534, 65534), 0);
        }
        const std::string before = test::read_text_file(user_file());
        Agent agent(install());
        test::CapturedStderr errors;
        agent.store->load_user_preferences();
        // The save returns 0 and adds no message, because the expected stderr holds only the
        // single message from the load.
        EXPECT_EQ(agent.store->write_plist_prefs(*agent.store->pref_data()), 0) << kind;
        EXPECT_EQ(errors.finish(),
                  "TDBackground: " + user_file().string() +
                      " is not a regular file of yours: it is neither read nor replaced; the "
                      "default preferences apply.\n")
            << kind;
        EXPECT_EQ(driver_response(agent.channel, "LeftButton"), default_button("LeftButton")) << kind;
        EXPECT_EQ(test::read_text_file(user_file()), before) << kind;
        // A link stays a link, so the save did not replace it with a regular file.
        EXPECT_EQ(std::filesystem::is_symlink(user_file()), kind == "link");
        EXPECT_FALSE(std::filesystem::exists(backup_file())) << kind;
    }
}

// ---- Restoring ----

TEST_F(PrefStoreTest, RestoringChangesOnlyWhatItIsAskedFor) {
    Value rows = Value::array();
    for (size_t row = 0; row < accel_table::kRowCount; ++row) {
        Value columns = Value::array();
        for (size_t column = 0; column < accel_table::kColumnCount; ++column)
            columns.as_array()->push_back(num(100));
        rows.as_array()->push_back(columns);
    }
    const Value left = response("Drag", nullptr, "StandardResponse", str("Drag"));
    const Value preset = response(nullptr, nullptr, "MenuResponse",
                                  array({response("Home", "Global", "StandardResponse", str("HomePage"))}));
    const Value user = dict(
        {{"ApplicationSetData",
          dict({{"Default", dict({{"ApplicationName", str("Default")},
                                  {"ButtonData", dict({{"LeftButton", button(left)}})}})}})},
         {"SystemWideData",
          dict({{"AccelerationData", dict({{"Tball2AccelLevel", num(8)}})},
                {"AccelerationTableData", dict({{"Mouse8AccelTable", dict({{"MultiplierRows", rows}})}})},
                {"GlobalButtonData", dict({{"PresetButton2", button(preset)}})}})},
         {"PrefVersion", str("4.0.0")}});
    write_user_file(user);
    Agent agent(install());
    PrefStore& store = *agent.store;
    pref_tree::PrefTree& tree = store.load_user_preferences();
    DriverChannel& channel = agent.channel;
    const Value user_preset = driver_response(channel, "PresetButton2");
    EXPECT_EQ(user_preset,
              response("", "IsPreset", "MenuResponse",
                       array({response("Home", "Global", "StandardResponse", str("HomePage"))})));
    const auto user_levels = global_item<5>(channel, driverapi::kGlobalAcceleration);
    const auto user_table = driver_table(channel, 3);
    ASSERT_NE(user_table, default_table(3));

    const std::vector<std::string> before = driver_state(*daemon);
    // 3 is not a restore kind: the call returns 0 and the driver's settings are unchanged.
    EXPECT_EQ(store.retore_default_prefs(tree, 3), 0);
    EXPECT_EQ(driver_state(*daemon), before) << "an unknown kind restores nothing";

    // Restoring the buttons resets the set buttons only; the preset menu, the levels and the
    // tables keep the user's values.
    EXPECT_EQ(store.retore_default_prefs(tree, kRestoreButtons), 1);
    EXPECT_EQ(driver_response(channel, "LeftButton"), default_button("LeftButton"));
    EXPECT_EQ(driver_response(channel, "PresetButton2"), user_preset);
    EXPECT_EQ(global_item<5>(channel, driverapi::kGlobalAcceleration), user_levels);
    EXPECT_EQ(driver_table(channel, 3), user_table);

    EXPECT_EQ(store.retore_default_prefs(tree, kRestoreAcceleration), 1);
    EXPECT_NE(global_item<5>(channel, driverapi::kGlobalAcceleration), user_levels);
    // After the acceleration restore, the first class (Tball2) is at 4, no longer the user's 8.
    EXPECT_EQ((*global_item<5>(channel, driverapi::kGlobalAcceleration))[0], 4);
    EXPECT_EQ(driver_table(channel, 3), default_table(3));
    EXPECT_EQ(driver_response(channel, "LeftButton"), default_button("LeftButton"));
    EXPECT_EQ(driver_response(channel, "PresetButton2"), user_preset);
    // Restoring works on the driver alone, and the file is not written until the next save.
    EXPECT_EQ(saved_data(), user) << "restoring leaves the preference domain alone";

    // The next save stores what the driver holds now.
    EXPECT_EQ(store.write_plist_prefs(tree), 1);
    // Only the preset menu still differs from the defaults, so it is all that the save keeps.
    EXPECT_EQ(
        saved_data(),
        dict({{"ApplicationSetData", dict({{"Default", dict({{"ApplicationName", str("Default")}})}})},
              {"SystemWideData", dict({{"GlobalButtonData", dict({{"PresetButton2", button(preset)}})}})},
              {"PrefVersion", str("4.0.0")}}));
}

// Thresholds are never written back, yet the user's stay while the driver holds them; multiplier rows are
// saved whole, whatever the file held before.
TEST_F(PrefStoreTest, AccelerationTablesKeepWhatTheDriverHolds) {
    // These thresholds are 2, 4, …, 24, so index i holds 2 × (i + 1), as the expected table is
    // built below.
    const Value thresholds = array({num(2), num(4), num(6), num(8), num(10), num(12), num(14), num(16),
                                    num(18), num(20), num(22), num(24)});
    Value short_rows = Value::array();
    // Only three rows are given, and the expected Mouse8 table has its other rows at 0.
    for (int row = 0; row < 3; ++row)
        short_rows.as_array()->push_back(array({num(50), num(50), num(50), num(50), num(50), num(50), num(50),
                                                num(50), num(50), num(50), num(50), num(50)}));
    write_user_file(dict({{"SystemWideData",
                           dict({{"AccelerationTableData",
                                  dict({{"Tball4AccelTable", dict({{"Thresholds", thresholds}})},
                                        {"Mouse8AccelTable", dict({{"MultiplierRows", short_rows}})}})}})}}));
    Agent agent(install());
    PrefStore& store = *agent.store;
    pref_tree::PrefTree& tree = store.load_user_preferences();
    DriverChannel& channel = agent.channel;

    accel_table tball4 = default_table(2);
    for (size_t index = 0; index < accel_table::kThresholdCount; ++index)
        tball4.thresholds[index] = static_cast<uint16_t>(2 * (index + 1));
    EXPECT_EQ(driver_table(channel, 2), tball4);
    accel_table mouse8 = default_table(3);
    for (size_t row = 0; row < accel_table::kRowCount; ++row)
        mouse8.multiplier_rows[row].fill(row < 3 ? 50 : 0);
    EXPECT_EQ(driver_table(channel, 3), mouse8);

    // The multiplier in row 7, column 0 is changed, so the saved rows hold the three rows of 50,
    // the row with 99 and the remaining rows of 0.
    mouse8.multiplier_rows[7][0] = 99;
    auto bytes = mouse8.encode();
    put_global_item(channel, kAccelerationClasses[3].table_item, bytes);
    EXPECT_EQ(store.write_plist_prefs(tree), 1);
    Value full_rows = Value::array();
    for (const auto& row : mouse8.multiplier_rows) {
        Value columns = Value::array();
        for (uint8_t multiplier : row)
            columns.as_array()->push_back(num(multiplier));
        full_rows.as_array()->push_back(columns);
    }
    // Tball4 keeps the thresholds the file held even though they are not written back from the
    // driver.
    EXPECT_EQ(at(saved_data(), {kSystemWideDataKey, kAccelerationTableDataKey}),
              dict({{"Tball4AccelTable", dict({{"Thresholds", thresholds}})},
                    {"Mouse8AccelTable", dict({{"MultiplierRows", full_rows}})}}));

    // Put back to the defaults, the tables leave the file.
    EXPECT_EQ(store.retore_default_prefs(tree, kRestoreAcceleration), 1);
    EXPECT_EQ(store.write_plist_prefs(tree), 1);
    // With both tables back at their defaults, nothing of SystemWideData stays in the file.
    EXPECT_EQ(at(saved_data(), {kSystemWideDataKey}), Value());
}

// ---- Migration ----

TEST_F(PrefStoreTest, ALegacyFileIsMigratedIntoTheDriverAndSavedLater) {
    std::filesystem::create_directories(prefs_folder());
    test::write_text_file(prefs_folder() / "com.corvane.trackdeck.pref", "200...");
    test::write_text_file(prefs_folder() / "Corvane Preferences", "old");
    std::vector<int> fixups;
    // The hook needs the agent, and it is declared here because the lambda captures it by
    // reference and only runs during the load, after agent has been assigned.
    std::unique_ptr<Agent> agent;
    PrefStoreHooks hooks;
    // Stands in for the legacy reader: it puts settings into the driver as a migration would.
    hooks.read_file_to_settings = [&](agent_services::FileRef, LegacyLayout layout) {
        // The .pref file is the one chosen, so the reader is handed the versioned layout.
        EXPECT_EQ(layout, LegacyLayout::Versioned);
        accel_settings levels = {7, 7, 7, 7, 7};
        put_global_item(agent->channel, driverapi::kGlobalAcceleration, levels);
        send_responses(agent->channel,
                       {{"LeftButton", response("Legacy", "None", "StandardResponse", str("DoubleClick"))}});
        return LegacyRead{true, 1};
    };
    hooks.fixup_menu_item_preset_buttons = [&](int flag) { fixups.push_back(flag); };
    int forgotten = 0;
    hooks.forget_frontmost_application = [&] { ++forgotten; };
    agent = std::make_unique<Agent>(install(), std::move(hooks));
    // Progress lines on, into a log file of the test's own.
    const std::filesystem::path log = root.path() / "diagnostics.txt";
    // These two values in the test's own diagnostics domain turn the progress lines on and send
    // them to the log file; cc_diag_read_info then reads them.
    agent->preferences.set_value("Displevel", num(0x0001FFFF), "com.corvane.test.diags",
                                 cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
    agent->preferences.set_value("Filename", Value::string(log.string()), "com.corvane.test.diags",
                                 cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
    agent->diagnostics.cc_diag_read_info(agent->preferences, "com.corvane.test.diags");

    test::CapturedStderr errors;
    agent->store->load_user_preferences();
    EXPECT_EQ(errors.finish(), "");
    agent->diagnostics.close_diagnostic_window();
    // The progress lines are separated by \r\n, and they show the order of cleanup, read and menu
    // fixing.
    EXPECT_EQ(
        test::read_text_file(log),
        "Cleaning up driver button settings\r\nReading Preference file\r\nfixing menu items for prefs\r\n");
    // The preset-button fixup runs once with flag 1, which is the second field the hook returned.
    EXPECT_EQ(fixups, std::vector<int>{1});
    EXPECT_EQ(forgotten, 1);
    // The tree was loaded without sending anything: the migrated settings stay in the driver.
    EXPECT_EQ(global_item<5>(agent->channel, driverapi::kGlobalAcceleration),
              (accel_settings{7, 7, 7, 7, 7}));
    EXPECT_EQ(driver_response(agent->channel, "LeftButton"),
              response("Legacy", "None", "StandardResponse", str("DoubleClick")));
    // The read .pref file is moved to its "~" backup, and "Corvane Preferences" is deleted.
    EXPECT_FALSE(std::filesystem::exists(prefs_folder() / "com.corvane.trackdeck.pref"));
    EXPECT_EQ(test::read_text_file(prefs_folder() / "~com.corvane.trackdeck.pref"), "200...");
    EXPECT_FALSE(std::filesystem::exists(prefs_folder() / "Corvane Preferences"));
    // Loading does not write the user file; only the save below creates it.
    EXPECT_FALSE(std::filesystem::exists(user_file()));

    // FIXME: the preset menus' web-page items name a global dataspace, which the driver's replies do not
    // carry, so they cannot be saved yet; their messages are not this test's business.
    test::CapturedStderr save_errors;
    EXPECT_EQ(agent->store->write_plist_prefs(*agent->store->pref_data()), 1);
    save_errors.finish();
    const Value saved = saved_data();
    // The "None" flags are not saved, so the LeftButton entry has only a label and a response.
    EXPECT_EQ(at(saved, {kApplicationSetDataKey, kDefaultSetName, kButtonDataKey, "LeftButton"}),
              button(dict({{"ButtonLabel", str("Legacy")},
                           {"Response", dict({{"StandardResponse", str("DoubleClick")}})}})));
    EXPECT_EQ(at(saved, {kSystemWideDataKey, kAccelerationDataKey}), dict({{"Tball2AccelLevel", num(7)},
                                                                           {"Mouse4AccelLevel", num(7)},
                                                                           {"Tball4AccelLevel", num(7)},
                                                                           {"Mouse8AccelLevel", num(7)},
                                                                           {"Tball8AccelLevel", num(7)}}));
}

} // namespace
} // namespace corvane::prefstore

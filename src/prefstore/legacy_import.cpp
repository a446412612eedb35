/*
 * Applies a decoded legacy preference file to the driver over one DriverChannel.
 * read_file_to_settings gathers the file's bytes, and read_legacy_bytes parses them and calls
 * apply_legacy_settings, which runs the version "200" sequence or the old-layout sequence. Each
 * sequence returns 1 on success and 0 at the first call the driver refuses. EditorSession and
 * LegacySettingScope undo the editor and legacy-setting state on those early returns, and problems
 * are reported as single lines on stderr.
 */
#include "prefstore/legacy_import.h"

#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/base/macroman.h"
#include "prefstore/pref_schema.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using driverapi::ItemDirection;
using driverapi::SettingsEditor;

// ORed into the flags of each name applied to a preset button.
constexpr uint16_t kPresetNameBits = 0x8002;
// Deleting every set but the default one takes one round per set the driver can hold.
constexpr int kMaxSetDeletions = 4096;
// Modifier masks passed to the two default chords in set_chords_to_default.
constexpr uint8_t kOptionKey = 0x04;
constexpr uint8_t kOptionCmdKeys = 0x0C;

void report(const std::string& text) {
    // Each report is one prefixed line, flushed at once so it is not lost if the process ends.
    std::fputs(("TDBackground: " + text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

template <std::size_t N>
std::string field_text(const std::array<char, N>& field) {
    // Stops at the first zero or at N characters, so a field filled without a terminator still
    // gives a bounded string.
    return std::string(field.data(), strnlen(field.data(), N));
}

// Closes a series of edits on every path once it was opened.
class EditorSession {
public:
    explicit EditorSession(driverapi::DriverChannel& channel) : channel_(channel) {}
    // Sends Finished only when open() succeeded and close() was not called, covering every early
    // return after a successful open.
    ~EditorSession() {
        if (open_)
            driverapi::InControlPanel(channel_, SettingsEditor::Finished);
    }
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    bool open() {
        // A refused open leaves open_ false, so the destructor does not send a Finished the driver
        // never paired with AtWork.
        open_ = driverapi::InControlPanel(channel_, SettingsEditor::AtWork) > 0;
        return open_;
    }
    bool close() {
        // Cleared before the call, so the destructor never sends a second Finished, even when this
        // one is refused.
        open_ = false;
        return driverapi::InControlPanel(channel_, SettingsEditor::Finished) > 0;
    }

private:
    driverapi::DriverChannel& channel_;
    bool open_ = false;
};

// The legacy setting (global item 16) is 1 while the action lists go in, and 0 again on every path.
class LegacySettingScope {
public:
    explicit LegacySettingScope(driverapi::DriverChannel& channel) : channel_(channel) {}
    ~LegacySettingScope() {
        if (set_)
            (void)write(0);
    }
    LegacySettingScope(const LegacySettingScope&) = delete;
    LegacySettingScope& operator=(const LegacySettingScope&) = delete;

    bool begin() {
        // Marked before the write, so even a refused write of 1 is followed by a write of 0 when
        // the scope ends.
        set_ = true;
        return write(1);
    }
    bool end() {
        // Cleared first for the same reason as EditorSession::close: the destructor must not write
        // 0 twice.
        set_ = false;
        return write(0);
    }

private:
    // The value goes to the driver as four bytes in host byte order.
    bool write(uint32_t value) {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &value, sizeof value);
        return driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalLegacySetting, ItemDirection::Write,
                                             bytes) > 0;
    }

    driverapi::DriverChannel& channel_;
    bool set_ = false;
};

// Every set but the driver's default one goes; the loop ends when the driver has no set at index 1,
// names the same set again, or after as many rounds as it can hold sets.
void delete_other_sets(driverapi::DriverChannel& channel) {
    // Index 1 is asked for every round, with each deletion expected to bring another set there.
    // The key joins label and application with a zero byte, so ("ab", "c") and ("a", "bc") stay
    // distinct.
    std::string previous;
    for (int round = 0;; ++round) {
        driverapi::AppLabel label{};
        driverapi::AppName application{};
        if (driverapi::GetAppName(channel, 1, label, application) != 1)
            return;
        const std::string set = field_text(label) + '\0' + field_text(application);
        if (round > 0 && set == previous) {
            report("could not delete application set \"" + base::macroman::to_utf8(field_text(label)) +
                   "\" before reading the legacy preference file");
            return;
        }
        // Checked before deleting, so at most kMaxSetDeletions deletions are attempted.
        if (round == kMaxSetDeletions) {
            report("gave up deleting application sets after " + std::to_string(kMaxSetDeletions) + " rounds");
            return;
        }
        if (driverapi::DeleteAppName(channel, field_text(application)) < 1) {
            report("could not delete application set \"" + base::macroman::to_utf8(field_text(label)) + "\"");
            return;
        }
        previous = set;
    }
}

bool set_acceleration(driverapi::DriverChannel& channel, uint8_t level) {
    // The file holds one level, and it is copied into every slot of the driver's levels.
    accel_settings levels;
    levels.fill(level);
    return driverapi::TDAccessGlobalData(channel, driverapi::kGlobalAcceleration, ItemDirection::Write,
                                         levels) > 0;
}

bool set_chord_speed(driverapi::DriverChannel& channel, std::array<uint8_t, kLegacyChordBytes> record) {
    return driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed, ItemDirection::Write,
                                         record) > 0;
}

bool store_dataspaces(driverapi::DriverChannel& channel, const LegacySettings& settings) {
    for (const LegacyDataspace& dataspace : settings.dataspaces) {
        // AllocateSpace returns the dataspace number that the data is then written to, or a
        // negative value on refusal. A local copy is passed because `settings` is const.
        const int allocated =
            driverapi::AllocateSpace(channel, static_cast<uint16_t>(dataspace.data.size()), dataspace.id);
        if (allocated < 0)
            return false;
        std::vector<uint8_t> data = dataspace.data;
        if (driverapi::TDAccessData(channel, static_cast<int16_t>(allocated),
                                    static_cast<uint16_t>(data.size()), driverapi::DataAccess::Write,
                                    data) < 0)
            return false;
    }
    return true;
}

void free_dataspaces(driverapi::DriverChannel& channel, bool globals_too) {
    // kNoDataspace is freed first; the version "200" path also frees every global dataspace, while
    // the old layout does not.
    driverapi::DeallocateSpace(channel, driverapi::kNoDataspace);
    if (!globals_too)
        return;
    for (int dataspace = driverapi::kFirstGlobalDataspace; dataspace <= driverapi::kLastGlobalDataspace;
         ++dataspace)
        driverapi::DeallocateSpace(channel, static_cast<int16_t>(dataspace));
}

// The files describe 25 or 26 buttons; the driver has buttons 0 to 23, and the rest has nowhere to go.
std::size_t buttons_to_apply(std::size_t in_file) {
    return std::min<std::size_t>(in_file, driverapi::kLastPresetButton + 1);
}

int apply_version_200(driverapi::DriverChannel& channel, const LegacySettings& settings) {
    // The chording speed is dereferenced unchecked; parse_legacy_file always fills it for version
    // "200". Acceleration and chords go in before the dataspaces and sets.
    if (!set_acceleration(channel, settings.acceleration_level) ||
        !set_chord_speed(channel, *settings.chord_speed))
        return 0;
    if (!settings.dataspaces.empty()) {
        free_dataspaces(channel, true);
        if (!store_dataspaces(channel, settings))
            return 0;
    }
    EditorSession editor(channel);
    if (!editor.open())
        return 0;
    // The empty label and application select the default set before the other sets are deleted.
    driverapi::CurrentEditApp(channel, "", "");
    delete_other_sets(channel);
    for (std::size_t index = 0; index < settings.app_sets.size(); ++index) {
        const LegacyAppSet& set = settings.app_sets[index];
        if (driverapi::CurrentEditApp(channel, set.label, set.application) < 1)
            return 0;
        std::vector<uint8_t> cache = set.cache;
        // Each cache goes to the set's position in file order, and anything short of the full size
        // counts as refused.
        if (driverapi::AccessCacheData(channel, static_cast<int16_t>(index), ItemDirection::Write, cache) !=
            cache.size())
            return 0;
    }
    // The import succeeds only if the driver also accepts Finished; earlier returns leave closing
    // to the destructor.
    return editor.close() ? 1 : 0;
}

int apply_old_layout(driverapi::DriverChannel& channel, const LegacySettings& settings) {
    {
        EditorSession editor(channel);
        if (!editor.open())
            return 0;
        driverapi::CurrentEditApp(channel, "", "");
        delete_other_sets(channel);
        if (!editor.close())
            return 0;
    }
    if (!set_acceleration(channel, settings.acceleration_level))
        return 0;

    {
        // The action lists go in only while the legacy setting is 1; a refused list returns 0, and
        // the scope still writes 0.
        LegacySettingScope legacy(channel);
        if (!legacy.begin())
            return 0;
        for (std::size_t button = 0; button < buttons_to_apply(settings.action_lists.size()); ++button)
            if (driverapi::SetActionList(channel, 0, static_cast<uint8_t>(button),
                                         settings.action_lists[button]) < 1)
                return 0;
        if (!legacy.end())
            return 0;
    }

    // Names follow the action lists, outside the legacy scope; buttons past the driver's range are
    // skipped for both.
    for (std::size_t button = 0; button < buttons_to_apply(settings.names.size()); ++button) {
        const auto id = static_cast<uint8_t>(button);
        for (std::size_t index = 0; index < settings.names[button].size(); ++index) {
            driverapi::action_list_info info = settings.names[button][index];
            if (driverapi::is_preset_button(id))
                info.flags |= kPresetNameBits;
            if (driverapi::SetActionName(channel, 0, id, static_cast<int16_t>(index), info) < 1)
                return 0;
        }
    }

    if (!settings.dataspaces.empty()) {
        free_dataspaces(channel, false);
        if (!store_dataspaces(channel, settings))
            return 0;
    }

    // A "100" file holds no scrolling data or chords: scrolling gets a default record with speed
    // 1, and the chords get their defaults.
    if (settings.format == LegacyFormat::Version100) {
        scrolling_record scrolling;
        scrolling.speed = 1;
        auto bytes = scrolling.encode();
        if (driverapi::TDAccessAppData(channel, driverapi::kAppDataScrolling, ItemDirection::Write, bytes) <
            1)
            return 0;
        set_chords_to_default(channel);
    } else {
        // For other formats, item 17 and the chording speed are written only when the file held
        // them.
        if (settings.app_item17) {
            auto item = *settings.app_item17;
            if (driverapi::TDAccessAppData(channel, driverapi::kAppDataLegacy17, ItemDirection::Write, item) <
                1)
                return 0;
        }
        if (settings.chord_speed && !set_chord_speed(channel, *settings.chord_speed))
            return 0;
    }
    // Application item 8 is zeroed for "100" and "101" files only.
    if (settings.format == LegacyFormat::Version100 || settings.format == LegacyFormat::Version101) {
        std::array<uint8_t, 2> zero{};
        if (driverapi::TDAccessAppData(channel, driverapi::kAppDataLegacy8, ItemDirection::Write, zero) < 1)
            return 0;
    }
    return 1;
}

} // namespace

int apply_legacy_settings(driverapi::DriverChannel& channel, const LegacySettings& settings) {
    return settings.format == LegacyFormat::Version200 ? apply_version_200(channel, settings)
                                                       : apply_old_layout(channel, settings);
}

LegacyRead read_legacy_bytes(driverapi::DriverChannel& channel, std::span<const uint8_t> bytes,
                             LegacyLayout layout) {
    // A refused file is reported with the parser's one-line reason and returns a default
    // LegacyRead, with nothing sent to the driver.
    auto settings = parse_legacy_file(bytes, layout);
    if (!settings.ok()) {
        report("the legacy preference file is not read: " + settings.error().context());
        return {};
    }
    LegacyRead read;
    // The flag is 1 for a version "200" file and 0 otherwise, and it is kept even when the driver
    // refuses the settings.
    read.flag = settings->format == LegacyFormat::Version200 ? 1 : 0;
    if (apply_legacy_settings(channel, *settings) != 1) {
        report("the driver refused the settings of the legacy preference file");
        return {false, read.flag};
    }
    read.loaded = true;
    return read;
}

LegacyRead read_file_to_settings(driverapi::DriverChannel& channel, agent_services::FileRef file,
                                 LegacyLayout layout) {
    std::vector<uint8_t> bytes;
    // Reads 64 KiB at a time: a negative count is a read error and zero is the end of the file.
    std::array<uint8_t, 64 * 1024> chunk{};
    for (;;) {
        const int64_t count = agent_services::read_file(file, chunk);
        if (count < 0) {
            report("the legacy preference file cannot be read");
            return {};
        }
        if (count == 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
        // Past the limit the file is refused whatever follows: no need to hold the rest.
        if (bytes.size() > kMaxLegacyFileBytes)
            break;
    }
    // A file cut off past the limit still goes to the parser, which refuses it with its size
    // message.
    return read_legacy_bytes(channel, bytes, layout);
}

// Buttons 4 and 5 each get a left-button down and up pair with their modifier mask, plus a name at
// index 0. The driver's results are not checked.
void set_chords_to_default(driverapi::DriverChannel& channel) {
    struct Chord {
        uint8_t button;
        const char* name;
        uint16_t mods;
    };
    for (const Chord& chord : {Chord{4, "Finder Copy", kOptionKey}, Chord{5, "Make Alias", kOptionCmdKeys}}) {
        const std::array actions = {
            driverapi::make_act_item(driverapi::ACT_LEFT_DOWN, 0, driverapi::kActSeqDown, chord.mods),
            driverapi::make_act_item(driverapi::ACT_LEFT_UP, 0, driverapi::kActSeqLatched, chord.mods)};
        driverapi::SetActionList(channel, 0, chord.button, actions);
        driverapi::action_list_info info;
        std::memcpy(info.name_str.data(), chord.name, std::strlen(chord.name));
        info.short_cut = 0;
        info.flags = 0;
        driverapi::SetActionName(channel, 0, chord.button, 0, info);
    }
}

} // namespace corvane::prefstore

/*
 * Ties the preference tree to three sources: the user's preference domain, the default property
 * list that sits beside the main bundle, and legacy binary files. load_user_preferences builds a
 * fresh tree on every call. It first removes stale temporary files and cleans up the driver's
 * buttons, then reloads the domain. If no TDPrefData is stored, it migrates a legacy file;
 * otherwise it runs the read pass. read_plist_prefs puts the defaults and the user value on the
 * root before starting the root's read handler. write_plist_prefs backs up the file and then
 * starts the root's write handler. A user file that is not the user's own regular file is neither
 * read nor written. Hooks left empty fall back to the library's legacy import and preset menu
 * fixup.
 */
#include "prefstore/pref_store.h"

#include "platform/cf/plist_io.h"
#include "prefstore/legacy_import.h"
#include "prefstore/legacy_menus.h"
#include "responses/responses.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

namespace corvane::prefstore {
namespace {

using pref_tree::PREF_HAS_USER;
using pref_tree::PREF_PREPARE_ONLY;
using pref_tree::PrefNode;
using pref_tree::PrefTree;

// The stream is flushed after each message, so the text appears at once.
void report(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// These codes mean that the file's contents could not be parsed, as opposed to the file not being
// read at all. read_plist_prefs picks its message by this test.
bool is_parse_failure(int32_t code) {
    return code == cf::kPlistTooLarge || code == cf::kPlistTooDeep || code == cf::kPlistMalformed ||
           code == cf::kPlistBadEncoding;
}

// The bundle's folder, whatever the form of the bundle's path.
std::filesystem::path bundle_folder(const std::filesystem::path& bundle) {
    // A trailing separator leaves the filename empty, so it is stripped first. For example,
    // "/Apps/TD.app/" becomes "/Apps/TD.app" and then "/Apps", the same result as "/Apps/TD.app"
    // gives.
    std::filesystem::path normal = bundle.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal.parent_path();
}

// "an integer", "a string", ...
std::string with_article(cf::ValueType type) {
    const std::string name = cf::value_type_name(type);
    // Only a lowercase first vowel takes "an": "integer" gives "an integer", "string" gives "a
    // string".
    return (std::string("aeiou").find(name.front()) != std::string::npos ? "an " : "a ") + name;
}

// What the read pass would pass over in silence in the buttons of one "ButtonData" or "GlobalButtonData":
// keys that name no button, buttons that are not dictionaries, responses it cannot understand.
void check_buttons(const cf::Value& buttons, std::span<const std::string_view> known,
                   const std::string& where, std::vector<std::string>& problems) {
    // A ButtonData that is not a dictionary is passed over here without a problem being recorded.
    const cf::Dictionary* entries = buttons.as_dictionary();
    if (entries == nullptr)
        return;
    for (const auto& [key, value] : entries->entries()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            // An unknown key is reported and its contents are not examined further.
            problems.push_back("\"" + key + "\"" + where + " names no button; it is left out");
            continue;
        }
        const cf::Dictionary* by_modifiers = value.as_dictionary();
        if (by_modifiers == nullptr) {
            problems.push_back(key + where + ": the button is " + with_article(value.type()) +
                               ", not a dictionary; its default response applies");
            continue;
        }
        // Only the responses are checked. The modifier keys themselves are accepted whatever they
        // are.
        for (const auto& [modifiers, response] : by_modifiers->entries()) {
            for (const std::string& problem : responses::check_response_value(response).problems)
                problems.push_back(key + where + ": " + problem);
        }
    }
}

// Every problem of the user's TDPrefData that the read pass cannot make sense of, each with its button.
std::vector<std::string> check_user_buttons(const cf::Dictionary& user) {
    std::vector<std::string> problems;
    // Sets that are not dictionaries, and a missing ApplicationSetData, are skipped without a
    // message. Preset problems carry no location text.
    if (const cf::Dictionary* sets = user.get(kApplicationSetDataKey).as_dictionary()) {
        for (const auto& [name, set] : sets->entries()) {
            if (const cf::Dictionary* entries = set.as_dictionary())
                check_buttons(entries->get(kButtonDataKey), kSetButtonKeys,
                              " (application set \"" + name + "\")", problems);
        }
    }
    if (const cf::Dictionary* system = user.get(kSystemWideDataKey).as_dictionary())
        check_buttons(system->get(kGlobalButtonDataKey), kPresetButtonKeys, "", problems);
    return problems;
}

// Nodes without a read handler are left alone.
void run_read_handler(PrefTree& tree, PrefNode& node) {
    if (node.info().read_handler)
        node.info().read_handler(tree, node);
}

void move_key(cf::Dictionary& dictionary, std::string_view from, std::string_view to) {
    const cf::Value* value = dictionary.find(from);
    if (value == nullptr)
        return;
    // The value is copied out first, because the pointer returned by find no longer refers to it
    // once the key is removed. An existing `to` entry is overwritten.
    const cf::Value moved = *value;
    dictionary.remove(from);
    dictionary.set(to, moved);
}

} // namespace

PrefStore::PrefStore(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                     const cf::Bundle* main_bundle, agent_services::DiagLog& diagnostics,
                     PrefStoreHooks hooks, std::string domain)
    : context_{channel, preferences, std::move(domain)}, main_bundle_(main_bundle), diagnostics_(diagnostics),
      hooks_(std::move(hooks)) {
    // The default hooks capture `this`, so they use this store's channel, bundle and diagnostics.
    if (!hooks_.read_file_to_settings)
        hooks_.read_file_to_settings = [this](agent_services::FileRef file, LegacyLayout layout) {
            return prefstore::read_file_to_settings(context_.channel, file, layout);
        };
    if (!hooks_.fixup_menu_item_preset_buttons)
        hooks_.fixup_menu_item_preset_buttons = [this](int flag) {
            prefstore::fixup_menu_item_preset_buttons(
                context_.channel, PresetMenuTexts::from_bundle(main_bundle_), diagnostics_, flag);
        };
}

std::unique_ptr<PrefTree> PrefStore::create_pref_tree() {
    return prefstore::create_pref_tree(context_);
}

std::filesystem::path PrefStore::default_prefs_file() const {
    // Gives an empty path when there is no bundle or the bundle has no path. read_plist_prefs
    // tests those two cases itself first, so it can say which one applies.
    if (main_bundle_ == nullptr || main_bundle_->path().empty())
        return {};
    const std::filesystem::path folder = bundle_folder(main_bundle_->path());
    return folder.empty() ? std::filesystem::path() : folder / kDefaultPrefsFileName;
}

std::filesystem::path PrefStore::user_pref_file() const {
    return context_.preferences.file_for(context_.domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

bool PrefStore::own_pref_file() {
    const std::filesystem::path file = user_pref_file();
    // A missing file counts as the user's own, so the first save can create it. Only Foreign
    // refuses.
    if (pref_file_ownership(file) != PrefFileOwnership::Foreign)
        return true;
    // The refusal is reported once per store, however often the file is consulted.
    if (!foreign_file_reported_) {
        report("TDBackground: " + file.string() +
               " is not a regular file of yours: it is neither read nor replaced; the default preferences "
               "apply.\n");
        foreign_file_reported_ = true;
    }
    return false;
}

void PrefStore::remove_stale_temporaries() {
    // Something is logged only when at least one file was removed.
    if (const int removed = remove_stale_temporary_files(user_pref_file()); removed > 0)
        diagnostics_.diag_value_signed("Removed temporary preference files: ", removed, 10, std::nullopt,
                                       agent_services::kDiagProgress);
}

PrefTree& PrefStore::load_user_preferences() {
    // A reload failure is only reported, and loading goes on from what the preferences already
    // hold.
    pref_data_.reset();
    remove_stale_temporaries();
    diagnostics_.diag_line("Cleaning up driver button settings", agent_services::kDiagProgress);
    cleanup_driver_buttons();
    pref_data_ = create_pref_tree();
    diagnostics_.diag_line("Reading Preference file", agent_services::kDiagProgress);
    // What another program (or the user) wrote since the last load counts, and a file that cannot be
    // read is said once here; the preferences keep it as it is.
    if (auto reloaded =
            context_.preferences.reload(context_.domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
        !reloaded.ok())
        report_user_problem(reloaded.error().context() +
                            "; the file is left as it is and the default settings apply");

    int flag = 0;
    migrated_legacy_file_ = false;
    // get_user_plist also returns null for a Foreign file, so in that case the legacy files are
    // tried as well. read_prefs fills `flag`, and the menu fixup receives it.
    if (get_user_plist(kPrefDataKey).is_null() && read_prefs(&flag) == 1) {
        diagnostics_.diag_line("fixing menu items for prefs", agent_services::kDiagProgress);
        hooks_.fixup_menu_item_preset_buttons(flag);
        // The driver keeps the migrated settings; the tree only learns the preferences.
        PrefNode& root = pref_data_->root();
        root.info().set(PREF_PREPARE_ONLY);
        read_plist_prefs(*pref_data_);
        // Clearing the flag again lets later passes over the root reach the driver.
        root.info().clear(PREF_PREPARE_ONLY);
        // A failed rename is only reported; the migration still counts as done.
        if (backup_pref_file(kLegacyPrefFileName, kLegacyPrefBackupName, BackupMode::Move) != 1)
            report("Unsuccessful at prepending \"~\" to v2.0 preference file.\n");
        migrated_legacy_file_ = true;
    } else {
        read_plist_prefs(*pref_data_);
    }

    if (hooks_.forget_frontmost_application)
        hooks_.forget_frontmost_application();
    return *pref_data_;
}

void PrefStore::read_plist_prefs(PrefTree& tree) {
    // Every early return leaves the tree without defaults or a user value and runs no read
    // handler. Each message ends with this line.
    const std::string not_found = " TD Background: Default plist not found\n";
    if (main_bundle_ == nullptr) {
        report("TDBackground: main bundle not found.\n" + not_found);
        return;
    }
    if (main_bundle_->path().empty()) {
        report("TDBackground: main URL not found.\n" + not_found);
        return;
    }
    const std::filesystem::path file = default_prefs_file();
    if (file.empty()) {
        report("TDBackground: top URL not found.\n" + not_found);
        return;
    }

    auto read = cf::read_property_list_file(file);
    if (!read.ok()) {
        if (is_parse_failure(read.code()))
            report("TDBackground: Plist could not be created.\n" + read.error().context() + "\n" + not_found);
        else
            report("TDBackground: Error code = " + std::to_string(read.code()) + "\nfile://" + file.string() +
                   "\n" + not_found);
        return;
    }
    const cf::Dictionary* defaults = read->as_dictionary();
    const cf::Value default_data = defaults != nullptr ? defaults->get(kPrefDataKey) : cf::Value();
    if (default_data.as_dictionary() == nullptr) {
        report("TDBackground: " + file.string() + " holds no TDPrefData dictionary.\n" + not_found);
        return;
    }

    pref_tree::pref_item_info& root = tree.root().info();
    root.default_value = default_data;
    const cf::Value default_version = default_data.as_dictionary()->get(kPrefVersionKey);
    // A missing or non-string PrefVersion in the defaults counts as the empty string.
    const std::string defaults_version = default_version.as_string() ? *default_version.as_string() : "";

    root.user_value = get_user_plist(kPrefDataKey);
    // The flag is cleared before it is tested, so a user value present at an earlier load does not
    // leave it set.
    root.clear(PREF_HAS_USER);
    if (!root.user_value.is_null()) {
        root.set(PREF_HAS_USER);
        if (const cf::Dictionary* user = root.user_value.as_dictionary()) {
            const cf::Value user_version = user->get(kPrefVersionKey);
            // A user dictionary without PrefVersion is taken to be kAssumedPrefVersion. When that
            // differs from the defaults' version, reconcile_old_user_plist converts the old keys.
            // It acts only on that exact version.
            const std::string version =
                user_version.as_string() ? *user_version.as_string() : std::string(kAssumedPrefVersion);
            if (version != defaults_version)
                reconcile_old_user_plist(root.user_value, version);
            for (const std::string& problem : check_user_buttons(*user))
                report_user_problem(user_file().string() + ": " + problem);
        } else {
            // The flag stays set for a user value that is not a dictionary; only the message says
            // the defaults apply.
            report_user_problem(user_file().string() + ": " + std::string(kPrefDataKey) + " is " +
                                with_article(root.user_value.type()) +
                                ", not a dictionary; the default settings apply");
        }
    }
    run_read_handler(tree, tree.root());
}

int PrefStore::write_plist_prefs(PrefTree& tree) {
    // A Foreign file gives 0 before anything is backed up or written.
    if (!own_pref_file())
        return 0;
    remove_stale_temporaries();
    // A failed backup is only reported, and the write still goes ahead.
    if (backup_pref_file(kPrefFileName, kPrefBackupName, BackupMode::Copy) != 1)
        report("Unsuccessful at backing up plist preference file.\n");
    // Reset before each pass, because only the root's write handler sets it; the result reflects
    // this write alone.
    context_.write_failed = false;
    PrefNode& root = tree.root();
    if (root.info().write_handler)
        root.info().write_handler(tree, root);
    return context_.write_failed ? 0 : 1;
}

std::filesystem::path PrefStore::user_file() const {
    return context_.preferences.file_for(context_.domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

void PrefStore::report_user_problem(const std::string& text) {
    report("TrackDeck Background: " + text + "\n");
    diagnostics_.diag_printf("%s:TrackDeck Background: %s\n", diagnostics_.timestamp().c_str(), text.c_str());
}

cf::Value PrefStore::get_user_plist(std::string_view key) {
    // Null for a Foreign file, so such a file is never read.
    if (!own_pref_file())
        return cf::Value();
    const cf::Value value = context_.preferences.copy_value(key, context_.domain, cf::UserScope::CurrentUser,
                                                            cf::HostScope::AnyHost);
    // The deep copy is what reconcile_old_user_plist and the read pass receive.
    return value.is_null() ? value : value.deep_copy();
}

int PrefStore::retore_default_prefs(PrefTree& tree, int which) {
    std::vector<PrefNode*> targets;
    // Only kRestoreButtons and kRestoreAcceleration are accepted. Any other value returns 0 and
    // touches nothing.
    if (which == kRestoreButtons) {
        targets.push_back(pref_tree::get_tree_ref(tree.root(), kButtonDataKey));
    } else if (which == kRestoreAcceleration) {
        targets.push_back(pref_tree::get_tree_ref(tree.root(), kAccelerationDataKey));
        targets.push_back(pref_tree::get_tree_ref(tree.root(), kAccelerationTableDataKey));
    } else {
        return 0;
    }
    // The scope spans the whole loop, so every target's read handler runs under it.
    pref_tree::RestoringDefaultsScope restoring(tree);
    int result = 1;
    for (PrefNode* node : targets) {
        // Only defaults the tree was loaded with can be restored.
        if (node == nullptr || pref_tree::get_pref(tree, *node).is_null()) {
            // A target that cannot be restored makes the result 0, but the remaining targets are
            // still restored.
            result = 0;
            continue;
        }
        // The prepare-only flag is cleared so this node's read handler passes the defaults on.
        node->info().clear(PREF_PREPARE_ONLY);
        run_read_handler(tree, *node);
    }
    return result;
}

int PrefStore::read_prefs(int* flag) {
    return prefstore::read_prefs(hooks_.read_file_to_settings, flag);
}

void PrefStore::cleanup_driver_buttons() {
    prefstore::cleanup_driver_buttons(context_.channel, PresetMenuTexts::from_bundle(main_bundle_));
}

void PrefStore::setup_default_preset_menu(uint8_t button) {
    prefstore::setup_default_preset_menu(context_.channel, button,
                                         PresetMenuTexts::from_bundle(main_bundle_));
}

void reconcile_old_user_plist(const cf::Value& user, std::string_view version) {
    // Acts only when the version equals kAssumedPrefVersion and the user value is a dictionary.
    // Other versions are left as they are.
    if (version != kAssumedPrefVersion || user.as_dictionary() == nullptr)
        return;
    const cf::Value system = user.as_dictionary()->get(kSystemWideDataKey);
    if (system.as_dictionary() == nullptr)
        return;

    const cf::Value levels = system.as_dictionary()->get(kAccelerationDataKey);
    if (cf::Dictionary* dictionary = levels.as_dictionary()) {
        if (const cf::Value* enhanced = dictionary->find("EnhAccelLevel")) {
            // The level is copied before any keys are removed. For example, EnhAccelLevel 3
            // becomes 3 under all five level keys, and the NormAccelLevel and OtherAccelLevel
            // values are dropped. Without EnhAccelLevel, nothing in the levels is changed.
            const cf::Value level = *enhanced;
            for (const AccelerationClass& device : kAccelerationClasses)
                dictionary->set(device.level_key, level);
            for (std::string_view old_key : {"NormAccelLevel", "EnhAccelLevel", "OtherAccelLevel"})
                dictionary->remove(old_key);
        }
    }

    const cf::Value tables = system.as_dictionary()->get(kAccelerationTableDataKey);
    if (cf::Dictionary* dictionary = tables.as_dictionary()) {
        // Only three of the five table keys come from old names. Mouse8AccelTable and
        // Tball8AccelTable are not produced here.
        move_key(*dictionary, "NormAccelTable", "Mouse4AccelTable");
        move_key(*dictionary, "EnhAccelTable", "Tball2AccelTable");
        move_key(*dictionary, "OtherAccelTable", "Tball4AccelTable");
    }
}

} // namespace corvane::prefstore

// The agent's preference store: where the mouse settings come from and where they go. The read-only
// default preferences ("TrackDeck_Default.plist", beside the agent's application bundle), the user's
// preference domain ("com.corvane.trackdeck", key "TDPrefData") and, once, a legacy binary file, which is
// migrated. Loading cleans the driver's buttons up and sends the preferences to the driver; saving backs
// the preference file up and stores what the driver holds (only what differs from the defaults);
// restoring sends the default buttons or acceleration to the driver without touching the domain.
//
// State: one PrefStore per agent holds the process-wide preference state, the tree of the active user
// (`pref_data`), replaced at each load. It borrows the driver channel, the preferences, the main bundle
// (may be null) and the diagnostic log, which must outlive it; it is neither copied nor moved, since the
// tree's handlers refer to it.
//
// Errors: every failure prints its message to standard error and leaves the driver with what it had;
// nothing here stops the agent. What the user's file holds that cannot apply (a file that cannot be read, a
// TDPrefData that is not a dictionary, a response it cannot understand, a key that names no button) is said
// at each load, once each, on standard error and in the diagnostic log (formatted lines), naming the file
// and the button; the file stays as it is and the defaults take the place of what was not understood. Results
// follow the system (1 success, 0 failure).
//
// Callbacks: `forget_frontmost_application` runs at the end of every load; the legacy hooks run only
// inside a load. All synchronously, on the caller's thread.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "driverapi/driver_channel.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/cf/value.h"
#include "pref_tree/pref_tree.h"
#include "prefstore/driver_buttons.h"
#include "prefstore/pref_files.h"
#include "prefstore/pref_schema.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::prefstore {

inline constexpr std::string_view kPrefDomain = "com.corvane.trackdeck";
inline constexpr std::string_view kDefaultPrefsFileName = "TrackDeck_Default.plist";
// The layout a user dictionary without "PrefVersion" has.
inline constexpr std::string_view kAssumedPrefVersion = "3.0.0";

// What `retore_default_prefs` restores.
enum RestoreWhich : int {
    kRestoreButtons = 1,      // the buttons of the current application set
    kRestoreAcceleration = 2, // the acceleration levels and tables
};

struct PrefStoreHooks {
    // The agent forgets the frontmost application it remembered, so its next check selects a set again.
    std::function<void()> forget_frontmost_application;
    // Reads a legacy file into the driver; empty: the store's own reader (legacy_import.h).
    LegacyFileReader read_file_to_settings;
    // Repairs the preset buttons' menus in the driver after a legacy file was read (its flag given);
    // empty: the store's own repair (legacy_menus.h).
    std::function<void(int flag)> fixup_menu_item_preset_buttons;
};

class PrefStore {
public:
    PrefStore(driverapi::DriverChannel& channel, cf::Preferences& preferences, const cf::Bundle* main_bundle,
              agent_services::DiagLog& diagnostics, PrefStoreHooks hooks = {},
              std::string domain = std::string(kPrefDomain));
    PrefStore(const PrefStore&) = delete;
    PrefStore& operator=(const PrefStore&) = delete;

    // Cleans the driver's buttons up, builds a new tree, loads the preferences (migrating a legacy file
    // when the user has none) and keeps the tree as `pref_data`.
    pref_tree::PrefTree& load_user_preferences();

    // The default and user preferences into the tree's root, then the read pass.
    void read_plist_prefs(pref_tree::PrefTree& tree);

    // Backs the preference file up, then the write pass, which stores the domain. 1 when the domain was
    // stored (or held nothing to store); 0 when it could not be, or when the preference file is not the
    // user's own (it is then left as it is).
    int write_plist_prefs(pref_tree::PrefTree& tree);

    // A copy of the user's value for `key` that the tree may change at every level, or null (also when
    // the preference file is not the user's own).
    cf::Value get_user_plist(std::string_view key);

    // 1 when `which` named something to restore and its defaults were sent, else 0.
    int retore_default_prefs(pref_tree::PrefTree& tree, int which);

    // The legacy file selection with the hooks' reader.
    int read_prefs(int* flag);
    // Whether the last load migrated a legacy file into the driver: the caller saves then, so that the
    // next load reads the preference file instead.
    [[nodiscard]] bool migrated_legacy_file() const { return migrated_legacy_file_; }

    void cleanup_driver_buttons();
    void setup_default_preset_menu(uint8_t button);

    // A new tree whose handlers talk to this store's driver and domain.
    std::unique_ptr<pref_tree::PrefTree> create_pref_tree();

    // The active user's tree; null before the first load and after `release_pref_data`.
    [[nodiscard]] pref_tree::PrefTree* pref_data() { return pref_data_.get(); }
    void release_pref_data() { pref_data_.reset(); }

    // Where the default preferences are looked for: beside the main bundle. Empty without a bundle.
    [[nodiscard]] std::filesystem::path default_prefs_file() const;
    // The user's preference file of the domain.
    [[nodiscard]] std::filesystem::path user_file() const;

private:
    // What the user's file holds that does not apply: one line on standard error and in the diagnostic
    // log, each time the preferences are loaded.
    void report_user_problem(const std::string& text);

    // Whether the user's preference file may be read and replaced; says once why not.
    bool own_pref_file();
    [[nodiscard]] std::filesystem::path user_pref_file() const;
    // Removes temporary files of a killed save.
    void remove_stale_temporaries();

    SchemaContext context_;
    const cf::Bundle* main_bundle_;
    agent_services::DiagLog& diagnostics_;
    PrefStoreHooks hooks_;
    std::unique_ptr<pref_tree::PrefTree> pref_data_;
    bool foreign_file_reported_ = false;
    bool migrated_legacy_file_ = false;
};

// Converts a user dictionary of layout "3.0.0" in place: the one acceleration level becomes the five,
// and the three old tables take their new names. Any other version is left alone.
void reconcile_old_user_plist(const cf::Value& user, std::string_view version);

} // namespace corvane::prefstore

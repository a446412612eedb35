/*
 * Adapts the preference store to the AgentPreferences interface. StoredPreferences builds a
 * PrefStore on demand, handing it the channel, preference domains, bundle, diagnostic log and a
 * hook that forgets the frontmost application. The write and restore calls reach the store only
 * while it holds a tree. release_preferences drops the whole store, so the next load builds a
 * fresh one.
 */
#include "mouse_agent/prefs/agent_prefstore.h"

#include "prefstore/pref_store.h"

namespace corvane::mouse_agent {
namespace {

class StoredPreferences final : public AgentPreferences {
public:
    StoredPreferences(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                      const cf::Bundle* main_bundle, agent_services::DiagLog& diag,
                      FrontmostApplication& front_app)
        : channel_(channel), preferences_(preferences), main_bundle_(main_bundle), diag_(diag),
          front_app_(front_app) {}

    // Loading goes through store(), so the first load, or the first after a release, builds the
    // store before asking it for the tree.
    void load_user_preferences() override {
        prefstore::PrefStore& loaded_store = store();
        pref_tree::PrefTree& tree = loaded_store.load_user_preferences();
        // The migrated settings go to the preference file at once, so the legacy file is read only once.
        if (loaded_store.migrated_legacy_file())
            (void)loaded_store.write_plist_prefs(tree);
    }

    // True only when the store exists and its pref_data is non-null; after release_preferences the
    // store is gone, so this is false.
    [[nodiscard]] bool loaded() const override { return store_ && store_->pref_data() != nullptr; }

    // The store keeps the tree until it is replaced; a store made afresh at the next load holds none.
    void release_preferences() override { store_.reset(); }

    // With no tree held this returns 0, which the interface reads as not written.
    int write_plist_prefs() override {
        return loaded() ? store_->write_plist_prefs(*store_->pref_data()) : 0;
    }

    // Without a held tree no defaults are sent, and 0 is returned.
    int retore_default_prefs(int16_t which) override {
        return loaded() ? store_->retore_default_prefs(*store_->pref_data(), which) : 0;
    }

private:
    // The hook captures front_app_ by reference, so the FrontmostApplication must outlive the
    // store, which calls the hook while it loads.
    prefstore::PrefStore& store() {
        if (!store_) {
            prefstore::PrefStoreHooks hooks;
            hooks.forget_frontmost_application = [&front_app = front_app_] { front_app.forget(); };
            store_ = std::make_unique<prefstore::PrefStore>(channel_, preferences_, main_bundle_, diag_,
                                                            std::move(hooks));
        }
        return *store_;
    }

    driverapi::DriverChannel& channel_;
    cf::Preferences& preferences_;
    const cf::Bundle* main_bundle_;
    agent_services::DiagLog& diag_;
    FrontmostApplication& front_app_;
    // Null before the first load and after each release.
    std::unique_ptr<prefstore::PrefStore> store_;
};

} // namespace

std::unique_ptr<AgentPreferences> make_agent_prefstore(driverapi::DriverChannel& channel,
                                                       cf::Preferences& preferences,
                                                       const cf::Bundle* main_bundle,
                                                       agent_services::DiagLog& diag,
                                                       FrontmostApplication& front_app) {
    return std::make_unique<StoredPreferences>(channel, preferences, main_bundle, diag, front_app);
}

} // namespace corvane::mouse_agent

#include "mouse_agent/prefs/agent_prefstore.h"

#include "prefstore/pref_store.h"

namespace corvane::mouse_agent {
namespace {

class StoredPreferences final : public AgentPreferences {
public:
    explicit StoredPreferences(AgentState& state) : state_(state) {}

    void load_user_preferences() override { store().load_user_preferences(); }

    [[nodiscard]] bool loaded() const override { return store_ && store_->pref_data() != nullptr; }

    // The store keeps the tree until it is replaced; a store made afresh at the next load holds none.
    void release_preferences() override { store_.reset(); }

    int write_plist_prefs() override {
        return loaded() ? store_->write_plist_prefs(*store_->pref_data()) : 0;
    }

    int retore_default_prefs(int16_t which) override {
        return loaded() ? store_->retore_default_prefs(*store_->pref_data(), which) : 0;
    }

private:
    prefstore::PrefStore& store() {
        if (!store_) {
            prefstore::PrefStoreHooks hooks;
            hooks.forget_frontmost_application = [&state = state_] {
                state.active_app_name.reset();
                state.active_app_sig = 0;
            };
            store_ = std::make_unique<prefstore::PrefStore>(
                state_.channel, state_.preferences, state_.main_bundle ? &*state_.main_bundle : nullptr,
                state_.diag, std::move(hooks));
        }
        return *store_;
    }

    AgentState& state_;
    std::unique_ptr<prefstore::PrefStore> store_;
};

} // namespace

std::unique_ptr<AgentPreferences> make_agent_prefstore(AgentState& state) {
    return std::make_unique<StoredPreferences>(state);
}

} // namespace corvane::mouse_agent

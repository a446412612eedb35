/*
 * Resolves which preference scope a pane value lives in: global keys try the machine-wide scope
 * first, and every other key uses the user's scope.
 */
#include "settings/pane_preferences.h"

namespace corvane::settings {

cf::Value pane_preference_value(cf::Preferences* preferences, std::string_view domain, std::string_view key,
                                bool is_global) {
    if (preferences == nullptr)
        return cf::Value();
    // A global read that finds nothing machine-wide (a null value) falls through to the user's own
    // value.
    if (is_global) {
        cf::Value value =
            preferences->copy_value(key, domain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost);
        if (!value.is_null())
            return value;
    }
    return preferences->copy_value(key, domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

void set_pane_preference_value(cf::Preferences* preferences, std::string_view domain, const cf::Value& value,
                               std::string_view key, bool is_global) {
    if (preferences == nullptr)
        return;
    if (is_global) {
        preferences->set_value(key, value, domain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost);
        // Only a successful machine-wide synchronize ends a global write; when it fails, the value
        // is written and synchronized in the user's scope instead.
        if (preferences->synchronize(domain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost))
            return;
    }
    preferences->set_value(key, value, domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    preferences->synchronize(domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

} // namespace corvane::settings

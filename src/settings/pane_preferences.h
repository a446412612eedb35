// A pane's own preference values: a global value is the machine-wide one (any user, this host), which
// falls back to the user's own when it is absent (reading) or cannot be written (writing). Every write is
// synchronized at once. A null `preferences` reads nothing and writes nothing.
#pragma once

#include "platform/cf/preferences.h"
#include "platform/cf/value.h"

#include <string_view>

namespace corvane::settings {

cf::Value pane_preference_value(cf::Preferences* preferences, std::string_view domain, std::string_view key,
                                bool is_global);
void set_pane_preference_value(cf::Preferences* preferences, std::string_view domain, const cf::Value& value,
                               std::string_view key, bool is_global);

} // namespace corvane::settings

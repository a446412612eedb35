/*
 * Binds the lent services, derives the support folder from the bundle's parent and looks up
 * localized strings.
 */
#include "keyboard_agent/state/kbd_state.h"

namespace corvane::keyboard_agent {

KbdState::KbdState(runloop::RunLoop& loop_in, iokit::DriverServices& services, cf::Preferences& prefs,
                   std::optional<cf::Bundle> bundle, agent_services::WallClock wall_clock)
    : loop(loop_in), driver_services(services), preferences(prefs), main_bundle(std::move(bundle)),
      log(std::move(wall_clock)) {
    if (main_bundle)
        support_folder = main_bundle->path().parent_path();
}

KbdState::~KbdState() = default;

std::optional<std::string> KbdState::localized(std::string_view key) const {
    if (!main_bundle)
        return std::nullopt;
    std::string text = main_bundle->localized_string(key, "InfoPlist");
    // A lookup that echoes the key back is taken as no translation, so callers never get the key
    // as text.
    if (text == key)
        return std::nullopt;
    return text;
}

} // namespace corvane::keyboard_agent

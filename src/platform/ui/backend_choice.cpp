#include "platform/ui/backend_choice.h"

#include <cstdlib>
#include <string_view>

namespace corvane::ui {
namespace {

bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

} // namespace

UiBackendChoice choose_ui_backend(const char* display, const char* wayland_display, const char* corvane_ui,
                                  bool desktop_built) {
    if (is_set(corvane_ui) && std::string_view(corvane_ui) == "headless")
        return {UiBackend::Headless, "ui: headless (CORVANE_UI=headless)"};
    if (!is_set(display) && !is_set(wayland_display))
        return {UiBackend::Headless, "ui: headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)"};
    if (!desktop_built)
        return {UiBackend::Headless, "ui: headless (this build has no Qt 6 windows)"};
    const std::string where = is_set(wayland_display) ? std::string("WAYLAND_DISPLAY ") + wayland_display
                                                      : std::string("DISPLAY ") + display;
    return {UiBackend::Desktop, "ui: desktop (Qt windows on " + where + ")"};
}

UiBackendChoice choose_ui_backend_from_environment(bool desktop_built) {
    return choose_ui_backend(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                             std::getenv("CORVANE_UI"), desktop_built);
}

} // namespace corvane::ui

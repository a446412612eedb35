/*
 * Switches a pane's main view between its settings and its warnings after filling in the warning
 * texts.
 */
#include "settings/pane_warning_views.h"

namespace corvane::settings {

void show_settings_or_warnings(const PaneWarningViews& views, const std::string& title,
                               const std::string& info, bool warning_stands) {
    views.warning_message->set_string_value(title);
    views.info_message->set_string_value(info);
    const ui::ViewPointer& shown = warning_stands ? views.warnings : views.settings;
    const ui::ViewPointer& hidden = warning_stands ? views.settings : views.warnings;
    bool moved = hidden->hide_view();
    // show_view is called first so it always runs; the main view is redrawn only when either call
    // moved a view.
    moved = shown->show_view() || moved;
    if (moved)
        views.main->set_needs_display(true);
}

} // namespace corvane::settings

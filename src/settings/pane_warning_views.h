// What both panes show in their main view: the settings, or the warning view with the first warning's
// texts while a warning stands. Hidden views are moved off, as views are hidden here.
#pragma once

#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

#include <memory>
#include <string>

namespace corvane::settings {

struct PaneWarningViews {
    ui::ViewPointer main;
    ui::ViewPointer settings;
    ui::ViewPointer warnings;
    std::shared_ptr<ui::TextField> warning_message;
    std::shared_ptr<ui::TextField> info_message;
};

void show_settings_or_warnings(const PaneWarningViews& views, const std::string& title,
                               const std::string& info, bool warning_stands);

} // namespace corvane::settings

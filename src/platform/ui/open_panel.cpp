/*
 * Filters the open panel's files by type and validates the person's answer. allows compares a
 * path's extension with the allowed list. finish checks the answer against the panel's settings
 * before it stores the paths and ends the panel through the application. finish needs the panel to
 * be presented, and any code other than OK discards the paths.
 */
#include "platform/ui/open_panel.h"

#include "platform/ui/application.h"
#include "platform/ui/errors.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace corvane::ui {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

OpenPanel::OpenPanel(Application& application) : Window(application, {0, 0, 640, 420}, "Open") {}

bool OpenPanel::allows(std::string_view path) const {
    // An unset list allows any path, but a list that is set and empty allows none.
    if (!types_)
        return true;
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return std::any_of(types_->begin(), types_->end(),
                       [&](const std::string& type) { return equal_ignoring_case(type, extension); });
}

base::Status OpenPanel::finish(int32_t code, std::vector<std::string> paths) {
    if (presentation() == Presentation::None)
        return base::Error(kNotPresented, "the open panel is not up");
    if (code == kOKButton) {
        if (paths.empty())
            return base::Error(base::kParamErr, "an open panel's OK needs a file");
        if (paths.size() > 1 && !multiple_)
            return base::Error(base::kParamErr, "the open panel takes one file");
        for (const auto& path : paths)
            if (!allows(path))
                return base::Error(base::kParamErr, "the open panel does not allow " + path);
    } else {
        paths.clear();
    }
    // filenames_ changes only after every check passes. An error leaves the earlier filenames in
    // place.
    filenames_ = std::move(paths);
    return application().end_sheet(*this, code);
}

} // namespace corvane::ui

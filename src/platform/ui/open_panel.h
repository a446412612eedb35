// Open panels: the file chooser, as a window the Application presents (as a sheet or a modal dialog)
// and a port that lets a person answer it. Backends: `ScriptedOpenPanels` (headless: a test or a demo
// script answers) and, later, a real one that shows the desktop's file dialog. Whatever the backend,
// the answer comes through `finish`, which ends the panel with the platform's codes (1 OK, 0 Cancel).
#pragma once

#include "platform/base/result.h"
#include "platform/ui/window.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

inline constexpr int32_t kOKButton = 1;
inline constexpr int32_t kCancelButton = 0;

class OpenPanel : public Window {
public:
    explicit OpenPanel(Application& application);

    [[nodiscard]] std::string_view class_name() const override { return "OpenPanel"; }

    [[nodiscard]] const std::string& directory() const { return directory_; }
    void set_directory(std::string directory) { directory_ = std::move(directory); }
    [[nodiscard]] const std::string& file() const { return file_; }
    void set_file(std::string file) { file_ = std::move(file); }
    // File name extensions (compared without regard to case), or none for any file.
    [[nodiscard]] const std::optional<std::vector<std::string>>& allowed_types() const { return types_; }
    void set_allowed_types(std::optional<std::vector<std::string>> types) { types_ = std::move(types); }
    [[nodiscard]] bool allows_multiple_selection() const { return multiple_; }
    void set_allows_multiple_selection(bool value) { multiple_ = value; }

    // Whether the user may choose this path (its extension is allowed).
    [[nodiscard]] bool allows(std::string_view path) const;
    // The chosen paths of the last answer (empty after Cancel).
    [[nodiscard]] const std::vector<std::string>& filenames() const { return filenames_; }

    // The person's answer: keeps the paths (none for Cancel) and ends the panel with `code`.
    // kNotPresented when the panel is not up; kParamErr for an OK without paths, with more than one path
    // when multiple selection is off, or with a path of a type the panel does not allow.
    base::Status finish(int32_t code, std::vector<std::string> paths);

private:
    std::string directory_;
    std::string file_;
    std::optional<std::vector<std::string>> types_;
    bool multiple_ = false;
    std::vector<std::string> filenames_;
};

class OpenPanelBackend {
public:
    virtual ~OpenPanelBackend() = default;
    // The panel is up; the backend answers later (never from inside this call) through `finish`.
    virtual void present(const std::shared_ptr<OpenPanel>& panel) = 0;
};

} // namespace corvane::ui

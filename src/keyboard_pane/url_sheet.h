// ComCorvaneKbdURLSheet: the sheet that asks for a URL. It is loaded from the pane's "URLSheet" view file
// (outlets "urlField", "okButton", "cancelButton"; actions "onOK:" and "onCancel:") and shown as a sheet
// on the application's main window. OK is enabled only while the field is not empty.
//
// The completion is called exactly once per run, with 0 and the URL for OK, 1 and the URL it started
// with for Cancel, and 1 when the sheet cannot be shown (no application or main window, or the window
// already has a sheet). A run that starts while one is up ends the old one with Cancel first.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::keyboard_pane {

class ComCorvaneKbdURLSheet : public ui::Window {
public:
    // The return value (0 OK, 1 Cancel) and the URL.
    using Completion = std::function<void(int32_t value, const std::string& url)>;

    ComCorvaneKbdURLSheet(ui::Application& application, ui::Rect frame);

    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneKbdURLSheet"; }

    // Installs the view file's content and takes its outlets and actions (kLayoutMissingOutlet).
    static base::Result<std::shared_ptr<ComCorvaneKbdURLSheet>> load(ui::Application& application,
                                                                     ui::Layout layout);

    void runSheetWithURL(const std::optional<std::string>& url, Completion completion);
    void onOK();
    void onCancel();

    [[nodiscard]] const std::string& url() const { return url_; }
    [[nodiscard]] bool is_running() const { return running_; }
    [[nodiscard]] const std::shared_ptr<ui::TextField>& urlField() const { return url_field_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& okButton() const { return ok_button_; }

private:
    void finish(int32_t value);
    void update_ok_button();

    ui::Application& application_;
    std::shared_ptr<ui::TextField> url_field_;
    std::shared_ptr<ui::Button> ok_button_;
    std::shared_ptr<ui::Button> cancel_button_;
    std::string url_;
    Completion completion_;
    bool running_ = false;
};

} // namespace corvane::keyboard_pane

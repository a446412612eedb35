// ComCorvaneKeyboardAboutSheet: the keyboard pane's about sheet, loaded from "AboutSheet.layout"
// (outlets "version", "copyrightView", "updateButton"; actions "onOK:", "onVersion:", "onIcon:",
// "onDevices:", "onUpdate:"). It shows the pane's version (the release number on a click), the copyright
// with its link, and the update button only when the updater is installed (its bundle is a folder). It has
// no device sheet: "onDevices:" does nothing.
//
// Every way out ends the sheet with return value 1; the update button first leaves the pane's identifier
// for the updater and opens it (a failure only skips the opening). Callbacks: the sheet's completion, as
// the generic sheet calls it.
#pragma once

#include "platform/cf/preferences.h"
#include "platform/ui/button.h"
#include "platform/ui/text_view.h"
#include "platform/workspace/launcher.h"
#include "sheets/sheet.h"

#include <filesystem>
#include <memory>
#include <string>

namespace corvane::keyboard_pane {

struct AboutSheetServices {
    // Null: the update button and the copyright link do nothing.
    cf::Preferences* preferences = nullptr;
    workspace::Launcher* launcher = nullptr;
    // The updater's application bundle.
    std::filesystem::path updater;
    std::string bundle_identifier;
};

class ComCorvaneKeyboardAboutSheet : public sheets::ComCorvaneTDSheet {
public:
    ComCorvaneKeyboardAboutSheet(sheets::SheetHost& host, AboutSheetServices services);

    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneKeyboardAboutSheet"; }

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;
    void awake_from_nib() override;

    [[nodiscard]] bool canRunCLU() const;
    void setVersionString();
    void setupCopyrightText();
    void onOK();
    void onVersion();
    void onIcon() {}
    void onDevices() {}
    void onUpdate();

    [[nodiscard]] const std::shared_ptr<ui::Button>& version() const { return version_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& updateButton() const { return update_button_; }
    [[nodiscard]] const std::shared_ptr<ui::TextView>& copyrightView() const { return copyright_view_; }

private:
    AboutSheetServices services_;
    std::shared_ptr<ui::Button> version_;
    std::shared_ptr<ui::TextView> copyright_view_;
    std::shared_ptr<ui::Button> update_button_;
    bool show_release_number_ = false;
};

} // namespace corvane::keyboard_pane

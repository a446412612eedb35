// The mouse pane's about sheet and its two sub-sheets, on the generic sheet.
//
// ComCorvaneTDAboutSheet ("AboutSheet.layout"; outlets "version", "copyrightView", "updateButton"; actions
// "onOK:", "onVersion:", "onIcon:", "onDevices:", "onUpdate:") shows the pane's version (a click on it
// toggles the release number), the copyright with its link, and the update button only when the updater
// can run. The picture opens the author sheet, the devices button the device sheet; when either ends, the
// about sheet ends too. Every way out ends it with return value 1; the update button first leaves the
// pane's bundle identifier as "BundleInfo" for the updater and opens it (a failure only skips the opening).
//
// ComCorvaneTDAuthorSheet ("AuthorSheet.layout"; action "onOK:") holds only what its view file holds.
//
// ComCorvaneTDDeviceSheet ("DeviceSheet.layout"; outlets "deviceIcon1" ... "deviceIcon4" (pictures) and
// "deviceName1" ... "deviceName4" (text fields); action "onOK:") lists the first four mice the driver
// reports, each in its slot with its picture and name; with none, the first slot says no pointing device
// was found.
//
// Callbacks: the sheets' completions, as the generic sheet calls them.
#pragma once

#include "driverapi/mouse_info.h"
#include "mouse_pane/dirt_handler.h"
#include "platform/cf/preferences.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/workspace/launcher.h"
#include "sheets/sheet.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::mouse_pane {

inline constexpr char kAboutSheetLayout[] = "AboutSheet";
inline constexpr char kAuthorSheetLayout[] = "AuthorSheet";
inline constexpr char kDeviceSheetLayout[] = "DeviceSheet";
inline constexpr std::size_t kDeviceSheetSlots = 4;

// The picture of the device with that unique ID: the device bundle's "tiff" (else "png") resource named by
// its description's "DeviceIcon" without extension; none when either is missing.
std::optional<std::filesystem::path> device_icon_path(const DirtPlists& plists, uint32_t unique_id);

// A picture that sends its action when clicked (the about sheet's picture, which opens the credits). A
// class of its own, so that real windows draw it as the model does and pass its clicks to the model.
class TDClickablePicture final : public ui::ImageView {
public:
    using ui::ImageView::ImageView;
    [[nodiscard]] std::string_view class_name() const override { return "TDClickablePicture"; }
};

// The custom classes of the pane's sheet files ("TDClickablePicture", "TDTextViewWithLinks"), their
// pictures from `images`.
ui::LayoutClassTable sheet_layout_classes(std::function<ui::ImagePointer(std::string_view name)> images);

class ComCorvaneTDAuthorSheet final : public sheets::ComCorvaneTDSheet {
public:
    using ComCorvaneTDSheet::ComCorvaneTDSheet;
    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneTDAuthorSheet"; }
    void add_actions(ui::ActionTable& actions) override;
    void onOK();
};

// What the device sheet reads of the pane.
struct DeviceSheetServices {
    std::function<std::string(std::string_view key)> localize;
    // The driver's mouse record while the pane is connected; none otherwise or when the request fails.
    std::function<std::optional<driverapi::mouse_version_info>()> mouse_info;
    // The localised name of the device with that unique ID, when it has one.
    std::function<std::optional<std::string>(uint32_t unique_id)> device_name;
    // The device's picture (its description's "DeviceIcon" in the device bundle), when both exist.
    std::function<ui::ImagePointer(uint32_t unique_id)> device_icon;
};

class ComCorvaneTDDeviceSheet final : public sheets::ComCorvaneTDSheet {
public:
    ComCorvaneTDDeviceSheet(sheets::SheetHost& host, DeviceSheetServices services);
    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneTDDeviceSheet"; }
    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;

    // Fills the slots and runs as a sub-sheet of `parent`, which reports to `completion` when it ends.
    void runDeviceSheetAsSubsheetOf(sheets::ComCorvaneTDSheet& parent, sheets::SheetCompletion completion);
    void setDeviceIcon(ui::ImageView& icon, ui::TextField& name, uint32_t unique_id);
    void onOK();

    [[nodiscard]] ui::ImageView& deviceIcon(std::size_t slot) const { return *icons_.at(slot); }
    [[nodiscard]] ui::TextField& deviceName(std::size_t slot) const { return *names_.at(slot); }

private:
    DeviceSheetServices services_;
    std::array<std::shared_ptr<ui::ImageView>, kDeviceSheetSlots> icons_;
    std::array<std::shared_ptr<ui::TextField>, kDeviceSheetSlots> names_;
};

struct AboutSheetServices {
    // Null: the update button and the copyright link do nothing.
    cf::Preferences* preferences = nullptr;
    workspace::Launcher* launcher = nullptr;
    // The updater's application bundle.
    std::filesystem::path updater;
    std::string bundle_identifier;
    // Null: the picture and the devices button end the about sheet at once.
    std::shared_ptr<ComCorvaneTDAuthorSheet> author_sheet;
    std::shared_ptr<ComCorvaneTDDeviceSheet> device_sheet;
};

class ComCorvaneTDAboutSheet final : public sheets::ComCorvaneTDSheet {
public:
    ComCorvaneTDAboutSheet(sheets::SheetHost& host, AboutSheetServices services);
    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneTDAboutSheet"; }

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;
    void awake_from_nib() override;

    [[nodiscard]] bool canRunCLU() const;
    void setVersionString();
    void setupCopyrightText();
    void onOK();
    void onVersion();
    void onIcon();
    void onDevices();
    void onUpdate();
    void deviceOrAuthorSheetDidEnd(int32_t value, sheets::SheetObject object);

    [[nodiscard]] const std::shared_ptr<ui::Button>& version() const { return version_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& updateButton() const { return update_button_; }
    [[nodiscard]] const std::shared_ptr<ui::TextView>& copyrightView() const { return copyright_view_; }
    [[nodiscard]] const std::shared_ptr<ComCorvaneTDAuthorSheet>& authorSheet() const {
        return services_.author_sheet;
    }
    [[nodiscard]] const std::shared_ptr<ComCorvaneTDDeviceSheet>& deviceSheet() const {
        return services_.device_sheet;
    }

private:
    [[nodiscard]] sheets::SheetCompletion sub_sheet_completion();

    AboutSheetServices services_;
    std::shared_ptr<ui::Button> version_;
    std::shared_ptr<ui::TextView> copyright_view_;
    std::shared_ptr<ui::Button> update_button_;
    bool show_release_number_ = false;
};

} // namespace corvane::mouse_pane

// A device's layout: the view file the device bundle names for the device ("ButtonLayoutNib"), with a
// picture of the device, one response pop-up per button (`TDDeviceResponse`) and invisible markers
// (`TDDeviceCallout`) where the buttons are. The file's content holds up to two device views, "buttons"
// and "directlaunch" (the preset buttons). Loading sets every pop-up up for its button, builds its menu
// and draws the callout lines from the pop-up to its markers.
//
// View-file classes (custom classes of the view-file format):
//   TDDeviceButtonsView, TDDeviceDirectLaunchView  (View)  the device views; the first picture among
//       their subviews is the device's; the pop-ups and markers are direct subviews, so that their frames
//       share one space
//   TDDeviceResponse  (PopUpButton)  a button's pop-up, named by its field ("left", "right", "topleft",
//       "topright", "chord", "topchord", "wheel", "button_6" ... "button_16"; "preset1" ... "preset6");
//       BottomCallout, TopCallout, LeftCallout, RightCallout, Chord1Callout, Chord2Callout name markers
//   TDDeviceCallout  (View)  a marker; only its frame counts
//
// Errors: the view-file loader's, and kLayoutMissingOutlet (with "<file>: <pop-up>: <key> names no
// marker") when a pop-up names a marker the file does not have. Nothing is kept of a file that fails.
#pragma once

#include "mouse_pane/device_callout.h"
#include "mouse_pane/device_response.h"
#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/path.h"
#include "platform/ui/view.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::mouse_pane {

// The red callout lines behind the pop-ups.
class TDDeviceCalloutDisplayView final : public ui::View {
public:
    using ui::View::View;
    [[nodiscard]] std::string_view class_name() const override { return "TDDeviceCalloutDisplayView"; }
    [[nodiscard]] ui::Path& calloutLines() { return callout_lines_; }
    void draw(ui::DrawContext& context) override;

private:
    ui::Path callout_lines_;
};

class TDDeviceCallout final : public ui::View {
public:
    using ui::View::View;
    [[nodiscard]] std::string_view class_name() const override { return "TDDeviceCallout"; }
};

enum class DeviceViewKind { Buttons, DirectLaunch };

class TDDeviceView final : public ui::View {
public:
    explicit TDDeviceView(DeviceViewKind kind) : kind_(kind) {}
    [[nodiscard]] std::string_view class_name() const override {
        return kind_ == DeviceViewKind::Buttons ? "TDDeviceButtonsView" : "TDDeviceDirectLaunchView";
    }
    [[nodiscard]] DeviceViewKind kind() const { return kind_; }
    [[nodiscard]] ui::ImageView* deviceimage() const { return deviceimage_; }
    [[nodiscard]] TDDeviceCalloutDisplayView* calloutDisplay() const { return callout_display_.get(); }
    // The pop-ups in the order they were set up.
    [[nodiscard]] const std::vector<std::shared_ptr<TDDeviceResponse>>& popups() const { return popups_; }
    [[nodiscard]] TDDeviceResponse* popupForButton(uint8_t button) const;

    // Puts the callout display between the picture and the pop-ups and sets the pop-ups up.
    void awakeFromNib(const std::string& device_name, ui::NotificationCenter* notifications);
    // Stores the pop-up's button, builds its menu and adds its callout lines (nothing for a null pop-up).
    void setupResponseMenu(const std::shared_ptr<TDDeviceResponse>& popup, uint8_t button, uint8_t modifiers,
                           bool rebuild_on_reload, ui::NotificationCenter* notifications);

private:
    DeviceViewKind kind_;
    ui::ImageView* deviceimage_ = nullptr;
    std::shared_ptr<TDDeviceCalloutDisplayView> callout_display_;
    std::vector<std::shared_ptr<TDDeviceResponse>> popups_;
};

struct TDDeviceNib {
    ui::Layout layout;
    std::shared_ptr<TDDeviceView> buttons;      // null when the file has none
    std::shared_ptr<TDDeviceView> directlaunch; // null when the file has none
};

// Loads "<name>.layout" from the device bundle and sets its device views up.
base::Result<std::shared_ptr<TDDeviceNib>> load_device_nib(const cf::Bundle& device_bundle,
                                                           std::string_view name,
                                                           const ResponseEnvironment& environment,
                                                           const std::string& device_name,
                                                           ui::NotificationCenter* notifications);

} // namespace corvane::mouse_pane

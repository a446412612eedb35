// The response pop-up of one button (`TDDeviceResponse`): a pop-up button that knows its button and
// modifiers, whose menu the response kinds build and mark, and whose face always shows the label of the
// response the button has now (never the chosen item's title). The pop-up of a menu entry being edited
// in a pop-up-menu sheet carries button 255 and a link to that sheet (`MenuEntrySheet`).
//
// Callbacks: `onReload` runs on every reload notification the pop-up observes and when called directly;
// it rebuilds or re-marks the menu through the pane's response kinds. Single-threaded.
//
// Ownership: the pop-up borrows the response environment, which must outlive it; its menu items point
// back to it (their represented object) and to the kind that made them.
#pragma once

#include "mouse_pane/response.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/popup_button.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::mouse_pane {

// What the pop-up of a menu entry being edited needs of the pop-up-menu sheet it sits in.
class MenuEntrySheet {
public:
    virtual ~MenuEntrySheet() = default;
    // The entry being edited, or null.
    [[nodiscard]] virtual TDResponse::Pointer activeResponse() const = 0;
    virtual void setActiveResponse(TDResponse::Pointer response) = 0;
    // Shows the subview a kind edits its entries with; null hides the one shown.
    virtual void displaySubview(const ui::ViewPointer& subview) = 0;
};

// The markers a pop-up's callout lines start from.
enum class CalloutSide { Bottom, Chord1, Chord2, Left, Right, Top };
inline constexpr std::size_t kCalloutSides = 6;

class TDDeviceResponse : public ui::PopUpButton {
public:
    TDDeviceResponse(const ResponseEnvironment& environment, ui::Rect frame = {});
    ~TDDeviceResponse() override;

    [[nodiscard]] std::string_view class_name() const override { return "TDDeviceResponse"; }

    // Items enable only as told; the face shows the response title. Observes the reload notification
    // of `notifications` (none when null).
    void awakeFromNib(ui::NotificationCenter* notifications);

    [[nodiscard]] uint8_t buttonID() const { return button_id_; }
    void setButtonID(uint8_t button) { button_id_ = button; }
    [[nodiscard]] uint8_t buttonModifiers() const { return button_modifiers_; }
    void setButtonModifiers(uint8_t modifiers) { button_modifiers_ = modifiers; }
    [[nodiscard]] bool rebuildOnReload() const { return rebuild_on_reload_; }
    void setRebuildOnReload(bool rebuild) { rebuild_on_reload_ = rebuild; }
    [[nodiscard]] bool locked() const { return locked_; }
    // A locked pop-up is disabled.
    void setLocked(bool locked);
    [[nodiscard]] const std::string& responseTitle() const { return resp_title_; }
    // Also the tool tip.
    void setResponseTitle(std::string title);

    // The sheet a menu entry's pop-up belongs to (button 255), or null.
    [[nodiscard]] MenuEntrySheet* menuEntrySheet() const { return menu_entry_sheet_; }
    void setMenuEntrySheet(MenuEntrySheet* sheet) { menu_entry_sheet_ = sheet; }

    [[nodiscard]] const std::shared_ptr<ui::View>& callout(CalloutSide side) const {
        return callouts_[static_cast<std::size_t>(side)];
    }
    void setCallout(CalloutSide side, std::shared_ptr<ui::View> marker) {
        callouts_[static_cast<std::size_t>(side)] = std::move(marker);
    }

    // Rebuilds the menu when `rebuildOnReload`, else marks it again.
    void onReload();

    [[nodiscard]] const ResponseEnvironment& environment() const { return environment_; }

private:
    const ResponseEnvironment& environment_;
    uint8_t button_id_ = 0;
    uint8_t button_modifiers_ = 0;
    bool rebuild_on_reload_ = false;
    bool locked_ = false;
    std::string resp_title_;
    MenuEntrySheet* menu_entry_sheet_ = nullptr;
    std::array<std::shared_ptr<ui::View>, kCalloutSides> callouts_;
    ui::Observation reload_;
};

} // namespace corvane::mouse_pane

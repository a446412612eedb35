// The more-clicks subview (`TDMoreClicksSubview`): which mouse button clicks (primary, secondary, middle,
// button 4, button 5), the modifier keys held while it does, and whether it double-clicks, drags or
// both. The response is two actions (press, release) or four (press, release, press, release); a drag
// releases at the next press. The sheet is the common response sheet, without edit mode.
//
// A response of another kind opens as a plain primary click.
#pragma once

#include "mouse_pane/response_subview.h"
#include "platform/ui/button.h"
#include "platform/ui/popup_button.h"

#include <cstdint>
#include <memory>

namespace corvane::mouse_pane {

class TDMoreClicksSubview final : public TDSubview {
public:
    static constexpr std::string_view kClassName = "TDMoreClicksSubview";
    explicit TDMoreClicksSubview(ui::Rect frame = {}) : TDSubview(frame) {}
    [[nodiscard]] std::string_view class_name() const override { return kClassName; }

    // Outlets "buttonPopup" (items tagged 0 to 4), "command", "control", "dclick", "drag", "option",
    // "shift" (check boxes) and "label".
    base::Status connectOutlets(const ui::Layout& layout) override;

    [[nodiscard]] std::string generateLabel() const override;
    void updateControls() override;
    void updateWithResponse(TDResponse::Pointer response) override;
    void synchronizeResponse() override;
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return labelField().get(); }

    void onButton();
    void onShift() { onBox(shift_, shift_state_); }
    void onOption() { onBox(option_, option_state_); }
    void onControl() { onBox(control_, control_state_); }
    void onCommand() { onBox(command_, command_state_); }
    void onDclick() { onBox(dclick_, dclick_state_); }
    void onDrag() { onBox(drag_, drag_state_); }

    [[nodiscard]] int16_t popupValue() const { return popup_value_; }
    [[nodiscard]] bool shiftState() const { return shift_state_; }
    [[nodiscard]] bool optionState() const { return option_state_; }
    [[nodiscard]] bool controlState() const { return control_state_; }
    [[nodiscard]] bool commandState() const { return command_state_; }
    [[nodiscard]] bool dclickState() const { return dclick_state_; }
    [[nodiscard]] bool dragState() const { return drag_state_; }

private:
    void onBox(const std::shared_ptr<ui::Button>& box, bool& state);
    void reset_states();

    std::shared_ptr<ui::PopUpButton> button_popup_;
    std::shared_ptr<ui::Button> command_;
    std::shared_ptr<ui::Button> control_;
    std::shared_ptr<ui::Button> dclick_;
    std::shared_ptr<ui::Button> drag_;
    std::shared_ptr<ui::Button> option_;
    std::shared_ptr<ui::Button> shift_;
    int16_t popup_value_ = 0;
    bool command_state_ = false;
    bool control_state_ = false;
    bool dclick_state_ = false;
    bool drag_state_ = false;
    bool option_state_ = false;
    bool shift_state_ = false;
};

} // namespace corvane::mouse_pane

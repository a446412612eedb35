// Controls: views with an enabled flag, a font, an alignment and an action. A control sends its action
// only when the user works it (a click, a key, a choice delivered by the window or by a gesture helper)
// or when asked to with `perform_click` / `send_action`; setting its value never sends anything.
#pragma once

#include "platform/ui/events.h"
#include "platform/ui/font.h"
#include "platform/ui/text_layout.h"
#include "platform/ui/view.h"

#include <string>
#include <string_view>

namespace corvane::ui {

// The platform's control states.
enum class ControlState : int { Mixed = -1, Off = 0, On = 1 };

std::string_view to_string(ControlState state);

class Control : public View {
public:
    using View::View;

    [[nodiscard]] std::string_view class_name() const override { return "Control"; }

    [[nodiscard]] bool is_enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    [[nodiscard]] const Font& font() const { return font_; }
    void set_font(const Font& font);
    [[nodiscard]] TextAlignment alignment() const { return alignment_; }
    void set_alignment(TextAlignment alignment);

    [[nodiscard]] const ActionBinding& action() const { return action_; }
    void set_action(Action function, std::string name = {});
    void set_action_name(std::string name) { action_.name = std::move(name); }
    // Calls the action with this control as sender; false when there is none.
    bool send_action();
    // What a click does, then the action; nothing when disabled. Answers whether it acted.
    virtual bool perform_click();

    // The control's value in the platform's forms. The base keeps a string.
    [[nodiscard]] virtual std::string string_value() const { return value_; }
    virtual void set_string_value(std::string value);
    [[nodiscard]] virtual int64_t int_value() const;
    [[nodiscard]] virtual double double_value() const;
    virtual void set_int_value(int64_t value) { set_string_value(std::to_string(value)); }
    virtual void set_double_value(double value);

    [[nodiscard]] bool can_become_key_view() const override;
    void mouse_down(const MouseEvent& event) override;

protected:
    // Whether the window gives the focus to every control (the platform's full keyboard access).
    [[nodiscard]] bool full_keyboard_access() const;

private:
    bool enabled_ = true;
    Font font_;
    TextAlignment alignment_ = TextAlignment::Natural;
    ActionBinding action_;
    std::string value_;
};

} // namespace corvane::ui

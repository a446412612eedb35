// What the user does, as the views receive it: key presses, mouse clicks, and actions.
//
// An action is what a control or menu item sends when the user works it (the platform's target and
// action): a function that receives the sender. Actions are named so that layout files can name them
// ("onOK:"); an ActionTable maps those names to functions.
#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace corvane::ui {

enum class Key {
    Character, // `KeyEvent::character` holds it
    Return,
    Enter,
    Escape,
    Tab,
    BackTab,
    Backspace,
    ForwardDelete,
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    Home,
    End,
    PageUp,
    PageDown,
};

enum class Modifiers : uint32_t { None = 0, Shift = 1, Control = 2, Option = 4, Command = 8 };

constexpr Modifiers operator|(Modifiers left, Modifiers right) {
    return static_cast<Modifiers>(static_cast<uint32_t>(left) | static_cast<uint32_t>(right));
}
constexpr bool has(Modifiers set, Modifiers wanted) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(wanted)) != 0;
}

struct KeyEvent {
    Key key = Key::Character;
    char32_t character = 0;
    Modifiers modifiers = Modifiers::None;

    static KeyEvent of(Key key, Modifiers modifiers = Modifiers::None) { return {key, 0, modifiers}; }
    static KeyEvent typed(char32_t character, Modifiers modifiers = Modifiers::None) {
        return {Key::Character, character, modifiers};
    }
};

struct MouseEvent {
    Point location; // in the window's coordinates
    int click_count = 1;
    Modifiers modifiers = Modifiers::None;
};

// Whatever sends actions: views (controls) and menu items.
class ActionSender {
public:
    virtual ~ActionSender() = default;
};

using Action = std::function<void(ActionSender& sender)>;
using ActionTable = std::map<std::string, Action, std::less<>>;

// A control's or menu item's action with the name a layout file gave it.
struct ActionBinding {
    std::string name;
    Action function;

    [[nodiscard]] bool is_set() const { return static_cast<bool>(function); }
};

// The sender as a particular class, or null (the platform's `[sender isKindOfClass:]`).
template <typename T>
T* sender_as(ActionSender& sender) {
    return dynamic_cast<T*>(&sender);
}

} // namespace corvane::ui

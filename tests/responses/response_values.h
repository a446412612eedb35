// Short forms for the property-list values the response tests are written in, the response dictionaries
// both response tests share, and the round-trip cases.
#pragma once

#include "platform/cf/value.h"
#include "value_printer.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace corvane::responses::test {

using cf::Value;

inline Value str(std::string text) {
    return Value::string(std::move(text));
}

inline Value boolean(bool value) {
    return Value::boolean(value);
}

inline Value bytes(std::vector<uint8_t> data) {
    return Value::data(std::move(data));
}

// Items are pushed onto a new array in list order; arr({}) gives an empty array, which is not the
// same as a null Value.
inline Value arr(std::initializer_list<Value> items) {
    Value array = Value::array();
    for (const Value& item : items)
        array.as_array()->push_back(item);
    return array;
}

// Builds a dictionary from key/value pairs; dict({}) is the empty dictionary that the "equal to
// the defaults" case expects back.
inline Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value dictionary = Value::dictionary();
    for (const auto& [key, value] : entries)
        dictionary.as_dictionary()->set(key, value);
    return dictionary;
}

// A response dictionary of all three keys.
inline Value response(std::string label, std::string flags, const char* kind, Value value) {
    // For example, response("Down", "None", "StandardResponse", str("ScrollDown")) gives
    // {ButtonLabel: "Down", ResponseFlags: "None", Response: {StandardResponse: "ScrollDown"}}.
    return dict({{"ButtonLabel", str(std::move(label))},
                 {"ResponseFlags", str(std::move(flags))},
                 {"Response", dict({{kind, std::move(value)}})}});
}

// One response sent to the driver and read back: what is read back is `expected`, which is the
// original less what the defaults elide and what the blocks cannot tell apart.
struct RoundTripCase {
    // Shown in SCOPED_TRACE output so that a failure names its case.
    const char* name;
    // button_id and mods key the response in the driver; the driver test maps each (button_id,
    // mods) pair to one case, so no two cases may share both.
    uint8_t button_id;
    uint8_t mods;
    Value original;
    // Passed both when building and when reading back; an empty Value means the button has no
    // defaults.
    Value defaults;
    // What is read back. For example, flags "Default" come back as "None", and a MoreClicks with
    // nothing set comes back as the plain Click standard response.
    Value expected;
};

// Every kind; each case on its own button and modifiers, so that none overwrites another in a driver.
inline std::vector<RoundTripCase> round_trip_cases() {
    // Used by the "menu" case below; each item is itself a full response dictionary.
    const Value menu_items = arr({response("One", "None", "StandardResponse", str("RightClick")),
                                  response("Web", "None", "LaunchURL", str("http://example.org/?q=1")),
                                  response("Copy", "None", "Keystrokes", arr({str("Cmd+C")}))});
    // Items of the preset menu; each carries "Global" flags and its own kind.
    const Value preset_items = arr({response("Paste", "Global", "PasteText", str("line one\nline two")),
                                    response("Open", "Global", "LaunchFile", bytes({0, 1, 2, 3}))});
    const Value more_clicks = dict({{"Modifiers", str("Shift")},
                                    {"ClickID", str("RightClick")},
                                    {"Double", boolean(true)},
                                    {"Drag", boolean(true)}});
    const Value button5 = dict({{"Modifiers", str("Cmd+Option")},
                                {"ClickID", str("Button5Click")},
                                {"Double", boolean(false)},
                                {"Drag", boolean(false)}});
    // Defaults for button 0: a response that matches them fully reads back as an empty dictionary,
    // and one that matches only in label and flags keeps just its Response.
    const Value drag_defaults = response("Grab", "None", "StandardResponse", str("Click"));
    // Where expected differs from original, the case shows what the round trip loses: "Default"
    // flags come back as "None", an empty MoreClicks as the Click standard response, an empty
    // keystroke list as DoNothing, and keystrokes in a fixed case and modifier order (cmd+shift+z
    // becomes Shift+Cmd+Z).
    return {
        {"standard",
         1,
         0x00,
         response("Down", "Default", "StandardResponse", str("ScrollDown")),
         {},
         response("Down", "None", "StandardResponse", str("ScrollDown"))},
        {"standard with defaults", 0, 0x02, dict({{"Response", dict({{"StandardResponse", str("Drag")}})}}),
         drag_defaults, dict({{"Response", dict({{"StandardResponse", str("Drag")}})}})},
        {"equal to the defaults", 0, 0x04, drag_defaults, drag_defaults, dict({})},
        {"more clicks",
         2,
         0x04,
         response("Right twice", "None", "MoreClicks", more_clicks),
         {},
         response("Right twice", "None", "MoreClicks", more_clicks)},
        {"more clicks on button 5",
         3,
         0x00,
         response("Fifth", "None", "MoreClicks", button5),
         {},
         response("Fifth", "None", "MoreClicks", button5)},
        {"more clicks with nothing set",
         4,
         0x00,
         response("Plain", "None", "MoreClicks", dict({})),
         {},
         response("Plain", "None", "StandardResponse", str("Click"))},
        {"keystrokes",
         5,
         0x01,
         response("Undo", "None", "Keystrokes",
                  arr({str("cmd+shift+z"), str("Shift+Num +"), str("Option+Page Down"), str("\\")})),
         {},
         response("Undo", "None", "Keystrokes",
                  arr({str("Shift+Cmd+Z"), str("Shift+Num +"), str("Option+Page Down"), str("\\")}))},
        {"no keystrokes",
         6,
         0x00,
         response("Idle", "None", "Keystrokes", arr({})),
         {},
         response("Idle", "None", "StandardResponse", str("DoNothing"))},
        {"launch URL",
         18,
         0x00,
         response("Caf\xC3\xA9", "Global", "LaunchURL", str("http://caf\xC3\xA9.example/")),
         {},
         response("Caf\xC3\xA9", "Global", "LaunchURL", str("http://caf\xC3\xA9.example/"))},
        {"empty URL",
         7,
         0x08,
         response("Nowhere", "None", "LaunchURL", str("")),
         {},
         response("Nowhere", "None", "LaunchURL", str(""))},
        {"launch file",
         8,
         0x00,
         response("Alias", "None", "LaunchFile", bytes({'a', 'l', 0, 0xFF, 9})),
         {},
         response("Alias", "None", "LaunchFile", bytes({'a', 'l', 0, 0xFF, 9}))},
        {"paste text",
         9,
         0x10,
         response("Greeting", "None", "PasteText",
                  str("Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x80\xA6")),
         {},
         response("Greeting", "None", "PasteText",
                  str("Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x80\xA6"))},
        {"menu",
         10,
         0x00,
         response("Tools", "None", "MenuResponse", menu_items),
         {},
         response("Tools", "None", "MenuResponse", menu_items)},
        // A preset button's menu carries no label and the flags that follow from the button.
        {"preset menu",
         19,
         0x00,
         response("", "IsPreset", "MenuResponse", preset_items),
         {},
         response("", "IsPreset", "MenuResponse", preset_items)},
    };
}

} // namespace corvane::responses::test

/*
 * Carries out the kbd-* control commands: each reads its words, finds the keyboard by registry ID
 * through the Simulation, acts on the Simulation or on that KeyboardDriver, and returns a
 * CommandResult. Problems with the words give usage results naming the command, refusals from the
 * Simulation give failed results with the error's context, and success gives done with a line
 * saying what happened.
 */
#include "simdrivers/keyboard_commands.h"

#include "simdrivers/command_words.h"

#include <limits>
#include <optional>

namespace corvane::simdrivers {
namespace {

namespace kbd = driverapi::keyboard;
using namespace command_words;

// The short names of the keyboard classes, in kServiceClasses' order.
constexpr std::string_view kClassNames[] = {"keyboard", "trackdeck-nub", "base", "old-base"};
// Keeps the names table and the API's class list the same length, so an index from parse_class is
// valid in both.
static_assert(std::size(kClassNames) == kbd::kServiceClasses.size());

std::optional<std::size_t> parse_class(std::string_view text) {
    for (std::size_t index = 0; index < kbd::kServiceClasses.size(); ++index) {
        // Either the short name or the class's full name is accepted; the result is the class
        // index. Example: "base" gives 2.
        if (text == kClassNames[index] || text == kbd::kServiceClasses[index].name)
            return index;
    }
    return std::nullopt;
}

std::optional<uint8_t> parse_key(std::string_view text) {
    // A programmable key's tag is tried first, then a number of at most 255.
    for (const kbd::ProgrammableKey& key : kbd::kProgrammableKeys) {
        if (text == key.tag)
            return key.code;
    }
    auto code = parse_bounded(text, 0xFF);
    if (!code)
        return std::nullopt;
    return static_cast<uint8_t>(*code);
}

// The keyboard named by `word`, or the refusal.
struct FoundKeyboard {
    KeyboardDriver* keyboard = nullptr;
    uint64_t service = 0;
    std::optional<CommandResult> refusal;
};

FoundKeyboard find_keyboard(Simulation& simulation, const std::string& name, const std::string& word) {
    FoundKeyboard found;
    // A word that does not parse is a usage refusal; a parsed ID with no keyboard behind it is a
    // failed one, with service still set.
    auto service = parse_unsigned(word);
    if (!service) {
        found.refusal = usage(name, "\"" + word + "\" is not a service's registry ID");
        return found;
    }
    found.service = *service;
    found.keyboard = simulation.keyboard(*service);
    if (found.keyboard == nullptr)
        found.refusal = failed("no keyboard is service " + hex(*service));
    return found;
}

// An attach option: its name, its largest value, and where it goes.
struct AttachOption {
    std::string_view name;
    // Bounds the parsed value, so the cast in apply never loses bits.
    uint64_t maximum;
    void (*apply)(KeyboardDescription& description, uint64_t value);
};

constexpr AttachOption kAttachOptions[] = {
    {"--type", 0xFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.keybd_type = static_cast<uint8_t>(value);
     }},
    {"--interface", 0xFFFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.interface_version = static_cast<uint16_t>(value);
     }},
    {"--driver-version", 0xFFFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.driver_version = static_cast<uint16_t>(value);
     }},
    {"--driver-beta", 0xFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.driver_beta_version = static_cast<uint8_t>(value);
     }},
    {"--hardware-version", 0xFFFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.hardware_version = static_cast<uint16_t>(value);
     }},
    {"--hardware-beta", 0xFF,
     [](KeyboardDescription& description, uint64_t value) {
         description.hardware_beta_version = static_cast<uint8_t>(value);
     }},
    {"--flags", UINT32_MAX,
     [](KeyboardDescription& description, uint64_t value) {
         description.flags = static_cast<uint32_t>(value);
     }},
    {"--understands", UINT32_MAX,
     [](KeyboardDescription& description, uint64_t value) {
         description.understood_agent_flags = static_cast<uint32_t>(value);
     }},
    {"--battery", UINT32_MAX,
     [](KeyboardDescription& description, uint64_t value) {
         description.battery = static_cast<uint32_t>(value);
     }},
};

} // namespace

CommandResult run_kbd_attach(const CommandContext& context) {
    const auto& words = context.words;
    const std::string name = "kbd-attach";
    // words[1] is the class and words[2] the ID; missing words give the same refusal as bad ones.
    auto class_index = words.size() >= 2 ? parse_class(words[1]) : std::nullopt;
    if (!class_index)
        return usage(name, "kbd-attach needs a keyboard class: keyboard, trackdeck-nub, base or old-base");
    auto keyboard_id = words.size() >= 3 ? parse_bounded(words[2], UINT32_MAX) : std::nullopt;
    if (!keyboard_id)
        return usage(name, "kbd-attach needs a 32-bit keyboard ID");
    KeyboardDescription description;
    description.class_index = *class_index;
    description.keyboard_id = static_cast<uint32_t>(*keyboard_id);
    // Options follow in name-value pairs from words[3]. Example: "kbd-attach base 7 --type 3
    // --battery 1" sets class 2, ID 7, type 3 and battery 1; an option given twice keeps its last
    // value, and a name with no value after it is refused.
    for (std::size_t next = 3; next < words.size(); next += 2) {
        const AttachOption* option = nullptr;
        for (const AttachOption& candidate : kAttachOptions) {
            if (words[next] == candidate.name)
                option = &candidate;
        }
        if (option == nullptr)
            return usage(name, "unknown option " + words[next]);
        // Each value is bounded by its own option's maximum, e.g. --type by 0xFF.
        auto value = next + 1 < words.size() ? parse_bounded(words[next + 1], option->maximum) : std::nullopt;
        if (!value)
            return usage(name, words[next] + " takes 0 to " + hex(option->maximum));
        option->apply(description, *value);
    }
    // Fields no option set keep KeyboardDescription's defaults.
    auto published = context.simulation.publish_keyboard(description);
    if (!published.ok())
        return failed(published.error().context());
    return done("published keyboard service " + hex(published->registry_id) + " (" + published->class_name +
                ", keyboard ID " + std::to_string(description.keyboard_id) + ", type " +
                std::to_string(description.keybd_type) + ")");
}

CommandResult run_kbd_detach(const CommandContext& context) {
    const auto& words = context.words;
    if (words.size() != 2)
        return usage("kbd-detach", "kbd-detach takes a keyboard service's registry ID");
    FoundKeyboard found = find_keyboard(context.simulation, "kbd-detach", words[1]);
    if (found.refusal)
        return *found.refusal;
    auto terminated = context.simulation.terminate_keyboard(found.service);
    if (!terminated.ok())
        return failed(terminated.error().context());
    return done("terminated keyboard service " + hex(found.service));
}

CommandResult run_kbd_press(const CommandContext& context) {
    const auto& words = context.words;
    const std::string name = "kbd-press";
    // Words: command, service, key and an optional down or up; without the last, the key goes down
    // and up.
    auto key = words.size() >= 3 ? parse_key(words[2]) : std::nullopt;
    KeyStroke stroke = KeyStroke::DownAndUp;
    if (words.size() == 4 && words[3] == "down")
        stroke = KeyStroke::Down;
    else if (words.size() == 4 && words[3] == "up")
        stroke = KeyStroke::Up;
    else if (words.size() != 3)
        key.reset();
    if (!key)
        return usage(name,
                     "kbd-press takes a keyboard service, a key (a code of 0 to 255, or PF1, PF2, Search, "
                     "PBPF1, PBPF2 or Scroll) and optionally down or up");
    // The key is checked before the service, so a bad key is reported even when the service is
    // also wrong; words[1] exists because a key needs at least three words.
    FoundKeyboard found = find_keyboard(context.simulation, name, words[1]);
    if (found.refusal)
        return *found.refusal;
    // The press returns lines, joined into the reply text.
    return done(joined(found.keyboard->press(*key, stroke)));
}

CommandResult run_kbd_flock(const CommandContext& context) {
    const auto& words = context.words;
    if (words.size() != 2)
        return usage("kbd-flock", "kbd-flock takes a keyboard service's registry ID");
    FoundKeyboard found = find_keyboard(context.simulation, "kbd-flock", words[1]);
    if (found.refusal)
        return *found.refusal;
    // toggle_flock returns the new state; the reply names the message posted for it.
    const bool on = found.keyboard->toggle_flock();
    return done(std::string("F-Lock is now ") + (on ? "on" : "off") + "; posted " +
                hex(on ? kbd::kMessageFLockOn : kbd::kMessageFLockOff));
}

CommandResult run_kbd_battery(const CommandContext& context) {
    const auto& words = context.words;
    const std::string name = "kbd-battery";
    // Outer optional: whether the word parsed; inner: the battery state, empty for none. "low"
    // stands for 0 and "ok" for 1, so "kbd-battery 0x1001 ok" sets state 1.
    std::optional<std::optional<uint32_t>> state;
    if (words.size() == 3) {
        if (words[2] == "none")
            state.emplace(std::nullopt);
        else if (words[2] == "low")
            state.emplace(0);
        else if (words[2] == "ok")
            state.emplace(1);
        else if (auto value = parse_bounded(words[2], UINT32_MAX))
            state.emplace(static_cast<uint32_t>(*value));
    }
    if (!state)
        return usage(name,
                     "kbd-battery takes a keyboard service and none, low, ok or a 32-bit battery state");
    FoundKeyboard found = find_keyboard(context.simulation, name, words[1]);
    if (found.refusal)
        return *found.refusal;
    found.keyboard->set_battery(*state);
    if (!*state)
        return done("keyboard service " + hex(found.service) + " reports no battery");
    return done("keyboard service " + hex(found.service) + " reports a battery in state " +
                std::to_string(**state) + (**state == 0 ? " (low)" : ""));
}

CommandResult run_kbd_message(const CommandContext& context) {
    const auto& words = context.words;
    const std::string name = "kbd-message";
    auto word = words.size() == 3 || words.size() == 4 ? parse_bounded(words[2], UINT32_MAX) : std::nullopt;
    // Without a fourth word the argument is 0; with one it must parse, or the usage refusal
    // follows.
    auto argument = words.size() == 4 ? parse_unsigned(words[3]) : std::optional<uint64_t>(0);
    if (!word || !argument)
        return usage(name,
                     "kbd-message takes a keyboard service, a 32-bit message word and an optional argument");
    FoundKeyboard found = find_keyboard(context.simulation, name, words[1]);
    if (found.refusal)
        return *found.refusal;
    auto posted =
        context.simulation.post_keyboard_message(found.service, static_cast<uint32_t>(*word), *argument);
    if (!posted.ok())
        return failed(posted.error().context());
    // The reply gives the word in hex and the argument in decimal.
    return done("posted message " + hex(*word) + " (argument " + std::to_string(*argument) + ") on service " +
                hex(found.service));
}

CommandResult run_kbd_dump(const CommandContext& context) {
    const auto& words = context.words;
    if (words.size() > 2)
        return usage("kbd-dump", "kbd-dump takes at most a keyboard service's registry ID");
    // Without an ID every attached keyboard is dumped; with one, only that keyboard, or the
    // refusal if it is not one.
    std::vector<uint64_t> services = context.simulation.keyboards();
    if (words.size() == 2) {
        FoundKeyboard found = find_keyboard(context.simulation, "kbd-dump", words[1]);
        if (found.refusal)
            return *found.refusal;
        services = {found.service};
    }
    if (services.empty())
        return done("no keyboards are attached");
    std::vector<std::string> lines;
    for (uint64_t service : services) {
        std::vector<std::string> keyboard_lines;
        context.simulation.keyboard(service)->describe(keyboard_lines);
        // "keyboard: ..." becomes "keyboard 0x1001: ...", so the lines of several keyboards stay apart.
        for (std::string& line : keyboard_lines)
            lines.push_back("keyboard " + hex(service) + line.substr(std::string_view("keyboard").size()));
    }
    return done(joined(lines));
}

} // namespace corvane::simdrivers

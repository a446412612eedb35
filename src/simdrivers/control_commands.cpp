/*
 * Carries out one corvane-simctl command by name: run_command requires the name in both the
 * protocol's command table and the local handler table, then calls the handler with a
 * CommandContext holding the simulation, the words and the host-line callback. Every handler
 * parses all of its words with the command_words helpers and refuses with usage before it touches
 * the simulation. Handlers for the mouse driver check that a driver is published only after
 * parsing, so bad words get a usage answer even when there is no driver. Fault commands only arm
 * state in simulation.faults(), and other handlers call the mouse driver's state or the
 * simulation. After any handler returns, run_command delivers the messages the drivers posted.
 */
#include "simdrivers/control_commands.h"

#include "driverapi/response_block.h"
#include "simdrivers/command_words.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/keyboard_commands.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace corvane::simdrivers {
namespace {

using namespace command_words;

// notify adds its event code to this base, so "notify 5" posts kDriverMessageBase + 5.
constexpr uint32_t kDriverMessageBase = mouse::kMessageBase;
// Largest code notify accepts; run_notify checks it before adding, so the sum stays inside the
// driver's message range.
constexpr uint32_t kMaxEventCode = mouse::kMaxMessageCode;
// Upper bound for --call, so the armed countdown always fits the uint32_t it is cast to.
constexpr uint32_t kMaxCallNumber = 1000000;

// words[1] picks the fault point. selector and kbd-method take their number in words[2] and
// options from index 3; the others take options from index 2. For example, "fail selector 7 --call
// 3 --code kIOReturnNoMemory" arms selector 7 to fail on its third call from now with that code
// and output 0.
CommandResult run_fail(Simulation& simulation, const std::vector<std::string>& words) {
    if (words.size() < 2)
        return usage("fail", "fail needs what to fail");
    FaultPoint point;
    uint32_t selector = 0;
    std::size_t next = 2;
    const std::string& what = words[1];
    if (what == "selector" || what == "kbd-method") {
        // A missing number and one above 32 bits are both refused, so the cast below never
        // truncates.
        auto number = words.size() > 2 ? parse_unsigned(words[2]) : std::nullopt;
        if (!number || *number > std::numeric_limits<uint32_t>::max())
            return usage("fail", "fail " + what + " needs a " + (what == "selector" ? "selector" : "method") +
                                     " number");
        point = what == "selector" ? FaultPoint::Selector : FaultPoint::KeyboardMethod;
        selector = static_cast<uint32_t>(*number);
        // Options start after the selector or method number.
        next = 3;
    } else if (what == "map") {
        point = FaultPoint::Map;
    } else if (what == "unmap") {
        point = FaultPoint::Unmap;
    } else if (what == "open") {
        point = FaultPoint::Open;
    } else if (what == "match") {
        point = FaultPoint::Match;
    } else {
        return usage("fail", "cannot fail \"" + what + "\"");
    }

    // Only a selector or keyboard-method fault can carry a return value, so --output is accepted
    // only for them and reported as an unknown option otherwise.
    const bool has_output = point == FaultPoint::Selector || point == FaultPoint::KeyboardMethod;
    uint32_t call = 1;
    iokit::IOReturn code = iokit::kIOReturnError;
    uint64_t output = 0;
    // Left empty unless --service or --setting is given; both are accepted only for kbd-method.
    FaultScope scope;
    // Options come in name/value pairs. A repeated option overwrites the earlier value, so the
    // last one wins.
    for (; next < words.size(); next += 2) {
        const std::string& option = words[next];
        if (next + 1 >= words.size())
            return usage("fail", option + " needs a value");
        const std::string& value = words[next + 1];
        if (option == "--call") {
            auto number = parse_unsigned(value);
            // 1 means the very next call; 0 is refused because it would name no call.
            if (!number || *number < 1 || *number > kMaxCallNumber)
                return usage("fail", "--call takes 1 to " + std::to_string(kMaxCallNumber));
            call = static_cast<uint32_t>(*number);
        } else if (option == "--code") {
            auto parsed = parse_code(value);
            if (!parsed)
                return usage("fail", "--code takes a failure code, such as 0xe00002bc or kIOReturnNoMemory");
            code = *parsed;
        } else if (option == "--output" && has_output) {
            auto parsed = parse_output(value);
            if (!parsed)
                return usage("fail", "--output takes a number");
            output = *parsed;
        } else if (option == "--service" && point == FaultPoint::KeyboardMethod) {
            auto parsed = parse_unsigned(value);
            if (!parsed)
                return usage("fail", "--service takes a service's registry ID");
            scope.service = *parsed;
        } else if (option == "--setting" && point == FaultPoint::KeyboardMethod) {
            // Bounded to 32 bits, so the cast to the setting field is exact.
            auto parsed = parse_bounded(value, std::numeric_limits<uint32_t>::max());
            if (!parsed)
                return usage("fail", "--setting takes a 32-bit setting selector");
            scope.setting = static_cast<uint32_t>(*parsed);
        } else {
            return usage("fail", "unknown option " + option);
        }
    }
    // The fault is armed only after every word has parsed, so a refusal above leaves the armed
    // faults unchanged.
    simulation.faults().fail_call(point, selector, call, code, output, scope);
    // The answer names the point, its number and any scope. The map, unmap, open and match points
    // keep the word they were given.
    std::string label = what;
    if (point == FaultPoint::Selector)
        label = "selector " + std::to_string(selector);
    else if (point == FaultPoint::KeyboardMethod)
        label = "keyboard method " + std::to_string(selector);
    if (scope.service)
        label += " on service " + hex(*scope.service);
    if (scope.setting)
        label += " for setting " + hex(*scope.setting);
    // The code is shown as 32-bit hex and the output as signed, so "--output -1", stored by
    // parse_output as the all-ones 64-bit pattern, is shown back as -1.
    return done("armed: " + label + " fails on call " + std::to_string(call) + " from now with " +
                hex(static_cast<uint32_t>(code)) + ", output " +
                std::to_string(static_cast<int64_t>(output)));
}

// Takes exactly one word, a byte count between kMinimumReplyBlock and kMaxAreaSize. It arms a
// single forced length for the next reply block.
CommandResult run_reply_length(Simulation& simulation, const std::vector<std::string>& words) {
    auto bytes = words.size() == 2 ? parse_unsigned(words[1]) : std::nullopt;
    if (!bytes || *bytes < kMinimumReplyBlock || *bytes > kMaxAreaSize)
        return usage("reply-length", "reply-length takes " + std::to_string(kMinimumReplyBlock) + " to " +
                                         std::to_string(kMaxAreaSize) + " bytes");
    simulation.faults().force_reply_length(static_cast<uint32_t>(*bytes));
    return done("armed: the next reply block is " + std::to_string(*bytes) + " bytes long");
}

// Accepts exactly one word, checksum or length; anything else, including extra words, gets the
// usage.
CommandResult run_corrupt(Simulation& simulation, const std::vector<std::string>& words) {
    if (words.size() == 2 && words[1] == "checksum") {
        simulation.faults().corrupt_next_reply(ReplyCorruption::Checksum);
        return done("armed: the next reply block gets a wrong checksum");
    }
    if (words.size() == 2 && words[1] == "length") {
        simulation.faults().corrupt_next_reply(ReplyCorruption::Length);
        return done("armed: the next reply block gets a length word past the reply area");
    }
    return usage("corrupt", "corrupt takes checksum or length");
}

// Shared by notify and message. Their callers have already parsed words[1] into message_type and
// allowed only two or three words, so the optional words[2] is the 64-bit argument, which defaults
// to 0. The answer names the mouse service's registry ID, read after the post succeeded.
CommandResult post(Simulation& simulation, const std::string& name, uint32_t message_type,
                   const std::vector<std::string>& words) {
    uint64_t argument = 0;
    if (words.size() == 3) {
        auto parsed = parse_unsigned(words[2]);
        if (!parsed)
            return usage(name, "the argument must be a number");
        argument = *parsed;
    }
    auto posted = simulation.post_mouse_message(message_type, argument);
    if (!posted.ok())
        return failed(posted.error().context());
    return done("posted message " + hex(message_type) + " (argument " + std::to_string(argument) +
                ") on service " + hex(simulation.mouse_service()->registry_id));
}

// Joins the pieces into one byte string, two hex digits per byte: {"0a0b", "ff"} gives 0x0a 0x0b
// 0xff. An empty or odd-length piece refuses the whole payload, and no pieces at all gives an
// empty payload.
std::optional<std::vector<uint8_t>> parse_hex(const std::vector<std::string>& pieces) {
    std::vector<uint8_t> bytes;
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t at = 0; at < piece.size(); at += 2) {
            uint8_t byte = 0;
            auto [end, error] = std::from_chars(piece.data() + at, piece.data() + at + 2, byte, 16);
            // from_chars stops at the first non-digit, so "0g" ends after one character; the end
            // check refuses it instead of taking 0x0.
            if (error != std::errc() || end != piece.data() + at + 2)
                return std::nullopt;
            bytes.push_back(byte);
        }
    }
    return bytes;
}

CommandResult no_mouse_driver() {
    return failed("no mouse driver is published");
}

// Serves both attach and detach, told apart by the command name. Both take a 32-bit unique ID.
// Only attach takes optional capability bits in words[2], which default to 0. The word count is
// checked after parsing, so "detach 5 6" is refused by the size limit of 2.
CommandResult run_attach_or_detach(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    const bool attach = name == "attach";
    auto unique_id = words.size() >= 2 ? parse_bounded(words[1], UINT32_MAX) : std::nullopt;
    auto capabilities =
        attach && words.size() == 3 ? parse_bounded(words[2], UINT32_MAX) : std::optional<uint64_t>(0);
    if (!unique_id || !capabilities || words.size() > (attach ? 3u : 2u))
        return usage(name, attach ? "attach takes a 32-bit unique ID and optional 32-bit capability bits"
                                  : "detach takes a 32-bit unique ID");
    if (driver == nullptr)
        return no_mouse_driver();
    auto& state = driver->state();
    auto changed =
        attach ? state.attach_mouse(static_cast<uint32_t>(*unique_id), static_cast<uint32_t>(*capabilities))
               : state.detach_mouse(static_cast<uint32_t>(*unique_id));
    if (!changed.ok())
        return failed(changed.error().context());
    return done(std::string(attach ? "attached" : "detached") + " mouse " + std::to_string(*unique_id) +
                (attach ? " (capabilities " + hex(*capabilities) + ")" : std::string()));
}

// version and stage share one handler. The bound, 0xFFFF or 0xFF, matches the width each value is
// cast to, so the stored value is never truncated.
CommandResult run_version_or_stage(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    const bool version = name == "version";
    auto value = words.size() == 2 ? parse_bounded(words[1], version ? 0xFFFF : 0xFF) : std::nullopt;
    if (!value)
        return usage(name, version ? "version takes 0 to 0xFFFF" : "stage takes 0 to 0xFF");
    if (driver == nullptr)
        return no_mouse_driver();
    if (version)
        driver->state().set_version(static_cast<uint16_t>(*value));
    else
        driver->state().set_stage(static_cast<uint8_t>(*value));
    return done("the mouse information reports " + name + " " + hex(*value));
}

CommandResult run_press(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    std::optional<uint64_t> button;
    // A key name such as LeftButton is tried first. Any other word must be a button number from 0
    // to kButtonCount - 1.
    if (words.size() >= 2) {
        if (auto by_key = driverapi::button_id_for_key(words[1]))
            button = *by_key;
        else
            button = parse_bounded(words[1], driverapi::kButtonCount - 1);
    }
    // Modifier bits default to 0 when no third word is given and are bounded to one byte.
    auto mods = words.size() == 3 ? parse_bounded(words[2], 0xFF) : std::optional<uint64_t>(0);
    if (!button || !mods || words.size() > 3)
        return usage(name,
                     "press takes a button (0 to 23, or its key) and optional modifier bits (0 to 0xFF)");
    if (driver == nullptr)
        return no_mouse_driver();
    auto performed = driver->state().press(static_cast<uint8_t>(*button), static_cast<uint8_t>(*mods));
    if (!performed.ok())
        return failed(performed.error().context());
    // The driver reports what it performed as lines, which become the answer.
    return done(joined(*performed));
}

CommandResult run_choose(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    // Bounded to 0x7FFF and refused at 0, so the item is 1 to 32767 and fits the int16_t it is
    // cast to.
    auto item = words.size() == 2 ? parse_bounded(words[1], 0x7FFF) : std::nullopt;
    if (!item || *item == 0)
        return usage(name, "choose takes an item number of 1 to 32767");
    if (driver == nullptr)
        return no_mouse_driver();
    auto performed = driver->state().choose_menu_item(static_cast<int16_t>(*item));
    if (!performed.ok())
        return failed(performed.error().context());
    return done(joined(*performed));
}

CommandResult run_queue(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    // 0 (refused below) when the type is missing or out of range.
    const auto type =
        static_cast<int16_t>(words.size() >= 2 ? parse_bounded(words[1], 0x7FFF).value_or(0) : 0);
    // The payload is every word after the type. min() keeps begin() + 2 from passing end() when
    // the command has fewer than two words, and no hex words give an empty payload.
    auto payload = parse_hex(
        std::vector<std::string>(words.begin() + std::min<std::size_t>(2, words.size()), words.end()));
    if (type == 0 || !payload)
        return usage(name, "queue takes an event type of 1 to 32767 and a payload of hex digit pairs");
    if (driver == nullptr)
        return no_mouse_driver();
    // The size is read before the payload is moved into the queue, because the moved-from vector
    // cannot be relied on for it.
    const std::size_t bytes = payload->size();
    auto queued = driver->state().queue_event(type, std::move(*payload));
    if (!queued.ok())
        return failed(queued.error().context());
    return done("queued event " + std::to_string(type) + " with " + std::to_string(bytes) + " bytes; " +
                std::to_string(driver->state().events().size()) + " events queued");
}

// Builds the whole low-battery table from the words, one DEVICE:TIME:FLAGS entry each. With no
// words the table is set empty. Every word is parsed before the driver is touched, and a refusal
// from the table setter is answered with the usage, like a parse error.
CommandResult run_battery(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    std::vector<mouse::LowBatteryEntry> entries;
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string& word = words[index];
        const std::size_t first = word.find(':');
        // Without a first colon, second stays npos and the word is refused below.
        const std::size_t second = first == std::string::npos ? first : word.find(':', first + 1);
        std::optional<uint64_t> device;
        std::optional<int32_t> time;
        std::optional<uint64_t> flags;
        if (second != std::string::npos) {
            const std::string_view view(word);
            device = parse_bounded(view.substr(0, first), 0xFFFF);
            time = parse_signed32(view.substr(first + 1, second - first - 1));
            // The flags take the rest of the word, so an extra colon, as in "1:2:3:4", makes them
            // fail to parse. "3:-60:0x8" gives device 3, time -60, flags 8.
            flags = parse_bounded(view.substr(second + 1), 0xFFFF);
        }
        if (!device || !time || !flags)
            return usage(name, "\"" + word + "\" is not DEVICE:TIME:FLAGS");
        entries.push_back(
            mouse::LowBatteryEntry{static_cast<uint16_t>(*device), *time, static_cast<uint16_t>(*flags)});
    }
    if (driver == nullptr)
        return no_mouse_driver();
    auto set = driver->state().set_low_battery_table(entries);
    if (!set.ok())
        return usage(name, set.error().context());
    return done("the low-battery table holds " + std::to_string(entries.size()) + " entries");
}

CommandResult run_claim(const CommandContext& context) {
    const std::vector<std::string>& words = context.words;
    const std::string& name = words[0];
    MouseDriver* driver = context.simulation.mouse();
    if (words.size() != 1)
        return usage(name, "claim takes no arguments");
    if (driver == nullptr)
        return no_mouse_driver();
    driver->state().ask_agents_to_claim();
    return done("asked the agents to claim the driver (message " +
                hex(mouse::kMessageBase + mouse::kCodeClaimAgain) + ")");
}

// Serves adb-add, which takes no arguments and publishes a new service, and adb-remove, which
// takes the registry ID of the service to terminate.
CommandResult run_adb_command(Simulation& simulation, const std::vector<std::string>& words) {
    if (words[0] == "adb-add") {
        if (words.size() != 1)
            return usage(words[0], "adb-add takes no arguments");
        auto published = simulation.publish_adb_mouse();
        if (!published.ok())
            return failed(published.error().context());
        return done("published ADB-id mouse service " + hex(published->registry_id));
    }
    auto service = words.size() == 2 ? parse_unsigned(words[1]) : std::nullopt;
    if (!service)
        return usage(words[0], "adb-remove takes a service's registry ID");
    auto terminated = simulation.terminate_adb_mouse(*service);
    if (!terminated.ok())
        return failed(terminated.error().context());
    return done("terminated ADB-id mouse service " + hex(*service));
}

// Host lines come first, then the simulation's description, each ending in a newline. A host_lines
// callback that is empty contributes nothing.
CommandResult run_dump(const CommandContext& context) {
    if (context.words.size() != 1)
        return usage("dump", "dump takes no arguments");
    std::string text;
    for (const std::string& line : context.host_lines ? context.host_lines() : std::vector<std::string>())
        text += line + "\n";
    for (const std::string& line : context.simulation.describe())
        text += line + "\n";
    return CommandResult{control::kDone, text};
}

CommandResult run_clear(const CommandContext& context) {
    if (context.words.size() != 1)
        return usage("clear", "clear takes no arguments");
    // Disarms every fault kind in one call, including forced reply lengths and corruptions.
    context.simulation.faults().clear();
    return done("disarmed every fault");
}

CommandResult run_notify(const CommandContext& context) {
    const auto& words = context.words;
    // Allows an optional argument word. post() reads it from words[2].
    auto code = words.size() == 2 || words.size() == 3 ? parse_unsigned(words[1]) : std::nullopt;
    if (!code || *code > kMaxEventCode)
        return usage("notify", "notify takes an event code of 0 to " + std::to_string(kMaxEventCode));
    return post(context.simulation, "notify", kDriverMessageBase + static_cast<uint32_t>(*code), words);
}

CommandResult run_message(const CommandContext& context) {
    const auto& words = context.words;
    // The word is posted unchanged, with no base added, so any 32-bit message can be sent.
    auto word = words.size() == 2 || words.size() == 3 ? parse_unsigned(words[1]) : std::nullopt;
    if (!word || *word > std::numeric_limits<uint32_t>::max())
        return usage("message", "message takes a 32-bit message word");
    return post(context.simulation, "message", static_cast<uint32_t>(*word), words);
}

CommandResult run_terminate(const CommandContext& context) {
    if (context.words.size() != 1)
        return usage("terminate", "terminate takes no arguments");
    // Read before terminate_mouse, so the answer names the service that was just terminated.
    const auto service = context.simulation.mouse_service();
    auto terminated = context.simulation.terminate_mouse();
    if (!terminated.ok())
        return failed(terminated.error().context());
    return done("terminated service " + hex(service->registry_id));
}

CommandResult run_publish(const CommandContext& context) {
    if (context.words.size() != 1)
        return usage("publish", "publish takes no arguments");
    auto published = context.simulation.publish_mouse();
    if (!published.ok())
        return failed(published.error().context());
    return done("published service " + hex(published->registry_id));
}

using Handler = CommandResult (*)(const CommandContext& context);

// One row of the dispatch table. The names must match entries of the protocol's command table,
// because run_command requires both.
struct HandlerEntry {
    std::string_view name;
    Handler handler;
};

// Adapters for the handlers that take the simulation and the words instead of a CommandContext.
CommandResult fail_entry(const CommandContext& context) {
    return run_fail(context.simulation, context.words);
}
CommandResult reply_length_entry(const CommandContext& context) {
    return run_reply_length(context.simulation, context.words);
}
CommandResult corrupt_entry(const CommandContext& context) {
    return run_corrupt(context.simulation, context.words);
}
CommandResult adb_entry(const CommandContext& context) {
    return run_adb_command(context.simulation, context.words);
}

// Every command of the protocol's table, by name.
constexpr HandlerEntry kHandlers[] = {
    {"dump", run_dump},
    {"fail", fail_entry},
    {"reply-length", reply_length_entry},
    {"corrupt", corrupt_entry},
    {"clear", run_clear},
    {"notify", run_notify},
    {"message", run_message},
    {"terminate", run_terminate},
    {"publish", run_publish},
    {"attach", run_attach_or_detach},
    {"detach", run_attach_or_detach},
    {"version", run_version_or_stage},
    {"stage", run_version_or_stage},
    {"press", run_press},
    {"choose", run_choose},
    {"queue", run_queue},
    {"battery", run_battery},
    {"claim", run_claim},
    {"adb-add", adb_entry},
    {"adb-remove", adb_entry},
    {"kbd-attach", run_kbd_attach},
    {"kbd-detach", run_kbd_detach},
    {"kbd-press", run_kbd_press},
    {"kbd-flock", run_kbd_flock},
    {"kbd-battery", run_kbd_battery},
    {"kbd-message", run_kbd_message},
    {"kbd-dump", run_kbd_dump},
};

// Linear search over the table, returning the first handler with that name, or nullptr when there
// is none.
Handler find_handler(std::string_view name) {
    const auto found = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                    [name](const HandlerEntry& entry) { return entry.name == name; });
    return found == std::end(kHandlers) ? nullptr : found->handler;
}

} // namespace

// An empty word list is refused before any lookup, because words[0] is the command name.
CommandResult run_command(Simulation& simulation, const std::vector<std::string>& words,
                          const std::function<std::vector<std::string>()>& host_lines) {
    if (words.empty())
        return failed("no command");
    const Handler handler = find_handler(words[0]);
    // A name must be both in the protocol's table and handled here. A name in only one of the two
    // is answered as unknown.
    if (control::find_command(words[0]) == nullptr || handler == nullptr)
        return failed("unknown command \"" + words[0] + "\"; corvane-simctl --help lists them");
    // The context refers to the caller's words and host_lines and is valid only for this call.
    // Messages are delivered below even when the handler refused.
    CommandResult result = handler(CommandContext{simulation, words, host_lines});
    // What the command made the drivers post goes out now, before the answer.
    simulation.deliver_messages();
    return result;
}

} // namespace corvane::simdrivers

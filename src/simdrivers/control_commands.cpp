#include "simdrivers/control_commands.h"

#include "simdrivers/control_protocol.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

namespace corvane::simdrivers {
namespace {

constexpr uint32_t kDriverMessageBase = 0xF9488000;
constexpr uint32_t kMaxEventCode = 0x3FFF;
constexpr uint32_t kMaxCallNumber = 1000000;

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A decimal number that may be negative, or any unsigned form; returned as its 64-bit pattern.
std::optional<uint64_t> parse_output(std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return static_cast<uint64_t>(value);
    }
    return parse_unsigned(text);
}

std::optional<iokit::IOReturn> parse_code(std::string_view text) {
    if (auto named = iokit::io_return_from_name(text))
        return named;
    auto value = parse_unsigned(text);
    if (!value || *value > std::numeric_limits<uint32_t>::max() || *value == 0)
        return std::nullopt;
    return static_cast<iokit::IOReturn>(static_cast<uint32_t>(*value));
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

CommandResult done(std::string text) {
    return CommandResult{control::kDone, std::move(text) + "\n"};
}

CommandResult failed(std::string text) {
    return CommandResult{control::kFailed, std::move(text) + "\n"};
}

CommandResult usage(const std::string& name, const std::string& problem) {
    const control::CommandEntry* entry = control::find_command(name);
    std::string text = problem + "\nusage: corvane-simctl " + name;
    if (entry != nullptr && !entry->usage.empty())
        text += " " + std::string(entry->usage);
    return failed(text);
}

CommandResult run_fail(Simulation& simulation, const std::vector<std::string>& words) {
    if (words.size() < 2)
        return usage("fail", "fail needs what to fail");
    FaultPoint point;
    uint32_t selector = 0;
    std::size_t next = 2;
    const std::string& what = words[1];
    if (what == "selector") {
        auto number = words.size() > 2 ? parse_unsigned(words[2]) : std::nullopt;
        if (!number || *number > std::numeric_limits<uint32_t>::max())
            return usage("fail", "fail selector needs a selector number");
        point = FaultPoint::Selector;
        selector = static_cast<uint32_t>(*number);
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

    uint32_t call = 1;
    iokit::IOReturn code = iokit::kIOReturnError;
    uint64_t output = 0;
    for (; next < words.size(); next += 2) {
        const std::string& option = words[next];
        if (next + 1 >= words.size())
            return usage("fail", option + " needs a value");
        const std::string& value = words[next + 1];
        if (option == "--call") {
            auto number = parse_unsigned(value);
            if (!number || *number < 1 || *number > kMaxCallNumber)
                return usage("fail", "--call takes 1 to " + std::to_string(kMaxCallNumber));
            call = static_cast<uint32_t>(*number);
        } else if (option == "--code") {
            auto parsed = parse_code(value);
            if (!parsed)
                return usage("fail", "--code takes a failure code, such as 0xe00002bc or kIOReturnNoMemory");
            code = *parsed;
        } else if (option == "--output" && point == FaultPoint::Selector) {
            auto parsed = parse_output(value);
            if (!parsed)
                return usage("fail", "--output takes a number");
            output = *parsed;
        } else {
            return usage("fail", "unknown option " + option);
        }
    }
    simulation.faults().fail_call(point, selector, call, code, output);
    const std::string label = point == FaultPoint::Selector ? "selector " + std::to_string(selector) : what;
    return done("armed: " + label + " fails on call " + std::to_string(call) + " from now with " +
                hex(static_cast<uint32_t>(code)) + ", output " +
                std::to_string(static_cast<int64_t>(output)));
}

CommandResult run_reply_length(Simulation& simulation, const std::vector<std::string>& words) {
    auto bytes = words.size() == 2 ? parse_unsigned(words[1]) : std::nullopt;
    if (!bytes || *bytes < kMinimumReplyBlock || *bytes > kMaxAreaSize)
        return usage("reply-length", "reply-length takes " + std::to_string(kMinimumReplyBlock) + " to " +
                                         std::to_string(kMaxAreaSize) + " bytes");
    simulation.faults().force_reply_length(static_cast<uint32_t>(*bytes));
    return done("armed: the next reply block is " + std::to_string(*bytes) + " bytes long");
}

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

} // namespace

CommandResult run_command(Simulation& simulation, const std::vector<std::string>& words,
                          const std::function<std::vector<std::string>()>& host_lines) {
    if (words.empty())
        return failed("no command");
    const std::string& name = words[0];
    if (control::find_command(name) == nullptr)
        return failed("unknown command \"" + name + "\"; corvane-simctl --help lists them");

    if (name == "dump") {
        if (words.size() != 1)
            return usage(name, "dump takes no arguments");
        std::string text;
        for (const std::string& line : host_lines ? host_lines() : std::vector<std::string>())
            text += line + "\n";
        for (const std::string& line : simulation.describe())
            text += line + "\n";
        return CommandResult{control::kDone, text};
    }
    if (name == "fail")
        return run_fail(simulation, words);
    if (name == "reply-length")
        return run_reply_length(simulation, words);
    if (name == "corrupt")
        return run_corrupt(simulation, words);
    if (name == "clear") {
        if (words.size() != 1)
            return usage(name, "clear takes no arguments");
        simulation.faults().clear();
        return done("disarmed every fault");
    }
    if (name == "notify") {
        auto code = words.size() == 2 || words.size() == 3 ? parse_unsigned(words[1]) : std::nullopt;
        if (!code || *code > kMaxEventCode)
            return usage(name, "notify takes an event code of 0 to " + std::to_string(kMaxEventCode));
        return post(simulation, name, kDriverMessageBase + static_cast<uint32_t>(*code), words);
    }
    if (name == "message") {
        auto word = words.size() == 2 || words.size() == 3 ? parse_unsigned(words[1]) : std::nullopt;
        if (!word || *word > std::numeric_limits<uint32_t>::max())
            return usage(name, "message takes a 32-bit message word");
        return post(simulation, name, static_cast<uint32_t>(*word), words);
    }
    if (name == "terminate") {
        if (words.size() != 1)
            return usage(name, "terminate takes no arguments");
        const auto service = simulation.mouse_service();
        auto terminated = simulation.terminate_mouse();
        if (!terminated.ok())
            return failed(terminated.error().context());
        return done("terminated service " + hex(service->registry_id));
    }
    // publish
    if (words.size() != 1)
        return usage(name, "publish takes no arguments");
    auto published = simulation.publish_mouse();
    if (!published.ok())
        return failed(published.error().context());
    return done("published service " + hex(published->registry_id));
}

} // namespace corvane::simdrivers

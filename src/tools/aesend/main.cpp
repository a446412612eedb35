// corvane-aesend: sends one Apple event to the first running process with a signature and prints the
// reply, for tests and for people checking an agent by hand.
//
//   corvane-aesend CTKX tdkx gbac --wait
//   corvane-aesend CTKX tdkx mnex data:shor=1
//
// Exit status: 0 when the event was delivered (and the reply, if waited for, carries no error number),
// 1 when it could not be sent or the reply carries one, 2 for a bad command line.
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "platform/base/command_line.h"
#include "platform/runloop/run_loop.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace corvane;
using base::fourcc_to_string;

// The parsed invocation: the target signature, the event class and id, the send options (defaults
// unless flags change them), and the parameters in command-line order.
struct CommandLine {
    ae::FourCharCode signature = 0;
    ae::AEEventClass event_class = 0;
    ae::AEEventID event_id = 0;
    ae::SendOptions options;
    std::vector<std::pair<ae::AEKeyword, ae::Descriptor>> parameters;
};

void complain(const std::string& text) {
    std::fprintf(stderr, "corvane-aesend: %s\n", text.c_str());
}

// Puts a four-character code in single quotes for messages, e.g. 'CTKX'.
std::string quoted(ae::FourCharCode code) {
    return "'" + fourcc_to_string(code) + "'";
}

// Only the whole text as a number in T's range is accepted. For example, with int16_t, "12" gives
// 12, but "12x", "" and "40000" give nothing, as does "-5" for uint32_t, since from_chars takes no
// sign for unsigned types.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "text:" takes the rest byte for byte. "hex:" takes pairs of hex digits, e.g. "hex:0a1b" gives
// the two bytes 0x0a and 0x1b. The parity check covers the four-byte prefix too, so "hex:0a1" is
// refused for its odd length.
std::optional<std::vector<uint8_t>> parse_bytes(std::string_view text) {
    if (text.starts_with("text:")) {
        text.remove_prefix(5);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    if (!text.starts_with("hex:") || text.size() % 2 != 0)
        return std::nullopt;
    text.remove_prefix(4);
    std::vector<uint8_t> bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        uint8_t byte = 0;
        // Each pair must convert completely. "0x" stops after the "0", so end falls short and the
        // value is refused.
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, byte, 16);
        if (error != std::errc() || end != text.data() + at + 2)
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

// KEYWORD:TYPE=VALUE.
// A refused parameter is a usage error, said through `parser`.
std::optional<std::pair<ae::AEKeyword, ae::Descriptor>> parse_parameter(const base::OptionParser& parser,
                                                                        const std::string& argument) {
    // Eleven is 4 keyword + ':' + 4 type + '=' + at least one value character. So "data:TEXT="
    // (ten characters) is refused here, even for text types.
    if (argument.size() < 11 || argument[4] != ':' || argument[9] != '=') {
        (void)parser.usage_error("a parameter is KEYWORD:TYPE=VALUE, not \"" + argument + "\"");
        return std::nullopt;
    }
    const ae::AEKeyword keyword = *base::fourcc_from_string(std::string_view(argument).substr(0, 4));
    const ae::DescType type = *base::fourcc_from_string(std::string_view(argument).substr(5, 4));
    const std::string_view value = std::string_view(argument).substr(10);
    std::optional<ae::Descriptor> descriptor;
    switch (type) {
    case ae::kTypeSInt16:
        if (auto number = parse_integer<int16_t>(value))
            descriptor = ae::Descriptor::int16(*number);
        break;
    case ae::kTypeSInt32:
        if (auto number = parse_integer<int32_t>(value))
            descriptor = ae::Descriptor::int32(*number);
        break;
    case ae::kTypeBoolean:
        // Exactly four spellings are accepted. "True" or "yes" fall through to the not-a-value
        // refusal below.
        if (value == "true" || value == "1" || value == "false" || value == "0")
            descriptor = ae::Descriptor::boolean(value == "true" || value == "1");
        break;
    case ae::kTypeChar:
        descriptor = ae::Descriptor::text(value);
        break;
    case ae::kTypeUnicodeText:
        // unicode_text may decline the value, and then the generic refusal below applies.
        if (auto text = ae::Descriptor::unicode_text(value))
            descriptor = std::move(*text);
        break;
    case ae::kTypeType:
    case ae::kTypeEnumerated:
        // Both take a four-character code as their value.
        if (auto code = base::fourcc_from_string(value))
            descriptor =
                type == ae::kTypeType ? ae::Descriptor::type_code(*code) : ae::Descriptor::enumerated(*code);
        break;
    case ae::kTypeWildCard:
    case ae::kTypeAlias:
        if (auto bytes = parse_bytes(value))
            descriptor = type == ae::kTypeAlias ? ae::Descriptor::alias(std::move(*bytes))
                                                : ae::Descriptor::raw(std::move(*bytes));
        break;
    // A type outside the list gets its own refusal, distinct from a bad value of a known type.
    default:
        (void)parser.usage_error("cannot give a value of type " + quoted(type));
        return std::nullopt;
    }
    // Every case that could not build a descriptor ends here, with the value and type named.
    if (!descriptor) {
        (void)parser.usage_error("\"" + std::string(value) + "\" is not a value of type " + quoted(type));
        return std::nullopt;
    }
    return std::make_pair(keyword, std::move(*descriptor));
}

// The exit status when the program ends at once (help, version, a usage error).
std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
    // Callbacks below write straight into this command as options are parsed.
    CommandLine command;
    base::OptionParser parser("corvane-aesend",
                              "[--wait] [--high] [--timeout MS | --no-timeout] SIGNATURE CLASS ID "
                              "[PARAMETER...]",
                              base::Operands::Anywhere);
    parser.describe(
        "Sends one Apple event to the first running process with SIGNATURE.\n"
        "PARAMETER is KEYWORD:TYPE=VALUE, TYPE one of shor long bool TEXT utxt type enum **** alis;\n"
        "**** and alis take hex:0a1b... or text:...; e.g. data:shor=1");
    parser.flag("--wait", "wait for the reply and print its parameters",
                [&command] { command.options.reply = ae::ReplyMode::WaitReply; });
    parser.flag("--high", "send at high priority",
                [&command] { command.options.priority = ae::Priority::High; });
    parser.value("--timeout", "MS", "how long a wait may last (default: 60000)",
                 [&command](const std::string& value) -> std::optional<std::string> {
                     // A value that is not a whole uint32_t of milliseconds returns a refusal text
                     // instead of setting the timeout.
                     const auto milliseconds = parse_integer<uint32_t>(value);
                     if (!milliseconds)
                         return "--timeout takes a number of milliseconds";
                     command.options.timeout = ae::Timeout::after(std::chrono::milliseconds(*milliseconds));
                     return std::nullopt;
                 });
    parser.flag("--no-timeout", "wait for ever",
                [&command] { command.options.timeout = ae::Timeout::none(); });
    if (const auto status = parser.parse(argc, argv))
        return *status;
    const std::vector<std::string>& positional = parser.operands();
    // The first three operands are required; extra operands are parameters.
    if (positional.size() < 3)
        return parser.usage_error("give a SIGNATURE, an event CLASS and an event ID");
    const char* names[] = {"signature", "event class", "event ID"};
    ae::FourCharCode codes[3] = {};
    // Each of the three must convert to a four-character code. The refusal names which one, e.g.
    // "the event class is four characters".
    for (int index = 0; index < 3; ++index) {
        const auto code = base::fourcc_from_string(positional[static_cast<std::size_t>(index)]);
        if (!code) {
            return parser.usage_error(std::string("the ") + names[index] + " is four characters, not \"" +
                                      positional[static_cast<std::size_t>(index)] + "\"");
        }
        codes[index] = *code;
    }
    command.signature = codes[0];
    command.event_class = codes[1];
    command.event_id = codes[2];
    // Parameters start at the fourth operand. parse_parameter has already printed the usage error,
    // so the first bad one just ends with the usage status 2.
    for (std::size_t index = 3; index < positional.size(); ++index) {
        auto parameter = parse_parameter(parser, positional[index]);
        if (!parameter)
            return 2;
        command.parameters.push_back(std::move(*parameter));
    }
    return command;
}

int run(const CommandLine& command) {
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    // One transport and run loop serve the lookup, the send and any flush.
    auto transport = ae::Transport::create(loop, std::nullopt);
    if (!transport) {
        complain(transport.error().context() + " (" + std::to_string(transport.code()) + ")");
        return 1;
    }
    ae::RegistryProcessSource source((*transport)->registry());
    ae::ProcessManager processes(source);
    // Resolves the signature to the first running process the registry shows. Failing that, the
    // program exits 1 with the error's code.
    auto target = processes.find_process_by_signature(command.signature);
    if (!target) {
        complain(target.error().context() + " (" + std::to_string(target.code()) + ")");
        return 1;
    }
    ae::AppleEvent event = ae::AppleEvent::make(command.event_class, command.event_id, *target);
    for (const auto& [keyword, value] : command.parameters)
        (void)event.put_param(keyword, value);

    const std::string what =
        quoted(command.event_class) + "/" + quoted(command.event_id) + " to " + quoted(command.signature);
    auto reply = (*transport)->send(event, command.options);
    // Without --wait, the transport is flushed within the same timeout before exiting, and a
    // failed flush counts as a failed send.
    if (reply && command.options.reply == ae::ReplyMode::NoReply) {
        if (auto flushed = (*transport)->flush(command.options.timeout); !flushed)
            reply = flushed.error();
    }
    if (!reply) {
        complain("cannot send " + what + ": " + reply.error().context() + " (" +
                 std::to_string(reply.code()) + ")");
        return 1;
    }
    // A null reply, as when no reply was waited for, means success with nothing to print.
    if (reply->is_null())
        return 0;
    const ae::Descriptor& parameters = reply->parameters();
    // Reply parameters are indexed from 1 to count(). Each is printed as "keyword: description",
    // before the error number decides the exit status.
    for (std::size_t index = 1; index <= parameters.count(); ++index) {
        const ae::AEKeyword keyword = parameters.keyword_at(index).value();
        std::printf("%s: %s\n", fourcc_to_string(keyword).c_str(),
                    ae::describe(parameters.get(keyword).value()).c_str());
    }
    // The parameters are printed first, so a reply carrying an error number is still shown before
    // exit status 1.
    return reply->error_number() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const auto command = parse_command_line(argc, argv);
    // An int means parsing already decided the exit status, such as help, or 2 for a usage error.
    if (const int* status = std::get_if<int>(&command))
        return *status;
    return run(std::get<CommandLine>(command));
}

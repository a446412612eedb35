/*
 * Defines the corvane-simctl control protocol: the table of commands with their usage and summary,
 * and the byte frames that carry a request and its reply. A request frame holds the magic, the
 * version and the word count as a 16-bit number, then each word as a 16-bit length and its bytes.
 * A reply frame holds the magic, the version, a signed 32-bit status and the text as a 32-bit
 * length and its bytes. Decoding checks the frame size, the magic, the count and length limits and
 * that the frame is consumed exactly. The same table feeds the help text and the name check in
 * run_command.
 */
#include "simdrivers/control_protocol.h"

#include "platform/base/packed.h"
#include "platform/base/paths.h"

#include <array>
#include <cstdlib>

namespace corvane::simdrivers::control {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;

namespace {

// Holds 27 entries, the same names in the same order as the handler table in control_commands.cpp.
// A new command needs a row in both and a larger array size here. This order is also the order of
// the help text.
constexpr std::array<CommandEntry, 27> kCommands = {{
    {"dump", "",
     "print the host's state: services, connections with their areas, sessions and counters, notification "
     "ports, the armed faults, and the whole mouse driver state: mice, descriptors, the active user, global "
     "items and dataspaces in hex, every set with its items, dataspaces and responses (printed with the "
     "response dump), the event queue, the pending pop-up menu and the last actions performed; and, under "
     "each keyboard's service, its state as kbd-dump shows it"},
    {"fail",
     "selector N | kbd-method N [--service ID] [--setting SEL] | map | unmap | open | match [--call M] "
     "[--code C] [--output O]",
     "make the Mth call from now (default 1, the next) of a mouse driver selector, a keyboard method (0 to "
     "3; only on service ID, only for the setting selector SEL of methods 2 and 3), a memory map or unmap, "
     "a service open or a service match fail with code C (a number or a name such as kIOReturnNoMemory; "
     "default kIOReturnError); a selector's or method 0's call also returns output O (default 0)"},
    {"reply-length", "BYTES",
     "make the next reply block the mouse driver writes BYTES long (8 to 16777216), "
     "its payload filled with the request's contents"},
    {"corrupt", "checksum | length",
     "spoil the checksum, or set the length word past the reply area, of the "
     "next reply block the mouse driver writes"},
    {"clear", "", "disarm every fault"},
    {"notify", "CODE [ARGUMENT]",
     "post the mouse driver's message with code CODE (0 to 16383) and a "
     "64-bit argument (default 0) to its general-interest subscribers"},
    {"message", "WORD [ARGUMENT]", "post any 32-bit general-interest message word on the mouse service"},
    {"terminate", "", "take the mouse driver service away: its subscribers are told, its connections closed"},
    {"publish", "", "publish the mouse driver service again, with fresh state (first-match notifications)"},
    {"attach", "UNIQUE_ID [CAPABILITIES]",
     "attach a mouse (at most 7) with its unique ID and capability bits (default 0; 0x400 a scroll wheel); "
     "the driver posts its mice-changed message (code 5)"},
    {"detach", "UNIQUE_ID",
     "detach the mouse with that unique ID; the driver posts its mice-changed message (code 5)"},
    {"version", "WORD",
     "set the driver version the mouse information reports (0 to 0xFFFF; at start 0x0300)"},
    {"stage", "BYTE", "set the stage byte the mouse information reports (0 to 0xFF; at start 0x01)"},
    {"press", "BUTTON [MODS]",
     "press and release BUTTON (0 to 23, or its key such as LeftButton) with the modifier bits MODS (default "
     "0): the driver performs that button's own response of the active set, or of the default set when the "
     "active set has none; launching a file or URL, the home page, pasting text, the application menu and "
     "the pop-up menu queue their background event (with the dataspace as payload) and post "
     "the events-queued message (code 4095), the other actions are logged"},
    {"choose", "ITEM", "perform item ITEM (from 1) of the pending pop-up menu, as when the user chooses it"},
    {"queue", "TYPE [HEX ...]",
     "queue a background event of TYPE (1 to 32767) whose payload is the hex digits given (pieces joined), "
     "and post the events-queued message (code 4095)"},
    {"battery", "[DEVICE:TIME:FLAGS ...]",
     "set the low-battery table (global item 91) to these entries, at most 7: device ID (0 to 65535), time "
     "(a signed 32-bit number) and flags (0 to 0xFFFF; 0x4 load the time, 0x8 alert); none empties it"},
    {"claim", "", "ask the agents to claim the driver again: post the claim-again message (code 15)"},
    {"adb-add", "", "attach an ADB-id mouse: publish a new com_corvane_trackdeck_iokit_ADBID32Mouse service"},
    {"adb-remove", "SERVICE", "detach the ADB-id mouse whose service has that registry ID"},
    {"kbd-attach",
     "CLASS KEYBOARD_ID [--type T] [--interface V] [--driver-version V] [--driver-beta B] "
     "[--hardware-version V] [--hardware-beta B] [--flags F] [--understands MASK] [--battery STATE]",
     "attach a keyboard (at most 32): publish a service of CLASS (keyboard: com_corvane_keyboard_driver, "
     "trackdeck-nub: com_corvane_trackdeck_driver_CTDKeyboardNub, base: "
     "com_corvane_keyboard_base_driver_CVGHIDKeyboardNub, old-base: "
     "com_corvane_keyboard_base_driver_CVGOldHIDKeyboardNub) whose device information reports KEYBOARD_ID, "
     "keyboard type T (default 2), interface version V (default 0x0110), driver and hardware versions and "
     "betas (default 0x0180 and 0x0100, betas 0) and flags F (default 0); method 0 answers the agent's "
     "flags masked by MASK (default 0x7); --battery gives it a battery in STATE (0 is low); prints the "
     "service's registry ID"},
    {"kbd-detach", "SERVICE",
     "detach the keyboard whose service has that registry ID: its subscribers get 0xe0000010 and its "
     "connections close"},
    {"kbd-press", "SERVICE KEY [down | up]",
     "press and release (or only press, or only release) KEY (a code of 0 to 255, or PF1, PF2, Search, "
     "PBPF1, PBPF2 or Scroll) on the keyboard: it posts key down 0xf948c100 + code and key up 0xf948c000 + "
     "code; a programmable key reports the code its behaviour names, or ejects or clicks the middle button "
     "in the driver and posts nothing"},
    {"kbd-flock", "SERVICE",
     "press F-Lock on the keyboard: toggle its F-Lock state and post 0xf948c500 (on) or 0xf948c600 (off)"},
    {"kbd-battery", "SERVICE none | low | ok | STATE",
     "make the keyboard report no battery (selector 0x2004 reads 0), or a battery whose state (selector "
     "0x2005) is 0 (low), 1 (ok) or STATE"},
    {"kbd-message", "SERVICE WORD [ARGUMENT]",
     "post any 32-bit general-interest message word, with a 64-bit argument (default 0), on the keyboard's "
     "service"},
    {"kbd-dump", "[SERVICE]",
     "print the state of every keyboard, or of one: class, device information, agent flags, the six "
     "programmable keys' behaviours, scroll speed and direction, F-Lock, battery, call counters and the "
     "last action"},
}};

// Writes a word as its length in 16 bits followed by its bytes, the form decode_request reads
// back.
void put_word(ByteWriter& writer, std::string_view word) {
    writer.put_u16(static_cast<uint16_t>(word.size()));
    writer.put_bytes(std::span(reinterpret_cast<const uint8_t*>(word.data()), word.size()));
}

// Checks the whole frame's size before reading anything, then reads the magic and version.
// reader.ok() is false when the frame is shorter than those six bytes. The version is returned
// unchecked so each caller decides what a mismatch means.
Result<uint16_t> read_header(ByteReader& reader, std::size_t frame_size) {
    if (frame_size > kMaxFrameBytes)
        return Error(base::kParamErr, "a control frame of " + std::to_string(frame_size) + " bytes");
    const uint32_t magic = reader.get_u32();
    const uint16_t version = reader.get_u16();
    if (!reader.ok() || magic != kMagic)
        return Error(base::kParamErr, "not a control frame");
    return version;
}

} // namespace

std::filesystem::path control_socket_path() {
    return base::paths::driver_control_socket();
}

// An empty folder is refused with a message, and nullopt means success. The absolute form of the
// folder is put in CORVANE_ROOT, replacing any value already there, so path lookups made later in
// this process see the new root.
std::optional<std::string> use_root_folder(const std::string& folder) {
    if (folder.empty())
        return "--root needs a folder";
    std::error_code error;
    const auto root = std::filesystem::absolute(folder, error);
    setenv("CORVANE_ROOT", root.c_str(), 1);
    return std::nullopt;
}

// The word count is written as 16 bits, matching the count decode_request reads and caps at
// kMaxWords.
std::vector<uint8_t> encode(const Request& request) {
    ByteWriter writer;
    writer.put_u32(kMagic).put_u16(request.version).put_u16(static_cast<uint16_t>(request.words.size()));
    for (const std::string& word : request.words)
        put_word(writer, word);
    return std::move(writer).take();
}

std::vector<uint8_t> encode(const Reply& reply) {
    ByteWriter writer;
    // The status is written signed, matching get_i32 in decode_reply, so a failure status keeps
    // its sign.
    writer.put_u32(kMagic).put_u16(reply.version).put_i32(reply.status);
    writer.put_u32(static_cast<uint32_t>(reply.text.size()));
    writer.put_bytes(std::span(reinterpret_cast<const uint8_t*>(reply.text.data()), reply.text.size()));
    return std::move(writer).take();
}

// A frame with another version is returned with its version and no words, so the caller can answer
// it without parsing a body whose layout may differ. For the current version, each word is limited
// to kMaxWordBytes and the frame must end right after the last word.
Result<Request> decode_request(std::span<const uint8_t> frame) {
    ByteReader reader(frame);
    auto version = read_header(reader, frame.size());
    if (!version.ok())
        return version.error();
    Request request;
    request.version = *version;
    if (*version != kVersion)
        return request;
    const uint16_t count = reader.get_u16();
    // Zero words is refused here, which is why run_command sees an empty list only from other
    // callers.
    if (count == 0 || count > kMaxWords)
        return Error(base::kParamErr, "a command of " + std::to_string(count) + " words");
    for (uint16_t index = 0; index < count; ++index) {
        const uint16_t length = reader.get_u16();
        if (length > kMaxWordBytes)
            return Error(base::kParamErr, "a word of " + std::to_string(length) + " bytes");
        auto bytes = reader.get_bytes(length);
        request.words.emplace_back(bytes.begin(), bytes.end());
    }
    // Catches both a frame cut short inside a word and bytes left after the last word.
    if (!reader.done())
        return Error(base::kParamErr, "a control request of the wrong length");
    return request;
}

// Unlike decode_request, the version is not compared: status and text are read the same way
// whatever version the header carries, and the caller can inspect reply.version.
Result<Reply> decode_reply(std::span<const uint8_t> frame) {
    ByteReader reader(frame);
    auto version = read_header(reader, frame.size());
    if (!version.ok())
        return version.error();
    Reply reply;
    reply.version = *version;
    reply.status = reader.get_i32();
    const uint32_t length = reader.get_u32();
    // The text length is capped at the frame limit before bytes are requested, so an impossible
    // length is refused with its own message.
    if (length > kMaxFrameBytes)
        return Error(base::kParamErr, "a reply text of " + std::to_string(length) + " bytes");
    auto bytes = reader.get_bytes(length);
    if (!reader.done())
        return Error(base::kParamErr, "a control reply of the wrong length");
    reply.text.assign(bytes.begin(), bytes.end());
    return reply;
}

// A view of the static table, valid for the life of the program.
std::span<const CommandEntry> commands() {
    return kCommands;
}

// Linear search by exact name, returning the first match or nullptr.
const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Each command becomes "  name usage" on one line and its summary indented on the next; a command
// with no usage, such as clear, gives "  clear" then "      disarm every fault".
std::string commands_text() {
    std::string text = "commands:\n";
    for (const CommandEntry& command : kCommands) {
        text += "  " + std::string(command.name);
        if (!command.usage.empty())
            text += " " + std::string(command.usage);
        text += "\n      " + std::string(command.summary) + "\n";
    }
    return text;
}

} // namespace corvane::simdrivers::control

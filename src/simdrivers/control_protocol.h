// The control protocol between corvane-simctl and corvane-simdriverd, declared in one place: the frames,
// the table of commands (which also makes the tool's --help) and the control socket's location.
//
// The control socket is AF_UNIX SOCK_SEQPACKET beside the registry socket, mode 0600; the daemon also
// checks that each peer is its own user or root. One request per connection: a frame of magic "CVSC",
// version, and the command's words (at most 16 of at most 256 bytes); the reply is magic, version,
// status (0 done, 1 refused or failed) and a text. A request of another version is answered with a
// refusal that names both versions. Decoders check every length; failures are kParamErr with a reason.
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers::control {

inline constexpr uint32_t kMagic = base::fourcc("CVSC");
inline constexpr uint16_t kVersion = 1;
inline constexpr std::size_t kMaxFrameBytes = 65536;
inline constexpr std::size_t kMaxWords = 16;
inline constexpr std::size_t kMaxWordBytes = 256;

enum Status : int32_t { kDone = 0, kFailed = 1 };

// <folder of the registry socket>/simdriverd-control.sock
std::filesystem::path control_socket_path();
// The --root option of the daemon and the control tool: DIR, made absolute, becomes CORVANE_ROOT so that
// every path above resolves under it. The refusal text, if DIR is empty.
std::optional<std::string> use_root_folder(const std::string& folder);

struct Request {
    uint16_t version = kVersion;
    std::vector<std::string> words; // empty when the version is not ours: the body is not read then
};

struct Reply {
    uint16_t version = kVersion;
    int32_t status = kDone;
    std::string text;
};

std::vector<uint8_t> encode(const Request& request);
std::vector<uint8_t> encode(const Reply& reply);
base::Result<Request> decode_request(std::span<const uint8_t> frame);
base::Result<Reply> decode_reply(std::span<const uint8_t> frame);

struct CommandEntry {
    std::string_view name;
    std::string_view usage;   // the arguments
    std::string_view summary; // what it does
};

std::span<const CommandEntry> commands();
const CommandEntry* find_command(std::string_view name);
// The part of the tool's --help text that lists every command with its usage.
std::string commands_text();

} // namespace corvane::simdrivers::control

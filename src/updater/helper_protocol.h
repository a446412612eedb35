// The wire protocol between the updater and its privileged helper (corvane-update-helper), which runs
// as root through pkexec (or directly when the updater already runs as root) and speaks over its
// standard input (requests) and standard output (responses).
//
// Every frame is a 32-bit little-endian length L (at most kMaxFrameSize), then L bytes: one type byte and
// the payload. Numbers are little-endian; a text is a 32-bit length and its bytes. The client begins with
// Hello (magic "CVUH" and the version); the helper answers Hello with its own, or Refused naming both
// versions and ends. Then the client sends one request and closes its end:
//
//   NoOp        nothing; the helper answers Finished 0. A successful run of it is "obtaining rights".
//   RunScript   script path (absolute), its expected SHA-256 (64 lowercase hex digits), the arguments.
//               The helper copies the script into a fresh root-owned 0700 folder, checks the copy's
//               digest, and runs the copy with /bin/sh, the arguments and a fixed minimal environment.
//               It answers Output frames while the script writes to its standard output, then Finished
//               with the exit status (128 + the signal number for a script ended by a signal).
//   Refused     (helper) a code and a reason: the request was not carried out; nothing ran.
//
// A text holding a zero byte is refused, as is any frame that does not decode exactly. The table below
// drives encoding, decoding and the names used in logs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::updater::helper {

inline constexpr uint32_t kMagic = 0x48555643; // "CVUH" as it appears on the wire
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kMaxFrameSize = 1u << 20;
inline constexpr size_t kMaxArguments = 4096;

enum class FrameType : uint8_t {
    Hello = 0x01,
    NoOp = 0x02,
    RunScript = 0x03,
    Output = 0x81,
    Finished = 0x82,
    Refused = 0x83,
};

const char* frame_type_name(FrameType type);

struct Hello {
    uint32_t magic = kMagic;
    uint32_t version = kVersion;
};
struct NoOp {};
struct RunScript {
    std::string script;
    std::string sha256;
    std::vector<std::string> arguments;
};
struct Output {
    std::vector<uint8_t> bytes;
};
struct Finished {
    int32_t exit_status = 0;
};
struct Refused {
    int32_t code = 0;
    std::string reason;
};

using Frame = std::variant<Hello, NoOp, RunScript, Output, Finished, Refused>;

// The whole frame, length prefix included.
std::vector<uint8_t> encode(const Frame& frame);

// Decodes one frame body (type byte and payload, without the length prefix). Nothing when it does not
// decode exactly: unknown type, short or extra bytes, a text with a zero byte, too many arguments.
std::optional<Frame> decode(std::span<const uint8_t> body);

// Collects frames from a byte stream.
class FrameReader {
public:
    void append(std::span<const uint8_t> bytes);
    // The next whole frame; nothing when more bytes are needed. `error` is set once the stream is
    // malformed (a length over the limit, or a body that does not decode); nothing more is read then.
    std::optional<Frame> next();
    [[nodiscard]] bool error() const { return error_; }
    [[nodiscard]] bool has_partial_frame() const { return !buffer_.empty(); }

private:
    std::vector<uint8_t> buffer_;
    bool error_ = false;
};

} // namespace corvane::updater::helper

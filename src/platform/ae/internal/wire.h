// The wire form of Apple events between processes. One frame is one SOCK_SEQPACKET message, in host
// byte order (both ends are on the same machine).
//
//   Connection opening, client first:
//     hello         u32 magic 'CVAE', u16 version, then (version 1) the sender's psn: u32 high, u32 low
//     hello answer  u32 magic, u16 version, u8 verdict (0 accepted, 1 refused), u16 length, UTF-8 text
//   Then frames that start with a kind byte:
//     event (1)     u32 sequence, u8 reply mode (0 none, 1 wait), u8 priority (0 normal, 1 high), body
//     reply (2)     u32 sequence, body
//   body:           u32 class, u32 ID, i16 return ID, i32 transaction ID, u32 count, count x (u32 keyword,
//                   descriptor)
//   descriptor:     u32 type, u8 form (0 data, 1 list, 2 record), then
//                     data: u32 length, bytes; list: u32 count, descriptors;
//                     record: u32 count, count x (u32 keyword, descriptor)
//
// Decoding checks everything before it builds anything: the frame size cap, the nesting cap, every
// length and count against the bytes left, known kinds and forms, fixed data sizes ('shor' 2, 'psn ' 8,
// ...), matching forms for 'list' and record types, unique keywords, and no bytes left over. A failure
// is kErrAECorruptData (-1702) with a short reason. Encoding fails with kParamErr when an event exceeds
// the caps, so nothing is sent that the peer would refuse.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/send_options.h"
#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::ae::internal {

inline constexpr uint32_t kWireMagic = fourcc("CVAE");
inline constexpr uint16_t kWireVersion = 1;
inline constexpr std::size_t kMaxFrameSize = 64 * 1024;
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxAnswerText = 1024;

struct Hello {
    uint16_t version = kWireVersion;
    // Only read when the version is ours.
    ProcessSerialNumber sender;
};

enum class Verdict : uint8_t { Accepted = 0, Refused = 1 };

struct HelloAnswer {
    uint16_t version = kWireVersion;
    Verdict verdict = Verdict::Accepted;
    std::string message;
};

struct EventFrame {
    uint32_t sequence = 0;
    ReplyMode reply = ReplyMode::NoReply;
    Priority priority = Priority::Normal;
    AppleEvent event;
};

struct ReplyFrame {
    uint32_t sequence = 0;
    AppleEvent reply;
};

using Frame = std::variant<EventFrame, ReplyFrame>;

std::vector<uint8_t> encode_hello(const Hello& hello);
// A hello of another version is decoded as far as its version, so that it can be refused by name.
base::Result<Hello> decode_hello(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_hello_answer(const HelloAnswer& answer);
base::Result<HelloAnswer> decode_hello_answer(std::span<const uint8_t> bytes);

base::Result<std::vector<uint8_t>> encode_frame(const Frame& frame);
// The events and replies come back with a target and sender of kNoProcess; the transport fills them.
base::Result<Frame> decode_frame(std::span<const uint8_t> bytes);

// A descriptor alone, as it appears inside a frame.
base::Result<std::vector<uint8_t>> encode_descriptor(const Descriptor& descriptor);
base::Result<Descriptor> decode_descriptor(std::span<const uint8_t> bytes);

} // namespace corvane::ae::internal

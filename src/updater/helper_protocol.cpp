/*
 * Serializes the Frame variant to length-prefixed little-endian bytes and parses it back. Writer
 * appends fields to a growing buffer, and Reader consumes them from a span, answering false on any
 * short read. encode and decode pair one lambda or case per frame type, so the two sides mirror
 * each other field for field. FrameReader buffers stream bytes and hands each complete body to
 * decode; once a length or body is rejected, it stops taking bytes for good.
 */
#include "updater/helper_protocol.h"

#include <cstring>

namespace corvane::updater::helper {
namespace {

class Writer {
public:
    void u8(uint8_t value) { bytes.push_back(value); }
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    void u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    void text(std::string_view value) {
        u32(static_cast<uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Each read checks the remaining bytes first and leaves the position unchanged when it fails.
    bool u8(uint8_t& value) {
        if (position_ + 1 > bytes_.size())
            return false;
        value = bytes_[position_++];
        return true;
    }
    bool u32(uint32_t& value) {
        if (position_ + 4 > bytes_.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(bytes_[position_ + static_cast<size_t>(i)]) << (8 * i);
        position_ += 4;
        return true;
    }
    bool text(std::string& value) {
        uint32_t length = 0;
        // The claimed length is compared with what remains after the prefix, so a length larger
        // than the body fails without reading past it.
        if (!u32(length) || length > bytes_.size() - position_)
            return false;
        value.assign(reinterpret_cast<const char*>(bytes_.data() + position_), length);
        position_ += length;
        // The bytes are consumed even when a zero byte makes this return false; decode then
        // rejects the whole frame.
        return value.find('\0') == std::string::npos;
    }
    // Takes everything after the current position; Output uses it because its payload has no
    // length of its own, so it must be the last field.
    std::vector<uint8_t> rest() {
        std::vector<uint8_t> value(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), bytes_.end());
        position_ = bytes_.size();
        return value;
    }
    // decode requires this, so bytes left over after a frame's fields make the frame invalid.
    [[nodiscard]] bool at_end() const { return position_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// Lets std::visit take one lambda per alternative of the variant.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

const char* frame_type_name(FrameType type) {
    switch (type) {
    case FrameType::Hello:
        return "Hello";
    case FrameType::NoOp:
        return "NoOp";
    case FrameType::RunScript:
        return "RunScript";
    case FrameType::Output:
        return "Output";
    case FrameType::Finished:
        return "Finished";
    case FrameType::Refused:
        return "Refused";
    }
    return "?";
}

// The body is built first because the prefix must count it: a NoOp gives the body 02 and the
// output 01 00 00 00 02.
std::vector<uint8_t> encode(const Frame& frame) {
    Writer body;
    std::visit(Overloaded{
                   [&](const Hello& hello) {
                       body.u8(static_cast<uint8_t>(FrameType::Hello));
                       body.u32(hello.magic);
                       body.u32(hello.version);
                   },
                   [&](const NoOp&) { body.u8(static_cast<uint8_t>(FrameType::NoOp)); },
                   [&](const RunScript& run) {
                       body.u8(static_cast<uint8_t>(FrameType::RunScript));
                       body.text(run.script);
                       body.text(run.sha256);
                       // The argument count comes before the arguments; decode refuses counts
                       // above kMaxArguments.
                       body.u32(static_cast<uint32_t>(run.arguments.size()));
                       for (const std::string& argument : run.arguments)
                           body.text(argument);
                   },
                   [&](const Output& output) {
                       body.u8(static_cast<uint8_t>(FrameType::Output));
                       body.bytes.insert(body.bytes.end(), output.bytes.begin(), output.bytes.end());
                   },
                   [&](const Finished& finished) {
                       body.u8(static_cast<uint8_t>(FrameType::Finished));
                       // A signed status travels as its 32-bit pattern and is cast back to int32_t
                       // in decode.
                       body.u32(static_cast<uint32_t>(finished.exit_status));
                   },
                   [&](const Refused& refused) {
                       body.u8(static_cast<uint8_t>(FrameType::Refused));
                       body.u32(static_cast<uint32_t>(refused.code));
                       body.text(refused.reason);
                   },
               },
               frame);
    Writer whole;
    whole.u32(static_cast<uint32_t>(body.bytes.size()));
    whole.bytes.insert(whole.bytes.end(), body.bytes.begin(), body.bytes.end());
    return whole.bytes;
}

std::optional<Frame> decode(std::span<const uint8_t> body) {
    Reader reader(body);
    uint8_t type = 0;
    if (!reader.u8(type))
        return std::nullopt;
    std::optional<Frame> frame;
    // A type byte that matches no case leaves frame empty, so the check after the switch rejects
    // it.
    switch (static_cast<FrameType>(type)) {
    case FrameType::Hello: {
        Hello hello;
        if (reader.u32(hello.magic) && reader.u32(hello.version))
            frame = hello;
        break;
    }
    case FrameType::NoOp:
        frame = NoOp{};
        break;
    case FrameType::RunScript: {
        RunScript run;
        uint32_t count = 0;
        // The count is checked before the loop, so a huge claimed count cannot drive it; each
        // argument must still fit in the body.
        if (!reader.text(run.script) || !reader.text(run.sha256) || !reader.u32(count) ||
            count > kMaxArguments)
            return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            std::string argument;
            if (!reader.text(argument))
                return std::nullopt;
            run.arguments.push_back(std::move(argument));
        }
        frame = std::move(run);
        break;
    }
    case FrameType::Output:
        frame = Output{reader.rest()};
        break;
    case FrameType::Finished: {
        uint32_t status = 0;
        if (reader.u32(status))
            frame = Finished{static_cast<int32_t>(status)};
        break;
    }
    case FrameType::Refused: {
        Refused refused;
        uint32_t code = 0;
        if (reader.u32(code) && reader.text(refused.reason)) {
            refused.code = static_cast<int32_t>(code);
            frame = std::move(refused);
        }
        break;
    }
    }
    // Rejects both a failed field read and leftover bytes, for example a Finished body of six
    // bytes instead of five.
    if (!frame || !reader.at_end())
        return std::nullopt;
    return frame;
}

// Once an error is set, the stream is abandoned and later bytes are dropped.
void FrameReader::append(std::span<const uint8_t> bytes) {
    if (!error_)
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// The length is read from the first four buffered bytes without consuming them, so a partial frame
// stays buffered until a later call.
std::optional<Frame> FrameReader::next() {
    if (error_ || buffer_.size() < 4)
        return std::nullopt;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(buffer_[static_cast<size_t>(i)]) << (8 * i);
    // A zero length cannot hold a type byte; a length over kMaxFrameSize marks the stream bad
    // instead of being buffered.
    if (length == 0 || length > kMaxFrameSize) {
        error_ = true;
        return std::nullopt;
    }
    if (buffer_.size() - 4 < length)
        return std::nullopt;
    auto frame = decode(std::span<const uint8_t>(buffer_.data() + 4, length));
    // The frame's bytes are removed whether or not it decoded; a bad body still sets the error.
    buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
    if (!frame)
        error_ = true;
    return frame;
}

} // namespace corvane::updater::helper

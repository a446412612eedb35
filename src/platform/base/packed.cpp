/*
 * Implements the limited writer and the reader over borrowed bytes. Each call that adds or
 * consumes bytes first asks reserve or take whether they fit. A failed check clears the shared ok_
 * flag for good, so every later call is refused and the buffer stays as it was.
 */
#include "platform/base/packed.h"

#include <cstring>

namespace corvane::base {

bool ByteWriter::reserve(std::size_t count) {
    // Testing count > limit_ first keeps limit_ - count from wrapping, and comparing size against
    // limit_ - count avoids overflowing size + count.
    if (!ok_ || count > limit_ || bytes_.size() > limit_ - count)
        ok_ = false;
    return ok_;
}

ByteWriter& ByteWriter::put_bytes(std::span<const uint8_t> bytes) {
    if (reserve(bytes.size()))
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::put_padded(std::span<const uint8_t> bytes, std::size_t width) {
    // Too-long input clears the flag here, so the reserve below also refuses and nothing is
    // written.
    if (bytes.size() > width)
        ok_ = false;
    if (reserve(width)) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        // The field is padded with zeros after the bytes: 3 bytes into width 8 adds 5 zeros.
        bytes_.resize(bytes_.size() + (width - bytes.size()), 0);
    }
    return *this;
}

ByteWriter& ByteWriter::put_padded(std::string_view text, std::size_t width) {
    return put_padded(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), width);
}

ByteWriter& ByteWriter::put_zeros(std::size_t count) {
    if (reserve(count))
        bytes_.resize(bytes_.size() + count, 0);
    return *this;
}

bool ByteReader::take(std::size_t count) {
    // position_ only advances after a successful take, so it never passes the span's size and the
    // subtraction cannot wrap.
    if (!ok_ || count > bytes_.size() - position_)
        ok_ = false;
    return ok_;
}

ByteReader& ByteReader::get_bytes(std::span<uint8_t> out) {
    if (take(out.size())) {
        if (!out.empty())
            std::memcpy(out.data(), bytes_.data() + position_, out.size());
        position_ += out.size();
    } else {
        // Zeroing on failure is what makes the integer getters return 0 after a failed read.
        std::fill(out.begin(), out.end(), uint8_t{0});
    }
    return *this;
}

std::vector<uint8_t> ByteReader::get_bytes(std::size_t count) {
    if (!take(count))
        return {};
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
    position_ += count;
    return out;
}

std::string ByteReader::get_padded(std::size_t width) {
    if (!take(width))
        return {};
    const std::string_view field(reinterpret_cast<const char*>(bytes_.data()) + position_, width);
    position_ += width;
    // A field with no zero byte is returned whole, because find gives npos.
    return std::string(field.substr(0, field.find('\0')));
}

ByteReader& ByteReader::skip(std::size_t count) {
    if (take(count))
        position_ += count;
    return *this;
}

} // namespace corvane::base

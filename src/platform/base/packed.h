// Packed records as the drivers exchange them: no padding, host byte order, encoded and decoded field by
// field so that no struct layout ever reaches the wire.
//
// Both classes keep a sticky failure flag: a write past the writer's limit, a fixed-width field given
// too much, a patch outside what was written or a read past the end fails, leaves the buffer as it was,
// and makes every later call fail too, so a codec writes or reads all of its fields and checks `ok()`
// once. A failed read yields 0 (or zero bytes). A reader only borrows its bytes; they must outlive it.
//
// CORVANE_ASSERT_SIZE(type, bytes) and CORVANE_ASSERT_BYTES(expression, bytes) check a layout at compile
// time; on failure the compiler names SizeCheck<actual, expected>, so the actual size is in the message.
// An expression holding commas goes in parentheses: CORVANE_ASSERT_BYTES((packed_size_v<A, B>), 6).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::base {

template <std::size_t ActualSize, std::size_t ExpectedSize>
struct SizeCheck {
    static_assert(ActualSize == ExpectedSize,
                  "record size differs from its layout: see SizeCheck<actual, expected>");
    static constexpr bool holds = true;
};

// The packed size of a list of fields: packed_size_v<uint16_t, uint32_t, std::array<uint8_t, 10>> == 16.
template <typename... Fields>
inline constexpr std::size_t packed_size_v = (std::size_t{0} + ... + sizeof(Fields));

class ByteWriter {
public:
    // Grows as needed; with a limit, refuses to grow past `limit` bytes.
    ByteWriter() = default;
    explicit ByteWriter(std::size_t limit) : limit_(limit) {}

    ByteWriter& put_u8(uint8_t value) { return put_integer(value); }
    ByteWriter& put_u16(uint16_t value) { return put_integer(value); }
    ByteWriter& put_u32(uint32_t value) { return put_integer(value); }
    ByteWriter& put_u64(uint64_t value) { return put_integer(value); }
    ByteWriter& put_i8(int8_t value) { return put_integer(value); }
    ByteWriter& put_i16(int16_t value) { return put_integer(value); }
    ByteWriter& put_i32(int32_t value) { return put_integer(value); }
    ByteWriter& put_i64(int64_t value) { return put_integer(value); }

    ByteWriter& put_bytes(std::span<const uint8_t> bytes);
    // A fixed-width field: the bytes, then zeros up to `width`. Longer input fails; it is never cut.
    ByteWriter& put_padded(std::span<const uint8_t> bytes, std::size_t width);
    ByteWriter& put_padded(std::string_view text, std::size_t width);
    ByteWriter& put_zeros(std::size_t count);

    // Overwrites an integer already written, for lengths and counts known only at the end. The type is
    // always spelled out: patch<uint16_t>(2, count).
    template <std::integral T>
    ByteWriter& patch(std::size_t offset, std::type_identity_t<T> value) {
        const auto encoded = std::bit_cast<std::array<uint8_t, sizeof(T)>>(value);
        if (ok_ && offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset)
            std::copy(encoded.begin(), encoded.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        else
            ok_ = false;
        return *this;
    }

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
    [[nodiscard]] std::vector<uint8_t> take() && { return std::move(bytes_); }

private:
    template <std::integral T>
    ByteWriter& put_integer(T value) {
        return put_bytes(std::bit_cast<std::array<uint8_t, sizeof(T)>>(value));
    }
    bool reserve(std::size_t count);

    std::vector<uint8_t> bytes_;
    std::size_t limit_ = std::numeric_limits<std::size_t>::max();
    bool ok_ = true;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t get_u8() { return get_integer<uint8_t>(); }
    uint16_t get_u16() { return get_integer<uint16_t>(); }
    uint32_t get_u32() { return get_integer<uint32_t>(); }
    uint64_t get_u64() { return get_integer<uint64_t>(); }
    int8_t get_i8() { return get_integer<int8_t>(); }
    int16_t get_i16() { return get_integer<int16_t>(); }
    int32_t get_i32() { return get_integer<int32_t>(); }
    int64_t get_i64() { return get_integer<int64_t>(); }

    // Fills `out` completely, or fails and fills it with zeros.
    ByteReader& get_bytes(std::span<uint8_t> out);
    std::vector<uint8_t> get_bytes(std::size_t count);
    // A fixed-width text field: `width` bytes, returned up to the first zero byte.
    std::string get_padded(std::size_t width);
    ByteReader& skip(std::size_t count);

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] std::size_t remaining() const { return ok_ ? bytes_.size() - position_ : 0; }
    // Every byte consumed and no read failed: what a decoder of a whole record checks at the end.
    [[nodiscard]] bool done() const { return ok_ && position_ == bytes_.size(); }

private:
    template <std::integral T>
    T get_integer() {
        std::array<uint8_t, sizeof(T)> encoded{};
        get_bytes(encoded);
        return std::bit_cast<T>(encoded);
    }
    bool take(std::size_t count);

    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

} // namespace corvane::base

#define CORVANE_ASSERT_BYTES(actual, expected)                                                               \
    static_assert(::corvane::base::SizeCheck<(actual), (expected)>::holds)
#define CORVANE_ASSERT_SIZE(type, bytes) CORVANE_ASSERT_BYTES(sizeof(type), bytes)

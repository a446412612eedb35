/*
 * Decodes a binary property list held in memory into a Value tree. read_trailer checks the 32-byte
 * trailer at the end and fixes the offset and reference widths, the object count, the top object
 * and the offset table's position; object_at turns an object number into its marker, length and
 * content position, checking that all of it lies between the header and the offset table. read
 * walks containers depth first with an explicit stack of frames instead of recursion, decoding
 * scalars through scalar, bounding depth by PlistLimits and rejecting cycles and runaway
 * expansion. Every multi-byte number is read big-endian.
 */
#include "platform/cf/internal/binary_plist.h"

#include "platform/base/macroman.h"
#include "platform/cf/internal/plist_common.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace corvane::cf::internal {
namespace {

class BinaryReader {
public:
    BinaryReader(std::span<const uint8_t> bytes, std::string_view source, const PlistLimits& limits)
        : bytes_(bytes), source_(source), limits_(limits) {}

    // A top object that is neither an array nor a dictionary is decoded and returned directly,
    // with no depth check.
    Result<Value> read() {
        CORVANE_TRY(read_trailer());
        auto top = object_at(top_object_);
        if (!top)
            return top.error();
        if (!is_container(*top))
            return scalar(*top);
        // The top container counts as depth 1, so a limit below 1 refuses any container.
        if (limits_.max_depth < 1)
            return failure(kPlistTooDeep, source_, too_deep_reason(limits_.max_depth));

        // on_path_ marks the containers on the current path from the top down: a container met
        // again while marked is a cycle, while one container shared by two separate branches is
        // accepted.
        on_path_.assign(object_count_, false);
        Value result = new_container(*top);
        std::vector<Frame> frames;
        frames.push_back({*top, result, 0});
        on_path_[top_object_] = true;
        // Counts every object visited, keys included; a shared subtree is expanded once per
        // reference, and the walk fails once the count passes the input's byte count, which bounds
        // the work a small input can cause.
        size_t expanded = 1;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            // A finished frame clears its mark so the same container may appear again in a later
            // branch.
            if (frame.next == frame.object.count) {
                on_path_[frame.object.index] = false;
                frames.pop_back();
                continue;
            }
            const uint64_t position = frame.next++;
            // A dictionary with count n holds n key references followed by n value references, so
            // entry p reads its key at p and its value at n + p.
            const bool dictionary = frame.object.marker >> 4 == 0xD;
            std::string key;
            if (dictionary) {
                auto key_object = object_at(reference(frame.object, position));
                if (!key_object)
                    return key_object.error();
                auto key_text = dictionary_key(*key_object);
                if (!key_text)
                    return key_text.error();
                key = std::move(*key_text);
                ++expanded;
            }
            const uint64_t child_index =
                reference(frame.object, dictionary ? frame.object.count + position : position);
            if (++expanded > bytes_.size())
                return damaged("too many objects");
            auto child = object_at(child_index);
            if (!child)
                return child.error();
            Value value;
            if (is_container(*child)) {
                if (on_path_[child_index])
                    return damaged("reference cycle");
                // frames.size() is the parent's depth: with max_depth 2 a top dictionary may hold
                // containers, but those may hold only scalars.
                if (static_cast<int>(frames.size()) >= limits_.max_depth)
                    return failure(kPlistTooDeep, source_, too_deep_reason(limits_.max_depth));
                value = new_container(*child);
            } else {
                auto decoded = scalar(*child);
                if (!decoded)
                    return decoded.error();
                value = std::move(*decoded);
            }
            // The child is stored in its parent before it is pushed, and frame is not used after
            // the push, since push_back may move the frames and leave that reference dangling.
            if (dictionary)
                frame.container.as_dictionary()->set(key, value);
            else
                frame.container.as_array()->push_back(value);
            if (is_container(*child)) {
                on_path_[child_index] = true;
                frames.push_back({*child, std::move(value), 0});
            }
        }
        return result;
    }

private:
    // An object's marker and where its content lies; `count` is the length of a string, data, array or
    // dictionary.
    struct Object {
        uint64_t index = 0;
        uint8_t marker = 0;
        uint64_t count = 0;
        // content starts as the byte after the marker and is moved past a length integer by
        // read_count; index is the object number that on_path_ is indexed by.
        size_t content = 0;
    };

    struct Frame {
        Object object;
        Value container;
        // The position of the next entry to expand, from 0 up to object.count.
        uint64_t next;
    };

    Error damaged(std::string_view detail) const {
        return failure(kPlistMalformed, source_,
                       "damaged binary property list (" + std::string(detail) + ")");
    }

    // Reads size bytes as a big-endian unsigned number, at most 8 here, so it fits; the bytes 01
    // 02 give 0x0102.
    uint64_t read_unsigned(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value = (value << 8) | bytes_[at + i];
        return value;
    }

    Status read_trailer() {
        constexpr size_t kTrailerSize = 32;
        // The input must hold at least the header magic, one byte of object data and the trailer.
        if (bytes_.size() < kBinaryMagic.size() + 1 + kTrailerSize)
            return damaged("bad trailer");
        const size_t trailer = bytes_.size() - kTrailerSize;
        offset_size_ = bytes_[trailer + 6];
        reference_size_ = bytes_[trailer + 7];
        object_count_ = read_unsigned(trailer + 8, 8);
        top_object_ = read_unsigned(trailer + 16, 8);
        const uint64_t table = read_unsigned(trailer + 24, 8);
        // The offset table must start after the header, end before the trailer and have room for
        // every object's offset; a 100-byte input has its trailer at 68, so a table at 60 with
        // 1-byte offsets allows at most 8 objects.
        if (offset_size_ < 1 || offset_size_ > 8 || reference_size_ < 1 || reference_size_ > 8 ||
            object_count_ == 0 || top_object_ >= object_count_ || table <= kBinaryMagic.size() ||
            table >= trailer || object_count_ > (trailer - table) / offset_size_)
            return damaged("bad trailer");
        offset_table_ = static_cast<size_t>(table);
        return {};
    }

    static bool is_container(const Object& object) {
        const int type = object.marker >> 4;
        return type == 0xA || type == 0xD;
    }

    static Value new_container(const Object& object) {
        return object.marker >> 4 == 0xA ? Value::array() : Value::dictionary();
    }

    // Objects lie between the header and the offset table; nothing is read outside that range.
    Result<Object> object_at(uint64_t index) const {
        // Every reference passes through here, so a bad one fails as damage instead of reading
        // outside the offset table.
        if (index >= object_count_)
            return damaged("object reference out of range");
        // read_trailer sized the offset table for object_count_ entries, so this read stays inside
        // the input.
        const uint64_t offset = read_unsigned(offset_table_ + index * offset_size_, offset_size_);
        if (offset < kBinaryMagic.size() || offset >= offset_table_)
            return damaged("object offset out of range");
        Object object;
        object.index = index;
        object.marker = bytes_[offset];
        object.content = static_cast<size_t>(offset) + 1;
        const int type = object.marker >> 4;
        const int info = object.marker & 0xF;
        uint64_t length = 0;
        // The marker's high nibble is the type and its low nibble a size exponent or length:
        // integers take 2^info bytes (1 to 16), reals 4 or 8, the 0x33 marker 8, type 0x8 info + 1
        // bytes, and types 0x4, 0x5, 0x6, 0xA and 0xD a count.
        switch (type) {
        case 0x0:
            if (object.marker != 0x08 && object.marker != 0x09)
                return unknown_type(object.marker);
            break;
        case 0x1:
            if (info > 4)
                return unknown_type(object.marker);
            length = uint64_t{1} << info;
            break;
        case 0x2:
            if (info != 2 && info != 3)
                return unknown_type(object.marker);
            length = uint64_t{1} << info;
            break;
        case 0x3:
            if (object.marker != 0x33)
                return unknown_type(object.marker);
            length = 8;
            break;
        case 0x8:
            if (info != 0 && info != 1 && info != 3 && info != 7)
                return unknown_type(object.marker);
            length = static_cast<uint64_t>(info) + 1;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xD: {
            CORVANE_TRY(read_count(object, info));
            // Bytes per counted element: 2 for a UTF-16 unit, one reference per array entry, two
            // per dictionary entry for its key and value, and 1 for data and type 0x5 strings.
            const uint64_t unit = type == 0x6   ? 2
                                  : type == 0xA ? reference_size_
                                  : type == 0xD ? 2u * reference_size_
                                                : 1;
            // Comparing the count with the room divided by the unit refuses lengths whose product
            // would overflow before it is computed.
            if (object.count > (offset_table_ - object.content) / unit)
                return damaged("object overruns the offset table");
            length = object.count * unit;
            break;
        }
        default:
            return unknown_type(object.marker);
        }
        // A fixed-size scalar whose bytes would run into the offset table fails here.
        if (object.content > offset_table_ || length > offset_table_ - object.content)
            return damaged("object overruns the offset table");
        return object;
    }

    // A count of 15 or more follows the marker as an integer object.
    Status read_count(Object& object, int info) const {
        // Marker 0x4F followed by 0x11 0x01 0x00 gives a 2-byte count of 0x0100 = 256, and content
        // moves 3 bytes past the marker.
        if (info != 0xF) {
            object.count = static_cast<uint64_t>(info);
            return {};
        }
        if (object.content >= offset_table_)
            return damaged("object overruns the offset table");
        const uint8_t size_marker = bytes_[object.content];
        // Only length integers of 1, 2, 4 or 8 bytes are accepted.
        if (size_marker >> 4 != 0x1 || (size_marker & 0xF) > 3)
            return damaged("bad object length");
        const size_t size = size_t{1} << (size_marker & 0xF);
        if (size > offset_table_ - object.content - 1)
            return damaged("object overruns the offset table");
        object.count = read_unsigned(object.content + 1, size);
        object.content += 1 + size;
        return {};
    }

    Error unknown_type(uint8_t marker) const {
        char detail[32];
        std::snprintf(detail, sizeof detail, "unknown object type 0x%02X", marker);
        return damaged(detail);
    }

    // A reference is a plain object number; object_at checks it when it is followed.
    uint64_t reference(const Object& container, uint64_t position) const {
        return read_unsigned(container.content + position * reference_size_, reference_size_);
    }

    Result<std::string> dictionary_key(const Object& object) const {
        const int type = object.marker >> 4;
        // Only type 0x5 and UTF-16 strings are taken as keys, and both are decoded by scalar into
        // string Values.
        if (type != 0x5 && type != 0x6)
            return damaged("dictionary key is not a string");
        auto key = scalar(object);
        if (!key)
            return key.error();
        return *key->as_string();
    }

    Result<Value> scalar(const Object& object) const {
        const uint8_t* content = bytes_.data() + object.content;
        const int info = object.marker & 0xF;
        switch (object.marker >> 4) {
        case 0x0:
            // 0x09 is true and 0x08 false; object_at has already refused every other type-0
            // marker.
            return Value::boolean(object.marker == 0x09);
        case 0x1:
            return integer(object.content, size_t{1} << info);
        case 0x2: {
            if (info == 2) {
                // The 4-byte real is a big-endian float rebuilt from its bits and then widened.
                uint32_t bits = static_cast<uint32_t>(read_unsigned(object.content, 4));
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                return Value::real(value);
            }
            return Value::real(read_double(object.content));
        }
        case 0x3:
            // The date is kept as the stored double, read like an 8-byte real.
            return Value::date(read_double(object.content));
        case 0x4:
            return Value::data(std::vector<uint8_t>(content, content + object.count));
        case 0x5: {
            std::string text(reinterpret_cast<const char*>(content), object.count);
            // Type 0x5 bytes are taken as text and must be valid UTF-8.
            if (!base::utf8::is_valid(text))
                return invalid_utf8(source_);
            return Value::string(std::move(text));
        }
        case 0x6:
            return utf16_string(object);
        case 0x8:
            // The value takes info + 1 bytes, from 1 to 8.
            return uid_value(read_unsigned(object.content, static_cast<size_t>(info) + 1));
        default:
            return unknown_type(object.marker);
        }
    }

    double read_double(size_t at) const {
        const uint64_t bits = read_unsigned(at, 8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes hold values beyond the signed 64-bit range,
    // which this model cannot keep.
    Result<Value> integer(size_t at, size_t size) const {
        // Up to 4 bytes read as unsigned, so FF FF FF FF is 4294967295 rather than -1; 8 bytes are
        // reinterpreted as two's complement.
        if (size <= 4)
            return Value::integer(static_cast<int64_t>(read_unsigned(at, size)));
        if (size == 8)
            return Value::integer(static_cast<int64_t>(read_unsigned(at, 8)));
        const uint64_t high = read_unsigned(at, 8);
        const uint64_t low = read_unsigned(at + 8, 8);
        // The 128-bit value fits an int64 only when its high half is the sign extension of its low
        // half: high 0 with low below 2^63, or high all ones with low at or above 2^63; all ones
        // in both halves gives -1.
        const bool fits =
            (high == 0 && low <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ||
            (high == ~uint64_t{0} && low > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        if (!fits)
            return failure(kPlistMalformed, source_, "integer out of range");
        return Value::integer(static_cast<int64_t>(low));
    }

    Result<Value> utf16_string(const Object& object) const {
        std::string text;
        text.reserve(object.count);
        for (uint64_t i = 0; i < object.count; ++i) {
            char32_t unit = static_cast<char32_t>(read_unsigned(object.content + i * 2, 2));
            // A low surrogate with no high one before it is refused.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 >= object.count)
                    return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
                const char32_t low = static_cast<char32_t>(read_unsigned(object.content + (i + 1) * 2, 2));
                if (low < 0xDC00 || low > 0xDFFF)
                    return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            append_utf8(text, unit);
        }
        return Value::string(std::move(text));
    }

    // 0x1F600 becomes F0 9F 98 80; utf16_string never passes a lone surrogate, since those are
    // refused before the call.
    static void append_utf8(std::string& text, char32_t code_point) {
        if (code_point < 0x80) {
            text.push_back(static_cast<char>(code_point));
        } else if (code_point < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else if (code_point < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        }
    }

    std::span<const uint8_t> bytes_;
    std::string_view source_;
    // Held by reference, so the reader must not outlive the PlistLimits it was given.
    const PlistLimits& limits_;
    size_t offset_size_ = 0;
    size_t reference_size_ = 0;
    uint64_t object_count_ = 0;
    uint64_t top_object_ = 0;
    size_t offset_table_ = 0;
    // Indexed by object number and sized to object_count_ once the top is known to be a container.
    std::vector<bool> on_path_;
};

} // namespace

Result<Value> read_binary_plist(std::span<const uint8_t> bytes, std::string_view source,
                                const PlistLimits& limits) {
    // The reader lives only for this call, so its views of bytes and source and its reference to
    // limits last no longer than the caller's arguments.
    return BinaryReader(bytes, source, limits).read();
}

} // namespace corvane::cf::internal

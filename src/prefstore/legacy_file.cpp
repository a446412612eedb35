/*
 * Decodes the older binary preference files into a LegacySettings without calling the driver. A
 * Cursor walks the bytes front to back, and each read goes through take, which refuses reads past
 * the end and keeps the first reason given. parse_legacy_file checks the size, reads the 3-byte
 * version when the layout is versioned, and dispatches to read_version_200 or read_old_layout;
 * both read the dataspaces through read_dataspaces. Any reader returning false turns into a
 * kParamErr carrying the cursor's reason.
 */
#include "prefstore/legacy_file.h"

#include <cstring>
#include <string_view>

namespace corvane::prefstore {
namespace {

using driverapi::act_item;
using driverapi::action_list_info;

// Reads the file front to back; every take names what it reads, so a refusal says where it stopped.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Cannot wrap, because position_ only ever advances by counts already checked against left().
    [[nodiscard]] std::size_t left() const { return bytes_.size() - position_; }
    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] bool at_end() const { return position_ == bytes_.size(); }

    // The next `count` bytes, or nothing (and the refusal noted) when fewer remain.
    std::optional<std::span<const uint8_t>> take(std::size_t count, const std::string& what) {
        // A count equal to left() is allowed and empties the cursor; a count of zero gives an
        // empty span. For example, 4 bytes needed at byte 10 of 12 fails with "2 left".
        if (count > left()) {
            fail(what + " runs past the end of the file (" + std::to_string(count) +
                 " bytes needed at byte " + std::to_string(position_) + ", " + std::to_string(left()) +
                 " left)");
            return std::nullopt;
        }
        auto piece = bytes_.subspan(position_, count);
        position_ += count;
        return piece;
    }

    template <typename T>
    std::optional<T> take_integer(const std::string& what) {
        const auto piece = take(sizeof(T), what);
        if (!piece)
            return std::nullopt;
        // Copies the bytes in host byte order, so the file's integers need no alignment.
        T value;
        std::memcpy(&value, piece->data(), sizeof(T));
        return value;
    }

    // Only the first reason is kept, so a later failure cannot replace the message naming where
    // decoding stopped.
    void fail(std::string why) {
        if (why_.empty())
            why_ = std::move(why);
    }
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
    std::string why_;
};

base::Error refused(const std::string& why) {
    return base::Error(base::kParamErr, why);
}

// A text field of `width` bytes up to its first zero, kept to width − 1 bytes.
std::string field_text(std::span<const uint8_t> field) {
    // strnlen is bounded by size − 1, so the last byte is never taken. For example, a 32-byte
    // label with no zero yields 31 characters. Callers pass the 32- and 128-byte set fields.
    const auto* text = reinterpret_cast<const char*>(field.data());
    return std::string(text, strnlen(text, field.size() - 1));
}

LegacyFormat format_of(std::span<const uint8_t> version) {
    // The comparison is exact over all three bytes. For example, "20 " becomes OtherVersion and is
    // read with the old layout.
    const std::string_view text(reinterpret_cast<const char*>(version.data()), version.size());
    if (text == "200")
        return LegacyFormat::Version200;
    if (text == "100")
        return LegacyFormat::Version100;
    if (text == "101")
        return LegacyFormat::Version101;
    return LegacyFormat::OtherVersion;
}

// Dataspace count, largest size, then the records; each no longer than the declared largest size.
bool read_dataspaces(Cursor& cursor, LegacySettings& settings) {
    // Both 16-bit headers are read before either is checked, so a short file reports the first one
    // that ran out.
    const auto count = cursor.take_integer<uint16_t>("the dataspace count");
    const auto largest = cursor.take_integer<uint16_t>("the largest dataspace size");
    if (!count || !largest)
        return false;
    // Each record needs at least its 4-byte head: a count the file cannot hold is refused before use.
    if (static_cast<std::size_t>(*count) * 4 > cursor.left()) {
        cursor.fail("the dataspace count " + std::to_string(*count) + " needs more than the " +
                    std::to_string(cursor.left()) + " bytes left");
        return false;
    }
    for (uint16_t index = 0; index < *count; ++index) {
        const std::string what = "dataspace record " + std::to_string(index + 1);
        // Each record is a 16-bit length and a 16-bit id followed by `length` bytes of data.
        const auto length = cursor.take_integer<uint16_t>(what);
        const auto id = cursor.take_integer<uint16_t>(what);
        if (!length || !id)
            return false;
        // A length equal to the declared largest is accepted; only a larger one is refused.
        if (*length > *largest) {
            cursor.fail(what + " is " + std::to_string(*length) +
                        " bytes long, more than the declared largest size " + std::to_string(*largest));
            return false;
        }
        const auto data = cursor.take(*length, what);
        if (!data)
            return false;
        settings.dataspaces.push_back({static_cast<int16_t>(*id), {data->begin(), data->end()}});
    }
    return true;
}

bool read_version_200(Cursor& cursor, LegacySettings& settings) {
    // Of the three acceleration bytes, only the first is kept.
    const auto acceleration = cursor.take(kLegacyAccelerationBytes, "the acceleration");
    if (!acceleration)
        return false;
    settings.acceleration_level = (*acceleration)[0];
    const auto chord = cursor.take(kLegacyChordBytes, "the chording speed");
    if (!chord)
        return false;
    settings.chord_speed.emplace();
    std::copy(chord->begin(), chord->end(), settings.chord_speed->begin());
    if (!read_dataspaces(cursor, settings))
        return false;
    // Sets follow one another until the bytes run out exactly. A set cut short anywhere refuses
    // the whole file, including its 32-byte label, 128-byte application, 4-byte cache size and
    // cache data.
    while (!cursor.at_end()) {
        // Sets are numbered from 0 in messages, while dataspace records are numbered from 1.
        const std::string what = "application set " + std::to_string(settings.app_sets.size());
        const auto label = cursor.take(kLegacySetLabelBytes, "the name of " + what);
        const auto application = cursor.take(kLegacySetApplicationBytes, "the application of " + what);
        const auto size = cursor.take_integer<uint32_t>("the cache size of " + what);
        if (!label || !application || !size)
            return false;
        const auto cache = cursor.take(*size, "the cache data of " + what);
        if (!cache)
            return false;
        settings.app_sets.push_back(
            {field_text(*label), field_text(*application), {cache->begin(), cache->end()}});
    }
    return true;
}

bool read_old_layout(Cursor& cursor, LegacySettings& settings) {
    // Twenty-five buttons for "100" and 26 for every other format, including Unversioned.
    const std::size_t buttons = legacy_button_count(settings.format);
    const auto acceleration = cursor.take(kLegacyAccelerationBytes, "the acceleration");
    if (!acceleration)
        return false;
    settings.acceleration_level = (*acceleration)[0];

    // All lengths come first in the file, then all the lists, so the lists cannot be read until
    // every length is known.
    std::vector<int16_t> lengths;
    for (std::size_t button = 0; button < buttons; ++button) {
        const auto length = cursor.take_integer<int16_t>("the action-list lengths");
        if (!length)
            return false;
        if (*length < 0) {
            cursor.fail("button " + std::to_string(button) + " has a negative action-list length (" +
                        std::to_string(*length) + ")");
            return false;
        }
        lengths.push_back(*length);
    }
    for (std::size_t button = 0; button < buttons; ++button) {
        // The product is formed in size_t, so even 32767 records times act_item::kSize cannot
        // overflow before take checks it against what is left.
        const auto records = cursor.take(static_cast<std::size_t>(lengths[button]) * act_item::kSize,
                                         "the action list of button " + std::to_string(button));
        if (!records)
            return false;
        std::vector<act_item>& list = settings.action_lists.emplace_back();
        base::ByteReader reader(*records);
        for (int16_t index = 0; index < lengths[button]; ++index)
            list.push_back(act_item::read_from(reader));
    }

    std::vector<int16_t> counts;
    for (std::size_t button = 0; button < buttons; ++button) {
        const auto count = cursor.take_integer<int16_t>("the name counts");
        if (!count)
            return false;
        // The counts allowed are 0 to kMaxLegacyNamesPerButton inclusive; anything else refuses
        // the file.
        if (*count < 0 || static_cast<std::size_t>(*count) > kMaxLegacyNamesPerButton) {
            cursor.fail("button " + std::to_string(button) + " has a name count of " +
                        std::to_string(*count) + " (0 to " + std::to_string(kMaxLegacyNamesPerButton) +
                        " allowed)");
            return false;
        }
        counts.push_back(*count);
    }
    for (std::size_t button = 0; button < buttons; ++button) {
        const auto records = cursor.take(static_cast<std::size_t>(counts[button]) * action_list_info::kSize,
                                         "the names of button " + std::to_string(button));
        if (!records)
            return false;
        std::vector<action_list_info>& names = settings.names.emplace_back();
        base::ByteReader reader(*records);
        for (int16_t index = 0; index < counts[button]; ++index) {
            action_list_info info = action_list_info::read_from(reader);
            // A label always ends inside its field.
            info.name_str.back() = 0;
            // The reserved field is zeroed, so whatever the file held there is not carried
            // forward.
            info.reserved = 0;
            names.push_back(info);
        }
    }

    if (!read_dataspaces(cursor, settings))
        return false;
    // A "100" file ends at its dataspaces, and any bytes after them are not examined.
    if (settings.format == LegacyFormat::Version100)
        return true;
    // Older releases wrote these last two only when they had them: a file that ends here is complete, and
    // an incomplete item 17 leaves nothing for the chording speed.
    if (cursor.left() < kLegacyAppItem17Bytes)
        return true;
    // This take cannot fail, since at least kLegacyAppItem17Bytes were checked to remain.
    const auto item = cursor.take(kLegacyAppItem17Bytes, "application item 17");
    settings.app_item17.emplace();
    std::copy(item->begin(), item->end(), settings.app_item17->begin());
    // The chording speed is taken only when all four bytes remain. One to three trailing bytes are
    // ignored, and so is anything after the chording speed.
    if (cursor.left() >= kLegacyChordBytes) {
        const auto chord = cursor.take(kLegacyChordBytes, "the chording speed");
        settings.chord_speed.emplace();
        std::copy(chord->begin(), chord->end(), settings.chord_speed->begin());
    }
    return true;
}

} // namespace

std::size_t legacy_button_count(LegacyFormat format) {
    return format == LegacyFormat::Version100 ? 25 : 26;
}

base::Result<LegacySettings> parse_legacy_file(std::span<const uint8_t> bytes, LegacyLayout layout) {
    // The size is checked before any byte is read, so an oversized file is refused whatever its
    // contents.
    if (bytes.size() > kMaxLegacyFileBytes)
        return refused("the file has " + std::to_string(bytes.size()) + " bytes, more than the " +
                       std::to_string(kMaxLegacyFileBytes) + " a preference file can hold");
    Cursor cursor(bytes);
    LegacySettings settings;
    // With any other layout no version is read and the format stays Unversioned, which reads as
    // the old layout.
    if (layout == LegacyLayout::Versioned) {
        const auto version = cursor.take(kLegacyVersionBytes, "the version");
        if (!version)
            return refused(cursor.why());
        settings.format = format_of(*version);
    }
    const bool read = settings.format == LegacyFormat::Version200 ? read_version_200(cursor, settings)
                                                                  : read_old_layout(cursor, settings);
    if (!read)
        return refused(cursor.why());
    return settings;
}

} // namespace corvane::prefstore

/*
 * Builds and consumes a length-prefixed byte value. Every write appends at the end and rewrites
 * the leading length field; every read copies bytes from just after that field, erases them and
 * rewrites the field, so the field always equals the vector's size. The record writers go through
 * ByteWriter, and the record readers first take exactly the record's size with read, so a short
 * buffer fails before any record is decoded.
 */
#include "driverapi/flattened_data.h"

#include <cstring>
#include <limits>

namespace corvane::driverapi {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;
using base::Status;

namespace {

// The length field of a flattened buffer, when it lies within the bytes given.
std::optional<uint32_t> valid_length(std::span<const uint8_t> flattened) {
    // A buffer shorter than the field itself has no length to trust.
    if (flattened.size() < TDFlattenedData::kLengthBytes)
        return std::nullopt;
    uint32_t length;
    std::memcpy(&length, flattened.data(), sizeof length);
    if (length < TDFlattenedData::kLengthBytes || length > flattened.size())
        return std::nullopt;
    return length;
}

template <typename Record>
std::vector<uint8_t> encoded(const Record& record) {
    ByteWriter writer;
    record.write_to(writer);
    return std::move(writer).take();
}

} // namespace

// An empty value is just the 4-byte field, holding 4.
TDFlattenedData::TDFlattenedData() : buffer_(kLengthBytes, 0) {
    update_length();
}

Result<TDFlattenedData> TDFlattenedData::create(std::span<const uint8_t> flattened) {
    TDFlattenedData data;
    if (auto set = data.setData(flattened); !set.ok())
        return set.error();
    return data;
}

Status TDFlattenedData::setData(std::span<const uint8_t> flattened) {
    auto length = valid_length(flattened);
    if (!length)
        return Error(base::kParamErr, "a flattened value whose length field does not fit its bytes");
    // Bytes past the length field are dropped: 10 bytes whose field says 6 keep only 6.
    buffer_.assign(flattened.begin(), flattened.begin() + *length);
    return {};
}

void TDFlattenedData::update_length() {
    const auto length = static_cast<uint32_t>(buffer_.size());
    std::memcpy(buffer_.data(), &length, sizeof length);
}

void TDFlattenedData::write(std::span<const uint8_t> bytes) {
    // Written as a subtraction so the size check itself cannot overflow.
    if (bytes.size() > std::numeric_limits<uint32_t>::max() - buffer_.size())
        return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    update_length();
}

void TDFlattenedData::write(uint8_t value) {
    write(std::span(&value, 1));
}

void TDFlattenedData::write(int16_t value) {
    write(std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
}

void TDFlattenedData::write(uint32_t value) {
    write(std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
}

void TDFlattenedData::write(int32_t value) {
    write(std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
}

void TDFlattenedData::write(const mouse_version_info& info) {
    write(encoded(info));
}

void TDFlattenedData::write(const action_list_info& info) {
    write(encoded(info));
}

// The link words are rewritten from the item positions: three items get links 1, 2 and 0, whatever
// links they carried.
void TDFlattenedData::write(const std::vector<act_item>& items) {
    if (items.size() > std::numeric_limits<uint16_t>::max())
        return;
    ByteWriter writer;
    writer.put_u16(static_cast<uint16_t>(items.size()));
    for (std::size_t index = 0; index < items.size(); ++index) {
        act_item item = items[index];
        item.next = index + 1 < items.size() ? static_cast<uint32_t>(index + 1) : 0;
        item.write_to(writer);
    }
    write(writer.bytes());
}

void TDFlattenedData::writeUnknownData(std::span<const uint8_t> bytes) {
    // The 4-byte prefix is included in the limit, so either both writes happen or neither does.
    if (bytes.size() > std::numeric_limits<uint32_t>::max() - sizeof(uint32_t) - buffer_.size())
        return;
    write(static_cast<uint32_t>(bytes.size()));
    write(bytes);
}

std::optional<std::vector<uint8_t>> TDFlattenedData::read(uint32_t n) {
    if (n > remaining())
        return std::nullopt;
    const auto first = buffer_.begin() + kLengthBytes;
    std::vector<uint8_t> copy(first, first + n);
    buffer_.erase(first, first + n);
    update_length();
    return copy;
}

std::optional<uint32_t> TDFlattenedData::readULong() {
    auto bytes = read(sizeof(uint32_t));
    if (!bytes)
        return std::nullopt;
    uint32_t value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

std::optional<bool> TDFlattenedData::readBool() {
    auto value = readULong();
    if (!value)
        return std::nullopt;
    return *value != 0;
}

std::optional<uint8_t> TDFlattenedData::readUByte() {
    auto bytes = read(1);
    if (!bytes)
        return std::nullopt;
    return bytes->front();
}

std::optional<int16_t> TDFlattenedData::readShort() {
    auto bytes = read(sizeof(int16_t));
    if (!bytes)
        return std::nullopt;
    int16_t value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

std::optional<mouse_version_info> TDFlattenedData::readMouseVersionInfo() {
    auto bytes = read(mouse_version_info::kSize);
    if (!bytes)
        return std::nullopt;
    ByteReader reader(*bytes);
    return mouse_version_info::read_from(reader);
}

std::optional<action_list_info> TDFlattenedData::readActionListInfo() {
    auto bytes = read(action_list_info::kSize);
    if (!bytes)
        return std::nullopt;
    ByteReader reader(*bytes);
    return action_list_info::read_from(reader);
}

// The length is peeked before anything is consumed, so a length that overruns the value leaves it
// unchanged.
std::optional<std::vector<uint8_t>> TDFlattenedData::readUnknownData() {
    if (remaining() < sizeof(uint32_t))
        return std::nullopt;
    uint32_t length;
    std::memcpy(&length, buffer_.data() + kLengthBytes, sizeof length);
    if (length > remaining() - sizeof(uint32_t))
        return std::nullopt;
    (void)readULong();
    return read(length);
}

// Example: with count 3 and non-zero links, the items get links 1 and 2, and the last item is
// forced to 0. If the bytes run out after one item, that single item is returned with link 0.
std::vector<act_item> TDFlattenedData::readActItem() {
    std::vector<act_item> items;
    auto count = readShort();
    if (!count || *count < 1)
        return items;
    int remaining_items = *count;
    while (auto bytes = read(act_item::kSize)) {
        ByteReader reader(*bytes);
        items.push_back(act_item::read_from(reader));
        --remaining_items;
        // The link tested is the one read from the bytes, before it is rewritten to the following
        // item's index.
        if (remaining_items == 0 || items.back().next == 0)
            break;
        items.back().next = static_cast<uint32_t>(items.size());
    }
    if (!items.empty())
        items.back().next = 0;
    return items;
}

} // namespace corvane::driverapi

// TDFlattenedData: the driver channel's second, simpler serialisation, used by the flattened call. A
// growable byte value: a 4-byte total length (counting itself) and then values appended back to back in
// host byte order, untagged. Writes append at the end; reads consume from the front.
//
// Reads never go past the end: a read asking for more bytes than remain returns nothing and consumes
// nothing. `readActItem` reads a 16-bit signed count and then items until the count runs out or an
// item's link word is zero; it stops early, keeping what it read, where the bytes run out. An action
// list's link words follow the list in memory: every item but the last links on, written as the index of
// the item it links to (so never zero), and the last item's link is 0; `readActItem` gives back lists in
// that form.
//
// A value holds at most 0xFFFFFFFF bytes; a write that would pass that is ignored. Construction from a
// buffer and `setData` trust only a length field that lies within the bytes given (kParamErr otherwise,
// leaving the value unchanged). Plain value type: copyable, no callbacks.
#pragma once

#include "driverapi/action_records.h"
#include "driverapi/mouse_info.h"
#include "platform/base/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::driverapi {

class TDFlattenedData {
public:
    static constexpr uint32_t kLengthBytes = 4;

    TDFlattenedData();
    static base::Result<TDFlattenedData> create(std::span<const uint8_t> flattened);

    [[nodiscard]] uint32_t getSize() const { return static_cast<uint32_t>(buffer_.size()); }
    [[nodiscard]] uint32_t getDataSize() const { return getSize() - kLengthBytes; }
    // The whole value, length field first, getSize() bytes.
    [[nodiscard]] const uint8_t* getData() const { return buffer_.data(); }
    base::Status setData(std::span<const uint8_t> flattened);

    void write(std::span<const uint8_t> bytes);
    void write(uint8_t value);
    void write(int16_t value);
    void write(uint32_t value);
    void write(int32_t value);
    void write(const mouse_version_info& info);
    void write(const action_list_info& info);
    void write(const std::vector<act_item>& items);
    void writeUnknownData(std::span<const uint8_t> bytes);

    std::optional<std::vector<uint8_t>> read(uint32_t n);
    std::optional<uint32_t> readULong();
    std::optional<bool> readBool();
    std::optional<uint8_t> readUByte();
    std::optional<int16_t> readShort();
    std::optional<mouse_version_info> readMouseVersionInfo();
    std::optional<action_list_info> readActionListInfo();
    std::optional<std::vector<uint8_t>> readUnknownData();
    // Empty when the count is below 1.
    std::vector<act_item> readActItem();

    friend bool operator==(const TDFlattenedData&, const TDFlattenedData&) = default;

private:
    void update_length();
    [[nodiscard]] uint32_t remaining() const { return getDataSize(); }

    std::vector<uint8_t> buffer_;
};

} // namespace corvane::driverapi

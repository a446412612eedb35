/*
 * Encodes and decodes the driver's numbered requests. Four small headers have byte codecs; each
 * request encodes its header and payload and sends up to three pieces through
 * MakeSimpleTransferRequest3, which connects, runs SendRequest, and validates the reply block in
 * place in the reply area. The reply handlers check the result and the exact payload size before
 * copying anything into caller storage, and map failures to 0, to the channel's negative code, or
 * to a malformed-reply code, depending on the request. The response-data functions instead let the
 * caller build or copy the request block straight into the request area and then send it.
 */
#include "driverapi/requests.h"

#include "driverapi/request_rounds.h"
#include "platform/base/result.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace corvane::driverapi {

using base::ByteReader;
using base::ByteWriter;

// Four bytes on the wire: button id, modifier byte, then the signed menu index; read_from reads
// them in the same order.
void ButtonAddress::write_to(ByteWriter& writer) const {
    writer.put_u8(button_id).put_u8(mods).put_i16(menu_index);
}

ButtonAddress ButtonAddress::read_from(ByteReader& reader) {
    ButtonAddress address;
    address.button_id = reader.get_u8();
    address.mods = reader.get_u8();
    address.menu_index = reader.get_i16();
    return address;
}

// Eight bytes: item length, item index, direction, then a reserved byte.
void ItemHeader::write_to(ByteWriter& writer) const {
    writer.put_u32(length).put_u16(index).put_u8(direction).put_u8(reserved);
}

ItemHeader ItemHeader::read_from(ByteReader& reader) {
    ItemHeader header;
    header.length = reader.get_u32();
    header.index = reader.get_u16();
    header.direction = reader.get_u8();
    header.reserved = reader.get_u8();
    return header;
}

// Eight bytes: data-space index, length, then access mode.
void DataSpaceHeader::write_to(ByteWriter& writer) const {
    writer.put_i16(ds_index).put_u16(length).put_u32(access);
}

DataSpaceHeader DataSpaceHeader::read_from(ByteReader& reader) {
    DataSpaceHeader header;
    header.ds_index = reader.get_i16();
    header.length = reader.get_u16();
    header.access = reader.get_u32();
    return header;
}

// Eight bytes: button range, modifier byte, a reserved byte, then the modifier scope as 32 bits.
void RangeHeader::write_to(ByteWriter& writer) const {
    writer.put_u8(first_button).put_u8(last_button).put_u8(mods).put_u8(reserved).put_u32(all_modifiers);
}

RangeHeader RangeHeader::read_from(ByteReader& reader) {
    RangeHeader header;
    header.first_button = reader.get_u8();
    header.last_button = reader.get_u8();
    header.mods = reader.get_u8();
    header.reserved = reader.get_u8();
    header.all_modifiers = reader.get_u32();
    return header;
}

namespace {

// A request block's fixed front: its length field, the 32-bit request code and the checksum.
constexpr uint32_t kRequestHeaderBytes = kTransferLengthBytes + sizeof(uint32_t) + kTransferChecksumBytes;

// Serialises any record with a write_to member into a fresh byte vector.
template <typename Record>
std::vector<uint8_t> encode(const Record& record) {
    ByteWriter writer;
    record.write_to(writer);
    return std::move(writer).take();
}

// What a plain-result request reports when no valid reply came: the channel's own code, or -103 for a
// reply block that failed validation (whose result reads 0, which would pass for success).
int missing_reply_code(const DriverReply& reply) {
    return reply.result < 0 ? int{reply.result} : int{kChannelReplyInvalid};
}

// The driver's own result when a valid reply came; otherwise a negative code, so success is never
// reported without a reply.
int result_code(const DriverReply& reply) {
    return reply.came() ? int{reply.result} : missing_reply_code(reply);
}

// For the requests whose callers take 1 or more as success.
int result_or_zero(const DriverReply& reply) {
    // Any missing or invalid reply becomes 0, while a valid reply's result passes through even
    // when negative.
    return reply.came() ? int{reply.result} : 0;
}

// Up to the first NUL, as the driver reads a C string, and the terminating zero.
std::vector<uint8_t> c_string(std::string_view text) {
    // "ab\0cd" sends 'a', 'b', 0; an empty text sends a single 0.
    const std::string_view kept = text.substr(0, text.find('\0'));
    std::vector<uint8_t> bytes(kept.begin(), kept.end());
    bytes.push_back(0);
    return bytes;
}

// The reply, validated in place in the reply area.
DriverReply read_reply(const DriverChannel& channel) {
    DriverReply reply;
    const td_driver_shared_memory* area = channel.out_shmem();
    if (area == nullptr)
        return reply;
    uint32_t length = 0;
    // The payload span points into the channel's reply area, so it is valid only until the next
    // transfer through the channel overwrites that area.
    const uint8_t* payload = TDTransferValidateWithResult(area->address, area->size, &length, &reply.result);
    // The payload is set only when the block validated; otherwise the reply carries just what the
    // validator wrote into `result`.
    if (payload != nullptr)
        reply.payload = std::span<const uint8_t>(payload, length);
    return reply;
}

// The reply is a 16-bit count followed by exactly that many items; with a count of 3 the rest must
// be exactly 3 * act_item::kSize bytes and `items` must hold at least 3, or the reply is
// malformed.
int read_list(const DriverReply& reply, std::span<act_item> items) {
    if (!reply.came() || reply.result < 1)
        return reply.result;
    ByteReader reader(*reply.payload);
    if (reader.remaining() < sizeof(int16_t))
        return kReplyMalformed;
    const int count = reader.get_i16();
    if (count < 0 || reader.remaining() != static_cast<std::size_t>(count) * act_item::kSize ||
        static_cast<std::size_t>(count) > items.size())
        return kReplyMalformed;
    for (int i = 0; i < count; ++i) {
        items[i] = act_item::read_from(reader);
        // The items are chained by index for the caller: a count of 3 gives links 1, 2, 0, and 0
        // ends the chain.
        items[i].next = i + 1 < count ? static_cast<uint32_t>(i + 1) : 0;
    }
    return reply.result;
}

int send_list(DriverChannel& channel, uint32_t code, const ButtonAddress& address,
              std::span<const act_item> items) {
    // The count goes out as 16 bits, so a longer list is refused with 0 before anything is sent.
    if (items.size() > std::numeric_limits<uint16_t>::max())
        return 0;
    ByteWriter list;
    list.put_u16(static_cast<uint16_t>(items.size()));
    // Each item is taken by value, so clearing `next` leaves the caller's list unchanged.
    for (act_item item : items) {
        item.next = 0; // the driver ignores links; a memory address means nothing to it
        item.write_to(list);
    }
    const auto head = encode(address);
    // Sent as two pieces: the button address, then the count and the items.
    return result_or_zero(MakeSimpleTransferRequest3(channel, code, head, list.bytes()));
}

// A NUL-terminated label, then a NUL-terminated application name, each copied only when it fits.
int read_names(const DriverReply& reply, AppLabel& label, AppName& app_name) {
    // Only a valid reply with result exactly 1 is parsed; anything else gives 0 and leaves both
    // arrays unchanged.
    if (!reply.came() || reply.result != 1)
        return 0;
    const std::span<const uint8_t> bytes = *reply.payload;
    // The last byte must be a NUL, so the search for the name's end below always stops inside the
    // payload.
    if (bytes.empty() || bytes.back() != 0)
        return 0;
    const auto label_end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const auto name_begin = label_end + 1;
    // "Lbl\0" alone has no second string and is rejected; "Lbl\0App\0" yields label "Lbl" and name
    // "App".
    if (name_begin == bytes.end())
        return 0;
    const auto name_end = std::find(name_begin, bytes.end(), uint8_t{0});
    const auto label_length = static_cast<std::size_t>(label_end - bytes.begin());
    const auto name_length = static_cast<std::size_t>(name_end - name_begin);
    // A length must be strictly below the array's size so that a terminating zero still fits after
    // the copy.
    if (label_length >= label.size() || name_length >= app_name.size())
        return 0;
    label.fill('\0');
    app_name.fill('\0');
    std::copy(bytes.begin(), label_end, label.begin());
    std::copy(name_begin, name_end, app_name.begin());
    return 1;
}

// Writes send the header and the buffer and clamp a negative result to 0; reads send only the
// header and require a payload exactly the size of the buffer before copying.
int access_item(DriverChannel& channel, uint32_t code, uint16_t index, ItemDirection direction,
                std::span<uint8_t> buffer) {
    // The buffer's size goes out as the header's 32-bit length, so a larger buffer is refused with
    // 0.
    if (buffer.size() > std::numeric_limits<uint32_t>::max())
        return 0;
    const ItemHeader header{static_cast<uint32_t>(buffer.size()), index, static_cast<uint8_t>(direction), 0};
    const auto head = encode(header);
    if (direction != ItemDirection::Read)
        return std::max(result_or_zero(MakeSimpleTransferRequest3(channel, code, head, buffer)), 0);
    const DriverReply reply = MakeSimpleTransferRequest(channel, code, head);
    if (!reply.came() || reply.result < 0 || reply.payload->size() != buffer.size())
        return 0;
    std::copy(reply.payload->begin(), reply.payload->end(), buffer.begin());
    return reply.result;
}

DriverReply button_request(DriverChannel& channel, uint32_t code, uint8_t mods, uint8_t button_id,
                           int16_t menu_index) {
    // The encoded button address is the whole payload of these requests.
    return MakeSimpleTransferRequest(channel, code, encode(ButtonAddress{button_id, mods, menu_index}));
}

} // namespace

DriverReply MakeSimpleTransferRequest3(DriverChannel& channel, uint32_t code, std::span<const uint8_t> first,
                                       std::span<const uint8_t> second, std::span<const uint8_t> third) {
    DriverReply reply;
    // Fails before anything is built, with the not-connected code as the reply's result.
    if (!channel.ConnectToDriver()) {
        reply.result = kChannelNotConnected;
        return reply;
    }
    const std::span<const uint8_t> pieces[] = {first, second, third};
    const auto add_pieces = [&pieces](tdtransfer_block& builder) {
        for (const std::span<const uint8_t> piece : pieces) {
            // A piece whose size exceeds 32 bits abandons the build, which SendRequest reports as
            // kChannelRequestAreaGrowFailed.
            if (piece.size() > std::numeric_limits<uint32_t>::max())
                return false;
            // Empty pieces add nothing, so callers can leave `second` and `third` empty.
            if (!piece.empty())
                TDTransferAdd(&builder, piece.data(), static_cast<uint32_t>(piece.size()));
        }
        return true;
    };
    const SentRequest sent = SendRequest(channel, code, add_pieces, ReplyResize::Allowed);
    if (sent.called != 0) {
        // Only the low 16 bits of the channel's code are kept in the reply's result.
        reply.result = static_cast<tdtransfer_buffer_result>(static_cast<uint16_t>(sent.called & 0xFFFF));
        return reply;
    }
    // The reply area is read only when the transfer itself succeeded.
    return read_reply(channel);
}

DriverReply MakeSimpleTransferRequest(DriverChannel& channel, uint32_t code,
                                      std::span<const uint8_t> payload) {
    return MakeSimpleTransferRequest3(channel, code, payload);
}

int InitializeDriver(DriverChannel& channel, std::span<const DeviceDescriptorBytes> descriptors) {
    // The count goes out as a signed 16-bit value, so more than 32767 descriptors are refused with
    // kParamErr before anything is sent.
    if (descriptors.size() > static_cast<std::size_t>(std::numeric_limits<int16_t>::max()))
        return base::kParamErr;
    ByteWriter count;
    count.put_i16(static_cast<int16_t>(descriptors.size()));
    // The descriptor table is sent as its raw bytes, right after the count.
    const auto table = std::as_bytes(descriptors);
    const std::span<const uint8_t> table_bytes(reinterpret_cast<const uint8_t*>(table.data()), table.size());
    return result_code(
        MakeSimpleTransferRequest3(channel, kRequestInitializeDriver, count.bytes(), table_bytes));
}

int TDAccessData(DriverChannel& channel, int16_t ds_index, uint16_t length, DataAccess access,
                 std::span<uint8_t> buffer) {
    // The length sent is the smaller of `length` and the buffer: 100 against a 64-byte buffer
    // reads or writes 64 bytes.
    const auto sent = static_cast<uint16_t>(std::min<std::size_t>(length, buffer.size()));
    const auto head = encode(DataSpaceHeader{ds_index, sent, static_cast<uint32_t>(access)});
    if (access == DataAccess::Write)
        return result_code(MakeSimpleTransferRequest3(channel, kRequestAccessData, head, buffer.first(sent)));
    const DriverReply reply = MakeSimpleTransferRequest(channel, kRequestAccessData, head);
    if (!reply.came() || reply.result < 0)
        return result_code(reply);
    // A read must return exactly the bytes requested; any other size is malformed and the buffer
    // is left untouched.
    if (reply.payload->size() != sent)
        return kReplyMalformed;
    std::copy(reply.payload->begin(), reply.payload->end(), buffer.begin());
    return reply.result;
}

int TDAccessGlobalData(DriverChannel& channel, uint8_t index, ItemDirection direction,
                       std::span<uint8_t> buffer) {
    return access_item(channel, kRequestAccessGlobalData, index, direction, buffer);
}

int TDAccessAppData(DriverChannel& channel, uint8_t index, ItemDirection direction,
                    std::span<uint8_t> buffer) {
    return access_item(channel, kRequestAccessAppData, index, direction, buffer);
}

int AllocateSpace(DriverChannel& channel, uint16_t size, int16_t ds_index) {
    const auto head = encode(DataSpaceHeader{ds_index, size, 0});
    return result_code(MakeSimpleTransferRequest(channel, kRequestAllocateSpace, head));
}

int DeallocateSpace(DriverChannel& channel, int16_t ds_index) {
    const auto head = encode(DataSpaceHeader{ds_index, 0, 0});
    return result_code(MakeSimpleTransferRequest(channel, kRequestDeallocateSpace, head));
}

int GetActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, std::span<act_item> items) {
    return read_list(button_request(channel, kRequestGetActionList, mods, button_id, 0), items);
}

int GetMenuActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                      std::span<act_item> items) {
    return read_list(button_request(channel, kRequestGetMenuActionList, mods, button_id, menu_index), items);
}

int GetActionListSize(DriverChannel& channel, uint8_t mods, uint8_t button_id) {
    // A negative result is clamped to 0, so callers see 0 both for an empty list and for a failed
    // request.
    return std::max(result_or_zero(button_request(channel, kRequestGetActionListSize, mods, button_id, 0)),
                    0);
}

int GetMenuActionListSize(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index) {
    const DriverReply reply =
        button_request(channel, kRequestGetMenuActionListSize, mods, button_id, menu_index);
    return std::max(result_or_zero(reply), 0);
}

int GetActionName(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                  action_list_info& info) {
    const DriverReply reply = button_request(channel, kRequestGetActionName, mods, button_id, menu_index);
    // The payload must be exactly one action_list_info record, or 0 is returned and `info` is left
    // unchanged.
    if (!reply.came() || reply.result < 0 || reply.payload->size() != action_list_info::kSize)
        return 0;
    ByteReader reader(*reply.payload);
    info = action_list_info::read_from(reader);
    return reply.result;
}

int GetDataSize(DriverChannel& channel, int16_t ds_index) {
    const auto head = encode(DataSpaceHeader{ds_index, 0, 0});
    return result_code(MakeSimpleTransferRequest(channel, kRequestGetDataSize, head));
}

int GetMouseInfo(DriverChannel& channel, mouse_version_info& info) {
    const DriverReply reply = MakeSimpleTransferRequest(channel, kRequestGetMouseInfo);
    // An empty payload, a negative result or a missing reply all give 0 and leave `info`
    // unchanged.
    if (!reply.came() || reply.payload->empty() || reply.result < 0)
        return 0;
    // A shorter reply overlays the front of the record and leaves the rest as the caller had it.
    std::vector<uint8_t> record = encode(info);
    // A reply longer than the record is cut to the record's 180 bytes.
    const std::size_t copied = std::min(reply.payload->size(), record.size());
    std::copy_n(reply.payload->begin(), copied, record.begin());
    ByteReader reader(record);
    info = mouse_version_info::read_from(reader);
    return reply.result;
}

int SetActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, std::span<const act_item> items) {
    return send_list(channel, kRequestSetActionList, ButtonAddress{button_id, mods, 0}, items);
}

int SetMenuActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                      std::span<const act_item> items) {
    return send_list(channel, kRequestSetMenuActionList, ButtonAddress{button_id, mods, menu_index}, items);
}

int SetActionName(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                  const action_list_info& info) {
    const auto head = encode(ButtonAddress{button_id, mods, menu_index});
    return result_or_zero(MakeSimpleTransferRequest3(channel, kRequestSetActionName, head, encode(info)));
}

int TDDoSwitchApp(DriverChannel& channel, std::string_view name) {
    const std::vector<uint8_t> text = c_string(name);
    ByteWriter length;
    // The length counts the terminating zero: "abc" sends 4 and then four bytes.
    length.put_u32(static_cast<uint32_t>(text.size()));
    return result_code(MakeSimpleTransferRequest3(channel, kRequestSwitchApp, length.bytes(), text));
}

int CurrentEditApp(DriverChannel& channel, std::string_view label, std::string_view app_name) {
    // Both strings are sent NUL-terminated, one after the other.
    return result_or_zero(
        MakeSimpleTransferRequest3(channel, kRequestCurrentEditApp, c_string(label), c_string(app_name)));
}

int GetAppName(DriverChannel& channel, int16_t index, AppLabel& label, AppName& app_name) {
    ByteWriter payload;
    // The payload is only the 16-bit index; the names come back as two NUL-terminated strings.
    payload.put_i16(index);
    return read_names(MakeSimpleTransferRequest(channel, kRequestGetAppName, payload.bytes()), label,
                      app_name);
}

int QueryEditApp(DriverChannel& channel, AppLabel& label, AppName& app_name) {
    return read_names(MakeSimpleTransferRequest(channel, kRequestQueryEditApp), label, app_name);
}

int DeleteAppName(DriverChannel& channel, std::string_view app_name) {
    return result_or_zero(MakeSimpleTransferRequest(channel, kRequestDeleteAppName, c_string(app_name)));
}

int InControlPanel(DriverChannel& channel, SettingsEditor editor) {
    // The editor value travels as a single byte.
    const uint8_t flag[] = {static_cast<uint8_t>(editor)};
    return result_or_zero(MakeSimpleTransferRequest(channel, kRequestInControlPanel, flag));
}

uint32_t GetCacheSize(DriverChannel& channel, uint16_t index) {
    ByteWriter payload;
    payload.put_u16(index);
    const DriverReply reply = MakeSimpleTransferRequest(channel, kRequestGetCacheSize, payload.bytes());
    // 0 is returned both on failure and when the driver reports a size of 0.
    if (!reply.came() || reply.result < 0 || reply.payload->size() != sizeof(uint32_t))
        return 0;
    ByteReader reader(*reply.payload);
    return reader.get_u32();
}

uint32_t AccessCacheData(DriverChannel& channel, int16_t index, ItemDirection direction,
                         std::span<uint8_t> buffer) {
    // The limit keeps the item plus the 4-byte value that follows it within 32 bits.
    if (buffer.size() > std::numeric_limits<uint32_t>::max() - sizeof(uint32_t))
        return 0;
    const ItemHeader header{static_cast<uint32_t>(buffer.size()), static_cast<uint16_t>(index),
                            static_cast<uint8_t>(direction), 0};
    const auto head = encode(header);
    const bool reading = direction == ItemDirection::Read;
    const DriverReply reply =
        reading ? MakeSimpleTransferRequest(channel, kRequestAccessCacheData, head)
                : MakeSimpleTransferRequest3(channel, kRequestAccessCacheData, head, buffer);
    // A read reply carries the item and then a 32-bit value, so a 16-byte read expects 20 bytes; a
    // write reply carries only the 4-byte value.
    const std::size_t item_bytes = reading ? buffer.size() : 0;
    if (!reply.came() || reply.result < 0 || reply.payload->size() != item_bytes + sizeof(uint32_t))
        return 0;
    ByteReader reader(*reply.payload);
    if (reading)
        reader.get_bytes(buffer);
    return reader.get_u32();
}

DriverReply GetSingleResponse(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index) {
    return button_request(channel, kRequestGetSingleResponse, mods, button_id, menu_index);
}

DriverReply GetFullResponse(DriverChannel& channel, uint8_t mods, uint8_t button_id) {
    return button_request(channel, kRequestGetFullResponse, mods, button_id, 0);
}

DriverReply GetResponses(DriverChannel& channel, uint8_t first_button, uint8_t last_button, uint8_t mods,
                         ModifierScope scope) {
    const auto head = encode(RangeHeader{first_button, last_button, mods, 0, static_cast<uint32_t>(scope)});
    return MakeSimpleTransferRequest(channel, kRequestGetResponses, head);
}

void SetResponseDataStart(DriverChannel& channel, tdtransfer_block* builder, uint32_t* capacity) {
    // Starts a set-responses block at the front of the request area for the caller to fill;
    // SetResponseData then sends whatever the area holds, so the two are called in that order.
    td_driver_shared_memory* area = channel.ConnectToDriver() ? channel.in_shmem() : nullptr;
    if (capacity != nullptr)
        *capacity = area != nullptr ? area->size : 0;
    TDTransferStartWithRequest(builder, area != nullptr ? area->address : nullptr,
                               area != nullptr ? area->size : 0, kRequestSetResponses);
}

int SetResponseData(DriverChannel& channel, uint32_t* reply_length) {
    uint32_t needed = 0;
    // Reply growth is not allowed, so a reply that does not fit returns kChannelReplyTooLarge with
    // the size it needs in `reply_length`, and the caller can grow the reply area and send again.
    const int called = channel.CallDriverTransfer(ReplyResize::NotAllowed, &needed);
    if (reply_length != nullptr)
        *reply_length = needed;
    if (called != 0)
        return called;
    return SetResponseDataResult(channel);
}

int SetResponseDataResult(const DriverChannel& channel) {
    const DriverReply reply = read_reply(channel);
    // A reply that failed validation is reported as kChannelReplyInvalid rather than its result,
    // which would read as success.
    return reply.came() ? int{reply.result} : int{kChannelReplyInvalid};
}

int SetResponseDataCopy(DriverChannel& channel, std::span<const uint8_t> block) {
    // Anything shorter than a request header would send whatever the previous request left in the area.
    if (block.size() < kRequestHeaderBytes)
        return base::kParamErr;
    if (!channel.ConnectToDriver())
        return kChannelNotConnected;
    if (block.size() > std::numeric_limits<uint32_t>::max())
        return kChannelRequestAreaGrowFailed;
    const auto size = static_cast<uint32_t>(block.size());
    // The request area is grown only when the block does not fit in it.
    if (size > channel.in_shmem()->size && !channel.ResizeInputSharedMemory(size))
        return kChannelRequestAreaGrowFailed;
    std::memcpy(channel.in_shmem()->address, block.data(), size);
    uint32_t needed = 0;
    int called = channel.CallDriverTransfer(ReplyResize::NotAllowed, &needed);
    // A reply that does not fit is retried only once, after growing the reply area to the size the
    // driver asked for; a second failure is returned as it is.
    if (called == kChannelReplyTooLarge) {
        if (!channel.ResizeOutputSharedMemory(needed))
            return kChannelReplyAreaGrowFailed;
        // The block is copied into the request area again before the second call.
        std::memcpy(channel.in_shmem()->address, block.data(), size);
        called = channel.CallDriverTransfer(ReplyResize::NotAllowed, &needed);
    }
    if (called != 0)
        return called;
    return SetResponseDataResult(channel);
}

DriverReply GetNextBackgroundEvent(DriverChannel& channel) {
    return MakeSimpleTransferRequest(channel, kRequestGetNextBackgroundEvent);
}

int ClearAllMenuLists(DriverChannel& channel) {
    return result_code(MakeSimpleTransferRequest(channel, kRequestClearAllMenuLists));
}

int CheckMenuSize(DriverChannel& channel, uint16_t* count, uint16_t* second) {
    const DriverReply reply = MakeSimpleTransferRequest(channel, kRequestCheckMenuSize);
    // Only result 1 with a payload of exactly two 16-bit values counts; anything else gives 0 and
    // leaves both outputs unchanged.
    if (!reply.came() || reply.result != 1 || reply.payload->size() != 2 * sizeof(uint16_t))
        return 0;
    ByteReader reader(*reply.payload);
    const uint16_t names = reader.get_u16();
    const uint16_t value = reader.get_u16();
    if (count != nullptr)
        *count = names;
    if (second != nullptr)
        *second = value;
    return 1;
}

int GetMenuNames(DriverChannel& channel, std::span<MenuName> names, uint16_t* value_a, uint16_t* value_b) {
    // The caller's capacity, capped at the largest int16_t, is sent as the most names the driver
    // may return.
    const auto maximum =
        static_cast<int16_t>(std::min<std::size_t>(names.size(), std::numeric_limits<int16_t>::max()));
    ByteWriter payload;
    payload.put_i16(maximum);
    const DriverReply reply = MakeSimpleTransferRequest(channel, kRequestGetMenuNames, payload.bytes());
    const int count = reply.result;
    // A negative result is returned before the reply itself is checked.
    if (count < 0)
        return count;
    // With a count of 2 the payload must be exactly 2 * kMenuNameBytes + 8 bytes: the names, then
    // two 32-bit values.
    if (!reply.came() || count > maximum ||
        reply.payload->size() != static_cast<std::size_t>(count) * kMenuNameBytes + 2 * sizeof(uint32_t))
        return kMenuNamesMalformed;
    ByteReader reader(*reply.payload);
    for (int i = 0; i < count; ++i) {
        std::array<uint8_t, kMenuNameBytes> name;
        reader.get_bytes(name);
        std::copy(name.begin(), name.end(), names[i].begin());
    }
    const uint32_t a = reader.get_u32();
    const uint32_t b = reader.get_u32();
    // Only the low 16 bits of each trailing value reach the caller.
    if (value_a != nullptr)
        *value_a = static_cast<uint16_t>(a & 0xFFFF);
    if (value_b != nullptr)
        *value_b = static_cast<uint16_t>(b & 0xFFFF);
    return count;
}

int ExecuteMenuItems(DriverChannel& channel, int16_t item) {
    ByteWriter payload;
    payload.put_i16(item);
    return result_code(MakeSimpleTransferRequest(channel, kRequestExecuteMenuItems, payload.bytes()));
}

int SetAbsoluteMouse(DriverChannel& channel, int16_t first, int16_t second) {
    ByteWriter payload;
    // The two 16-bit arguments are widened to 32 bits each on the wire.
    payload.put_i32(first).put_i32(second);
    return result_code(MakeSimpleTransferRequest(channel, kRequestSetAbsoluteMouse, payload.bytes()));
}

} // namespace corvane::driverapi

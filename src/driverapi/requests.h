// The mouse driver's numbered requests (codes 0 to 33): one request block carrying the request code and
// a payload, one result block carrying a signed 16-bit result code and a reply payload. Every function
// takes the channel it talks through first; it connects lazily, so a closed channel is retried on the
// next request. Payload headers (button address, item header, data-space header, range header) are
// encoded field by field in host byte order.
//
// Results, as the driver's documents give them per request:
// - the driver's result code (0 or more on success, negative on failure) when a valid reply came;
// - the channel's codes when the exchange failed: -100 not connected, -101 the request area could not
//   grow, -10 the reply did not fit, -102 the reply area could not grow, -50 the call failed, or the
//   driver's own negative output; -103 (kChannelReplyInvalid) when the reply block failed validation;
// - functions documented as "0 on failure" return 0 for every failure and for a negative result, since
//   their callers take 1 or more as success;
// - kReplyMalformed (-50) when an action-list or data reply disagrees with itself or does not fit the
//   caller's buffer, kMenuNamesMalformed (-1000) for a menu-names reply.
//
// Everything the driver returns is bounded by the reply and by the caller's buffer: a count that
// disagrees with the reply's length, or that the caller's array cannot hold, copies nothing. Out-values
// are written only on success unless a function says otherwise.
//
// Ownership: a `DriverReply` payload points into the channel's reply area and is valid only until the
// next request on that channel (or any resize of its areas). Nothing here keeps state beyond the
// channel's; single-threaded; nothing calls back.
#pragma once

#include "driverapi/action_records.h"
#include "driverapi/driver_channel.h"
#include "driverapi/mouse_info.h"
#include "driverapi/transfer_block.h"
#include "platform/base/packed.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::driverapi {

enum RequestCode : uint32_t {
    kRequestInitializeDriver = 0,
    kRequestAccessData = 1,
    kRequestAccessGlobalData = 2,
    kRequestAllocateSpace = 3,
    kRequestDeallocateSpace = 4,
    kRequestGetActionList = 5,
    kRequestGetActionListSize = 6,
    kRequestGetActionName = 7,
    kRequestGetDataSize = 8,
    kRequestGetMenuActionList = 9,
    kRequestGetMenuActionListSize = 10,
    kRequestGetMouseInfo = 11,
    kRequestSetActionList = 12,
    kRequestSetActionName = 13,
    kRequestSetMenuActionList = 14,
    kRequestAccessAppData = 15,
    kRequestSwitchApp = 16,
    kRequestCurrentEditApp = 17,
    kRequestGetAppName = 18,
    kRequestQueryEditApp = 19,
    kRequestDeleteAppName = 20,
    kRequestInControlPanel = 21,
    kRequestGetCacheSize = 22,
    kRequestAccessCacheData = 23,
    kRequestGetSingleResponse = 24,
    kRequestGetFullResponse = 25,
    kRequestGetResponses = 26,
    kRequestSetResponses = 27,
    kRequestGetNextBackgroundEvent = 28,
    kRequestClearAllMenuLists = 29,
    kRequestCheckMenuSize = 30,
    kRequestGetMenuNames = 31,
    kRequestExecuteMenuItems = 32,
    kRequestSetAbsoluteMouse = 33,
};
inline constexpr uint32_t kRequestCodeCount = 34;

enum RequestResult : int {
    kReplyMalformed = -50,
    kMenuNamesMalformed = -1000,
};

// Global data items (request 2) the system uses; the owning modules give their layouts.
enum GlobalDataItem : uint8_t {
    kGlobalAcceleration = 2,        // 5 bytes
    kGlobalChordSpeed = 9,          // 4 bytes
    kGlobalScrollFlags = 13,        // 2 bytes; bit 0x0008 horizontal scrolling
    kGlobalLegacySetting = 16,      // 4 bytes
    kGlobalMenuTracking = 37,       // 12 bytes; the u16 at offset 4 carries 0x0080 while a menu shows
    kGlobalMenuRequestFlags = 73,   // 2 bytes
    kGlobalUrlCapture = 90,         // 4 bytes
    kGlobalLowBatteryTable = 91,    // 88 bytes
    kGlobalAccelerationTable0 = 93, // 132 bytes each, 93 to 97
    kGlobalActiveUser = 98,         // 8 bytes
};

// Application-set data items (request 15).
enum AppDataItem : uint8_t {
    kAppDataLegacy8 = 8,    // 2 bytes, legacy conversion only
    kAppDataLegacy17 = 17,  // 434 bytes, legacy conversion only
    kAppDataScrolling = 72, // 4 bytes
};

// The item header's direction byte.
enum class ItemDirection : uint8_t { Write = 1, Read = 2 };
// TDAccessData's read flag.
enum class DataAccess : uint32_t { Write = 0, Read = 1 };
// GetResponses: only the given modifiers, or every modifier combination.
enum class ModifierScope : uint32_t { Given = 0, All = 1 };
// InControlPanel: a settings editor begins (AtWork) or ends (Finished) a series of edits.
enum class SettingsEditor : uint8_t { Finished = 0, AtWork = 1 };

// The head of every per-button request. Library functions take the modifiers first; the wire has the
// button first.
struct ButtonAddress {
    static constexpr std::size_t kSize = 4;
    uint8_t button_id = 0;
    uint8_t mods = 0;
    int16_t menu_index = 0;

    void write_to(base::ByteWriter& writer) const;
    static ButtonAddress read_from(base::ByteReader& reader);
    friend bool operator==(const ButtonAddress&, const ButtonAddress&) = default;
};

// Global, application-set and cache data. Global and application-set indices are 8-bit, zero-extended;
// cache indices are signed 16-bit, carried as their bit pattern.
struct ItemHeader {
    static constexpr std::size_t kSize = 8;
    uint32_t length = 0;
    uint16_t index = 0;
    uint8_t direction = 0;
    uint8_t reserved = 0;

    void write_to(base::ByteWriter& writer) const;
    static ItemHeader read_from(base::ByteReader& reader);
    friend bool operator==(const ItemHeader&, const ItemHeader&) = default;
};

struct DataSpaceHeader {
    static constexpr std::size_t kSize = 8;
    int16_t ds_index = 0;
    uint16_t length = 0; // length or size; 0 where the request has none
    uint32_t access = 0; // data access: non-zero reads; other requests: 0

    void write_to(base::ByteWriter& writer) const;
    static DataSpaceHeader read_from(base::ByteReader& reader);
    friend bool operator==(const DataSpaceHeader&, const DataSpaceHeader&) = default;
};

struct RangeHeader {
    static constexpr std::size_t kSize = 8;
    uint8_t first_button = 0;
    uint8_t last_button = 0; // inclusive
    uint8_t mods = 0;
    uint8_t reserved = 0;
    uint32_t all_modifiers = 0;

    void write_to(base::ByteWriter& writer) const;
    static RangeHeader read_from(base::ByteReader& reader);
    friend bool operator==(const RangeHeader&, const RangeHeader&) = default;
};

CORVANE_ASSERT_BYTES((base::packed_size_v<uint8_t, uint8_t, int16_t>), ButtonAddress::kSize);
CORVANE_ASSERT_BYTES((base::packed_size_v<uint32_t, uint16_t, uint8_t, uint8_t>), ItemHeader::kSize);
CORVANE_ASSERT_BYTES((base::packed_size_v<int16_t, uint16_t, uint32_t>), DataSpaceHeader::kSize);
CORVANE_ASSERT_BYTES((base::packed_size_v<uint8_t, uint8_t, uint8_t, uint8_t, uint32_t>), RangeHeader::kSize);

inline constexpr std::size_t kDeviceDescriptorBytes = 80;
using DeviceDescriptorBytes = std::array<uint8_t, kDeviceDescriptorBytes>;

// Application-set names as the driver returns them, NUL-terminated.
inline constexpr std::size_t kAppLabelBytes = 32;
inline constexpr std::size_t kAppNameBytes = 128;
using AppLabel = std::array<char, kAppLabelBytes>;
using AppName = std::array<char, kAppNameBytes>;

// One pop-up menu name, 32 bytes as the driver sends it (not necessarily terminated).
inline constexpr std::size_t kMenuNameBytes = 32;
using MenuName = std::array<char, kMenuNameBytes>;

// What a request got back. No payload when no valid reply came: `result` then holds the channel's code
// (-100, -101, a transfer-call code) or 0 when the reply block failed validation.
struct DriverReply {
    std::optional<std::span<const uint8_t>> payload; // into the reply area
    tdtransfer_buffer_result result = 0;

    [[nodiscard]] bool came() const { return payload.has_value(); }
};

// The generic request: a block of `code` and the non-empty pieces in order, grown into the request area
// as needed, sent with reply resizing allowed.
DriverReply MakeSimpleTransferRequest3(DriverChannel& channel, uint32_t code, std::span<const uint8_t> first,
                                       std::span<const uint8_t> second = {},
                                       std::span<const uint8_t> third = {});
DriverReply MakeSimpleTransferRequest(DriverChannel& channel, uint32_t code,
                                      std::span<const uint8_t> payload = {});

// Functions below whose result is a plain result code return, when no valid reply came, the channel's
// code, or -103 when the reply block failed validation; a failure never reads as 0.

// 0: the device descriptor table. More than 32767 descriptors is refused with kParamErr (-50) unsent.
// Result code.
int InitializeDriver(DriverChannel& channel, std::span<const DeviceDescriptorBytes> descriptors);
// 1: reads or writes min(length, buffer size) bytes of a data space. A read copies only a reply of
// exactly that length. The driver's result (0 or more) on success, else negative: the driver's or the
// channel's code, -103, or kReplyMalformed for a read reply of another length.
int TDAccessData(DriverChannel& channel, int16_t ds_index, uint16_t length, DataAccess access,
                 std::span<uint8_t> buffer);
// 2 and 15: reads or writes an item of buffer.size() bytes. A read copies only a reply of exactly that
// length with a non-negative result. Result code; 0 on any failure or negative result.
int TDAccessGlobalData(DriverChannel& channel, uint8_t index, ItemDirection direction,
                       std::span<uint8_t> buffer);
int TDAccessAppData(DriverChannel& channel, uint8_t index, ItemDirection direction,
                    std::span<uint8_t> buffer);
// 3: allocates a data space of `size` bytes; `ds_index` -1 asks for a local ID, -2 for a global one.
// The new ID, or negative.
int AllocateSpace(DriverChannel& channel, uint16_t size, int16_t ds_index);
// 4: result code (callers do not rely on it).
int DeallocateSpace(DriverChannel& channel, int16_t ds_index);
// 5 and 9: copy the list into `items`; link words are list indices (item i links to i + 1, the last 0).
// Result code; a reply is examined only when its result is 1 or more: kReplyMalformed when it is shorter
// than 2 bytes, not exactly 2 + 16 × count bytes, or holds more items than `items`; nothing is copied then.
int GetActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, std::span<act_item> items);
int GetMenuActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                      std::span<act_item> items);
// 6 and 10: number of actions in the list; 0 on failure.
int GetActionListSize(DriverChannel& channel, uint8_t mods, uint8_t button_id);
int GetMenuActionListSize(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index);
// 7: result code when exactly 36 bytes came with a non-negative result, else 0 and `info` untouched.
int GetActionName(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                  action_list_info& info);
// 8: the data space's size, negative when the ID is not allocated.
int GetDataSize(DriverChannel& channel, int16_t ds_index);
// 11: overlays `info` with up to 180 bytes of the reply (longer replies are cut). Result code when the
// reply is non-empty and the result not negative; else 0 and `info` untouched.
int GetMouseInfo(DriverChannel& channel, mouse_version_info& info);
// 12 and 14: sends the list in order (link words as 0). Result code; 0 on any failure, and for a list
// longer than 65535 items, which is not sent.
int SetActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, std::span<const act_item> items);
int SetMenuActionList(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                      std::span<const act_item> items);
// 13: result code; 0 on failure.
int SetActionName(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index,
                  const action_list_info& info);
// 16: the frontmost application's name (up to its first NUL, if any). Result code (not relied upon).
int TDDoSwitchApp(DriverChannel& channel, std::string_view name);
// 17: selects the set to edit; empty label and name select the default set. Result code; 0 on failure.
int CurrentEditApp(DriverChannel& channel, std::string_view label, std::string_view app_name);
// 18 and 19: 1 when the result is 1 and the reply holds a NUL-terminated label followed by a
// NUL-terminated, non-empty remainder, both fitting the caller's arrays; else 0 and both untouched.
int GetAppName(DriverChannel& channel, int16_t index, AppLabel& label, AppName& app_name);
int QueryEditApp(DriverChannel& channel, AppLabel& label, AppName& app_name);
// 20: result code; 0 on failure.
int DeleteAppName(DriverChannel& channel, std::string_view app_name);
// 21: result code; 0 on failure.
int InControlPanel(DriverChannel& channel, SettingsEditor editor);
// 22: the cache item's size; 0 on failure, negative result or a reply other than 4 bytes.
uint32_t GetCacheSize(DriverChannel& channel, uint16_t index);
// 23: reads (reply: the item, then a u32) or writes (reply: a u32) a cache item of buffer.size() bytes.
// The u32; 0 on failure. A read copies the item only from a reply of exactly buffer.size() + 4 bytes.
uint32_t AccessCacheData(DriverChannel& channel, int16_t index, ItemDirection direction,
                         std::span<uint8_t> buffer);
// 24, 25, 26: response blocks, back to back, in the reply area.
DriverReply GetSingleResponse(DriverChannel& channel, uint8_t mods, uint8_t button_id, int16_t menu_index);
DriverReply GetFullResponse(DriverChannel& channel, uint8_t mods, uint8_t button_id);
DriverReply GetResponses(DriverChannel& channel, uint8_t first_button, uint8_t last_button, uint8_t mods,
                         ModifierScope scope);

// 27, in three steps. SetResponseDataStart starts a request block with code 27 in the request area
// (connecting first) and sets `capacity` to the area's size (0 and no buffer when not connected). The
// caller appends response blocks and ends the block; when the block is larger than `capacity` it grows
// the request area (channel.ResizeInputSharedMemory) and starts again. SetResponseData sends it without
// reply resizing: -10 means the reply needs `reply_length` bytes, so the caller grows the reply area
// (channel.ResizeOutputSharedMemory) and sends again. Other negative codes pass through unchanged; an
// invalid reply gives -103, a valid one the driver's result code. SendRequest (request_rounds.h) with
// kRequestSetResponses does the growing; SetResponseDataResult then reads the reply as SetResponseData
// does.
void SetResponseDataStart(DriverChannel& channel, tdtransfer_block* builder, uint32_t* capacity);
int SetResponseData(DriverChannel& channel, uint32_t* reply_length);
int SetResponseDataResult(const DriverChannel& channel);
// Sends a complete request block built elsewhere, growing the request area for it (-101 on failure) and
// the reply area when the reply does not fit (-102 on failure). Codes as SetResponseData; a block shorter
// than a request header is refused with kParamErr (-50) unsent.
int SetResponseDataCopy(DriverChannel& channel, std::span<const uint8_t> block);

// 28: one queued background event; `result` is its type, 0 when the queue is empty.
DriverReply GetNextBackgroundEvent(DriverChannel& channel);
// 29: result code.
int ClearAllMenuLists(DriverChannel& channel);
// 30: 1 when the result is 1 and exactly 4 bytes came (`count`, `second` then set); else 0.
int CheckMenuSize(DriverChannel& channel, uint16_t* count, uint16_t* second);
// 31: fetches at most names.size() names (the maximum sent, capped at 32767). The number of names n,
// copied into `names` with the low 16 bits of the two trailing values; kMenuNamesMalformed when n
// exceeds the maximum, the reply is not exactly 32 × n + 8 bytes, or no valid reply came; a negative
// result or channel code passes through. Nothing is written unless n is returned.
int GetMenuNames(DriverChannel& channel, std::span<MenuName> names, uint16_t* value_a, uint16_t* value_b);
// 32: result code.
int ExecuteMenuItems(DriverChannel& channel, int16_t item);
// 33: result code.
int SetAbsoluteMouse(DriverChannel& channel, int16_t first, int16_t second);

} // namespace corvane::driverapi

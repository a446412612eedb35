// Response blocks: how the agent and the pane describe a button's response to the mouse driver and read
// it back. A response block is one transfer block (transfer_block.h) whose payload is a 44-byte
// `response_block_header`, then `num_actions` 16-byte `act_item` records, then `num_dataspaces` dataspace
// blocks, each itself a complete transfer block holding a 4-byte header (`ds_index`, `ds_length`) and the
// data. Host byte order throughout.
//
// Builders write one complete block into a caller's buffer and return the block's total length. They
// never write past `capacity`: when it is too small they write what fits and still return the full
// length, so a call with capacity 0 (or no buffer) measures and a second call with that much room writes
// the same bytes. A block is usable only when the returned length is at most the capacity. A nested
// block is built in the outer builder's TDTransferAvailSpace and committed with TDTransferTakeSpace.
// The header flags follow from the button: a preset button (18 to 23) gives "Global" to action-list and
// dataspace blocks and "IsPreset" to a menu's base block; every other button gives 0.
// Labels are byte strings already in the driver's 8-bit encoding; at most 31 bytes are kept, then a NUL.
// Counts travel in 16 bits: a builder given more than 65535 actions or a dataspace of more than 65535
// bytes prints a message to standard error, writes nothing and returns 0 (no block is ever 0 bytes), so
// a length can never wrap round into a different, valid-looking block.
//
// Readers check the structure only (transfer-block length and checksum of the block and of each
// dataspace block, counts against bytes, `ds_length` against the payload, no bytes left over) and never
// look past the span they are given; each failure is a kParamErr with a reason text. Whether a button,
// an action code or a dataspace ID makes sense is the driver's business, not the reader's. The encoder
// writes a parsed block back exactly as the builders would. Nothing here keeps state or calls back.
#pragma once

#include "driverapi/action_records.h"
#include "driverapi/transfer_block.h"
#include "platform/base/packed.h"
#include "platform/base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::driverapi {

// Action codes (`act_item::act`).
inline constexpr int16_t ACT_LEFT_DOWN = 0x0001;
inline constexpr int16_t ACT_LEFT_UP = 0x0002;
inline constexpr int16_t ACT_RIGHT_DOWN = 0x0004;
inline constexpr int16_t ACT_RIGHT_UP = 0x0008;
inline constexpr int16_t ACT_MIDDLE_DOWN = 0x0010;
inline constexpr int16_t ACT_MIDDLE_UP = 0x0020;
inline constexpr int16_t ACT_BUTTON_DOWN = 0x0040; // ch12: button 4 or 5
inline constexpr int16_t ACT_BUTTON_UP = 0x0080;   // ch12: button 4 or 5
inline constexpr int16_t ACT_KEYSTROKE = 0x0200;   // ch12: virtual key code 0..127; mods: modifiers pressed
inline constexpr int16_t ACT_MENU = 0x2000;        // ch12: number of menu items
inline constexpr int16_t ACT_SCROLL = 0x3000;      // ch12: a kScroll* kind
inline constexpr int16_t ACT_HOME_PAGE = 0x5200;
inline constexpr int16_t ACT_APP_MENU = 0x7200;    // ch12: 1
inline constexpr int16_t ACT_PASTE_TEXT = 0x7700;  // ch12: dataspace ID
inline constexpr int16_t ACT_LAUNCH_FILE = 0x7E00; // ch12: dataspace ID (an alias record)
inline constexpr int16_t ACT_LAUNCH_URL = 0x7F00;  // ch12: dataspace ID

// Whether an action's `ch12` names a dataspace.
[[nodiscard]] constexpr bool action_uses_dataspace(int16_t act) {
    return act == ACT_PASTE_TEXT || act == ACT_LAUNCH_FILE || act == ACT_LAUNCH_URL;
}

// `ch12` of ACT_SCROLL.
inline constexpr uint16_t kScrollMode = 4;
inline constexpr uint16_t kScrollUp = 8;
inline constexpr uint16_t kScrollDown = 9;
inline constexpr uint16_t kScrollToggleHorizontal = 16;

// `act_item::act_seq`: when an action is performed.
inline constexpr uint8_t kActSeqDown = 1;
inline constexpr uint8_t kActSeqUp = 2;
inline constexpr uint8_t kActSeqLatched = 8; // at the button's next press rather than at its release

// Response flags (`action_list_info::flags`).
inline constexpr uint16_t kResponseFlagNone = 0x0000;
inline constexpr uint16_t kResponseFlagDefault = 0x0001;
inline constexpr uint16_t kResponseFlagConditional = 0x0002;
inline constexpr uint16_t kResponseFlagGlobal = 0x0004;
inline constexpr uint16_t kResponseFlagStartPan = 0x1000;
inline constexpr uint16_t kResponseFlagReprogramURL = 0x8000;
inline constexpr uint16_t kResponseFlagIsPreset = 0x8006; // ReprogramURL + Global + Conditional

struct ResponseFlagName {
    std::string_view name; // as in the property-list form
    uint16_t value;
};

inline constexpr std::array<ResponseFlagName, 7> kResponseFlagNames = {{
    {"None", kResponseFlagNone},
    {"Default", kResponseFlagDefault},
    {"Conditional", kResponseFlagConditional},
    {"Global", kResponseFlagGlobal},
    {"StartPan", kResponseFlagStartPan},
    {"ReprogramURL", kResponseFlagReprogramURL},
    {"IsPreset", kResponseFlagIsPreset},
}};

// Exact matches only: a value that is not one of the table's is not split into names.
[[nodiscard]] std::optional<uint16_t> response_flag_value(std::string_view name);
[[nodiscard]] std::optional<std::string_view> response_flag_name(uint16_t value);

// Button identifiers (`response_block_header::button_id`) and their preference keys.
inline constexpr uint8_t kButtonCount = 24;
inline constexpr uint8_t kLeftButton = 0;
inline constexpr uint8_t kRightButton = 1;
inline constexpr uint8_t kB3Button = 2;
inline constexpr uint8_t kB4Button = 3;
inline constexpr uint8_t kChordButton = 4;
inline constexpr uint8_t kBackChordButton = 5;
inline constexpr uint8_t kWheelButton = 17;
inline constexpr uint8_t kFirstPresetButton = 18;
inline constexpr uint8_t kLastPresetButton = 23;

inline constexpr std::array<std::string_view, kButtonCount> kButtonKeys = {
    "LeftButton",    "RightButton",   "B3Button",      "B4Button",      "ChordButton",   "BackChordButton",
    "ButtonID_6",    "ButtonID_7",    "ButtonID_8",    "ButtonID_9",    "ButtonID_10",   "ButtonID_11",
    "ButtonID_12",   "ButtonID_13",   "ButtonID_14",   "ButtonID_15",   "ButtonID_16",   "WheelButton",
    "PresetButton1", "PresetButton2", "PresetButton3", "PresetButton4", "PresetButton5", "PresetButton6",
};

[[nodiscard]] std::optional<std::string_view> button_key(int button_id);
[[nodiscard]] std::optional<uint8_t> button_id_for_key(std::string_view key);

[[nodiscard]] constexpr bool is_preset_button(int button_id) {
    return button_id >= kFirstPresetButton && button_id <= kLastPresetButton;
}

// Modifier bits: the header's `mods` and the low byte of an action's `mods`. 0x20 and 0x40 carry none.
inline constexpr uint8_t kModShift = 0x01;
inline constexpr uint8_t kModCtrl = 0x02;
inline constexpr uint8_t kModOption = 0x04;
inline constexpr uint8_t kModCmd = 0x08;
inline constexpr uint8_t kModCapsLock = 0x10;
inline constexpr uint8_t kModHard = 0x80;
inline constexpr uint8_t kModAll = kModShift | kModCtrl | kModOption | kModCmd | kModCapsLock | kModHard;

// Dataspace IDs: below 256 local to one response (the blocks the agent builds use 0), 256 to 319 global
// (they live in the driver and a response only names them), -1 none.
inline constexpr int16_t kNoDataspace = -1;
inline constexpr int kLocalDataspaceLimit = 256;
inline constexpr int kFirstGlobalDataspace = 256;
inline constexpr int kLastGlobalDataspace = 319;
inline constexpr int kGlobalDataspaceCount = kLastGlobalDataspace - kFirstGlobalDataspace + 1;
// Allocation indexes of the dataspace allocation request.
inline constexpr int16_t kAllocateGlobalDataspace = -2;
inline constexpr int16_t kAllocateLocalDataspace = -1;

[[nodiscard]] constexpr bool is_local_dataspace(int ds_index) {
    return ds_index >= 0 && ds_index < kLocalDataspaceLimit;
}
[[nodiscard]] constexpr bool is_global_dataspace(int ds_index) {
    return ds_index >= kFirstGlobalDataspace && ds_index <= kLastGlobalDataspace;
}

inline constexpr uint8_t kNoShortcut = 0xFF;
inline constexpr std::size_t kMaxLabelBytes = action_list_info::kNameBytes - 1;
inline constexpr std::size_t kDataspaceHeaderSize = 4;
inline constexpr std::size_t kMaxDataspaceBytes = 0xFFFF;
inline constexpr std::size_t kMaxActions = 0xFFFF;

struct response_block_header {
    static constexpr std::size_t kSize = 44;

    uint8_t button_id = 0;
    uint8_t mods = 0;
    int16_t menu_index = 0; // 0: the button's own response; n: item n of its pop-up menu
    driverapi::action_list_info action_list_info;
    uint16_t num_actions = 0;
    uint16_t num_dataspaces = 0;

    void write_to(base::ByteWriter& writer) const;
    static response_block_header read_from(base::ByteReader& reader);
    friend bool operator==(const response_block_header&, const response_block_header&) = default;
};

CORVANE_ASSERT_BYTES((base::packed_size_v<uint8_t, uint8_t, int16_t, uint16_t, uint16_t> +
                      action_list_info::kSize),
                     response_block_header::kSize);

// ---- Builders ----

// Appends a 44-byte header to a block under construction. The label keeps at most 31 bytes, stops at
// its first NUL and is padded with zeros; `menu_index` travels zero-extended into 16 bits.
void add_response_block_header(tdtransfer_block* builder, uint8_t mods, uint8_t button_id, uint8_t menu_index,
                               std::string_view name, uint16_t flags, uint8_t short_cut, uint16_t num_actions,
                               uint16_t num_dataspaces);

// A response of actions only. Each action is copied as given except its reserved byte and its link
// word, which are written as 0.
uint32_t build_actlist_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                      uint8_t menu_index, std::span<const act_item> actions,
                                      std::string_view name);

// One dataspace block; 0 when `data` is longer than 65535 bytes.
uint32_t build_dataspace_block(uint8_t* buffer, uint32_t capacity, std::span<const uint8_t> data,
                               int16_t ds_index);

// A response of actions and one dataspace block after them.
uint32_t build_dataspace_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                        uint8_t menu_index, std::span<const act_item> actions,
                                        std::span<const uint8_t> data, int16_t ds_index,
                                        std::string_view name);

// The base block of a pop-up menu of `num_items` items: menu index 0, one ACT_MENU action (act_seq 1,
// mods 0, ch12 = num_items). A preset button's menu passes an empty name.
uint32_t build_menu_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                   uint16_t num_items, std::string_view name);

// ---- Parsed form, reader and encoder ----

struct dataspace_block {
    int16_t ds_index = 0;
    std::vector<uint8_t> data; // ds_length bytes; URL and text end with their NUL

    friend bool operator==(const dataspace_block&, const dataspace_block&) = default;
};

// The header's counts are those of the block it was read from; the encoder writes the vectors' sizes.
struct response_block {
    response_block_header header;
    std::vector<act_item> actions;
    std::vector<dataspace_block> dataspaces;

    friend bool operator==(const response_block&, const response_block&) = default;
};

struct ParsedDataspaceBlock {
    dataspace_block block;
    uint32_t length = 0; // bytes of the whole transfer block
};

struct ParsedResponseBlock {
    response_block block;
    uint32_t length = 0; // bytes of the whole transfer block, dataspaces included
};

// The dataspace block at the start of `bytes`; bytes after it are not looked at.
base::Result<ParsedDataspaceBlock> read_dataspace_block(std::span<const uint8_t> bytes);

// The response block at the start of `bytes`; bytes after it are not looked at. Action link words are
// read as 0.
base::Result<ParsedResponseBlock> read_response_block(std::span<const uint8_t> bytes);

// Blocks back to back, read until the bytes run out or a block is invalid. An invalid block ends the
// run: `blocks` holds the valid ones before it, `length` the bytes they take, and `stop` says what was
// wrong with the next one (and at which block number, counting from 1). A run read to its last byte has
// no `stop` and `length` equal to the span's size; an empty span is an empty, complete run.
struct ResponseRun {
    std::vector<response_block> blocks;
    std::size_t length = 0;
    std::optional<base::Error> stop;
};
ResponseRun read_response_blocks(std::span<const uint8_t> bytes);

// The block as the builders write it (counts from the vectors, label cut to 31 bytes at its first NUL,
// reserved bytes and link words 0). Fails, with a reason, only where a count or a dataspace passes
// 65535.
base::Result<std::vector<uint8_t>> encode_response_block(const response_block& block);

// The bytes of a string held in a dataspace or a label: up to the first NUL, or all of them when none.
[[nodiscard]] std::string text_before_nul(std::span<const uint8_t> bytes);

} // namespace corvane::driverapi

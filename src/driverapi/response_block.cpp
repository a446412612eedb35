/*
 * Builds and parses response blocks: transfer blocks whose payload is a 44-byte header, the
 * header's count of action records, then the header's count of nested dataspace transfer blocks,
 * each holding an i16 ID, a u16 length and the data. Builders start a tdtransfer_block over the
 * caller's buffer, append the header, the actions and any dataspace, and return TDTransferEnd's
 * length; encode_response_block runs the same steps twice, first with no buffer to measure and
 * then into a vector of that size. Readers go the other way: read_response_block validates the
 * outer block, checks the declared counts against the bytes left, parses each nested dataspace and
 * requires the payload to end exactly after the last one, while read_response_blocks walks blocks
 * placed back to back. Writing zeroes every action's reserved and next words and the header's
 * reserved byte and cuts the label, and reading zeroes next, so a block read back need not equal
 * its source.
 */
#include "driverapi/response_block.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvane::driverapi {
namespace {

using base::ByteReader;
using base::ByteWriter;
using base::Error;

// The transfer-block functions measure in 32 bits; a larger span is only ever read as far as that.
uint32_t size32(std::size_t size) {
    // Clamps rather than wraps: a size of 2^32 + 5 becomes 4294967295, not 5, so an oversized span
    // is never mistaken for a tiny one.
    return static_cast<uint32_t>(std::min<std::size_t>(size, std::numeric_limits<uint32_t>::max()));
}

// Copies at most kMaxLabelBytes bytes, stopping at the first NUL, into a zero-filled field, so
// every byte after the text is 0; for example "Copy\0xyz" keeps only "Copy".
std::array<uint8_t, action_list_info::kNameBytes> label_field(std::span<const uint8_t> label) {
    std::array<uint8_t, action_list_info::kNameBytes> field{};
    const auto kept = label.first(std::min(label.size(), kMaxLabelBytes));
    const auto end = std::find(kept.begin(), kept.end(), uint8_t{0});
    std::copy(kept.begin(), end, field.begin());
    return field;
}

// Views the characters as bytes without copying, so the span is valid only while the viewed text
// is.
std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes the header as every builder does: label cut and padded, reserved byte 0.
void add_header(tdtransfer_block* builder, response_block_header header) {
    // Applied even to headers make_header already built, so a header taken from a parsed block is
    // normalized the same way before it is written.
    header.action_list_info.name_str = label_field(header.action_list_info.name_str);
    header.action_list_info.reserved = 0;
    ByteWriter writer(response_block_header::kSize);
    header.write_to(writer);
    TDTransferAdd(builder, writer.bytes().data(), size32(writer.size()));
}

void add_actions(tdtransfer_block* builder, std::span<const act_item> actions) {
    // Items are taken by value, so the caller's reserved and next fields stay as they were while
    // the written copies carry 0.
    for (act_item item : actions) {
        item.reserved = 0;
        item.next = 0;
        ByteWriter writer(act_item::kSize);
        item.write_to(writer);
        TDTransferAdd(builder, writer.bytes().data(), size32(writer.size()));
    }
}

// Builds a dataspace block in the builder's free space and commits it, so that when it does not fit
// the outer block still counts its full length.
void add_dataspace(tdtransfer_block* builder, std::span<const uint8_t> data, int16_t ds_index) {
    uint32_t free_bytes = 0;
    uint8_t* space = TDTransferAvailSpace(builder, &free_bytes);
    // The nested block is written straight into the outer block's free bytes, and TakeSpace
    // advances the outer block by its length; that length is 0 when build_dataspace_block refuses
    // the data, so no bytes are added then.
    const uint32_t length = build_dataspace_block(space, free_bytes, data, ds_index);
    TDTransferTakeSpace(builder, length);
}

uint16_t preset_flags(uint8_t button_id, uint16_t flags) {
    // Non-preset buttons get kResponseFlagNone whatever flag the builder asks for.
    return is_preset_button(button_id) ? flags : kResponseFlagNone;
}

response_block_header make_header(uint8_t mods, uint8_t button_id, int16_t menu_index,
                                  std::span<const uint8_t> name, uint16_t flags, uint8_t short_cut,
                                  uint16_t num_actions, uint16_t num_dataspaces) {
    // Only addressing, label, short-cut, flags and counts are set; every other field keeps
    // response_block_header's default.
    response_block_header header;
    header.button_id = button_id;
    header.mods = mods;
    header.menu_index = menu_index;
    header.action_list_info.name_str = label_field(name);
    header.action_list_info.short_cut = short_cut;
    header.action_list_info.flags = flags;
    header.num_actions = num_actions;
    header.num_dataspaces = num_dataspaces;
    return header;
}

bool refuse_actions(const char* what, std::size_t count) {
    // Returns true after a stderr line when count exceeds kMaxActions; the callers then return 0
    // as the block length.
    if (count <= kMaxActions)
        return false;
    std::fprintf(stderr, "%s not built: %zu actions exceed the limit of %zu\n", what, count, kMaxActions);
    return true;
}

bool refuse_dataspace(const char* what, std::size_t length) {
    // Checks the data alone, not the 4-byte dataspace header that is added to it.
    if (length <= kMaxDataspaceBytes)
        return false;
    std::fprintf(stderr, "%s not built: a dataspace of %zu bytes exceeds the limit of %zu\n", what, length,
                 kMaxDataspaceBytes);
    return true;
}

// Why TDTransferValidate refused the block at the start of `bytes`.
std::string transfer_problem(std::span<const uint8_t> bytes) {
    // Checks go from too few bytes for any block, to a length field below the minimum, to a length
    // field past the end; a block passing all three is reported as a bad checksum.
    if (bytes.size() < kTransferMinimumBlock)
        return "truncated: " + std::to_string(bytes.size()) + " bytes, a block needs at least " +
               std::to_string(kTransferMinimumBlock);
    const uint32_t length = TDTransferBlockLength(bytes.data());
    if (length < kTransferMinimumBlock)
        return "length field " + std::to_string(length) + " is below " +
               std::to_string(kTransferMinimumBlock);
    if (length > bytes.size())
        return "length field " + std::to_string(length) + " exceeds the " + std::to_string(bytes.size()) +
               " bytes available";
    return "bad checksum";
}

} // namespace

std::optional<uint16_t> response_flag_value(std::string_view name) {
    // Linear search; if kResponseFlagNames held a name twice, the first entry would win.
    for (const auto& entry : kResponseFlagNames)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

std::optional<std::string_view> response_flag_name(uint16_t value) {
    // A value combining several flags is found only if it has its own entry.
    for (const auto& entry : kResponseFlagNames)
        if (entry.value == value)
            return entry.name;
    return std::nullopt;
}

std::optional<std::string_view> button_key(int button_id) {
    // The range check keeps the array index below within kButtonKeys.
    if (button_id < 0 || button_id >= kButtonCount)
        return std::nullopt;
    return kButtonKeys[static_cast<std::size_t>(button_id)];
}

std::optional<uint8_t> button_id_for_key(std::string_view key) {
    // The ID is the key's position in kButtonKeys; an unknown key gives nullopt.
    const auto found = std::find(kButtonKeys.begin(), kButtonKeys.end(), key);
    if (found == kButtonKeys.end())
        return std::nullopt;
    return static_cast<uint8_t>(found - kButtonKeys.begin());
}

void response_block_header::write_to(ByteWriter& writer) const {
    // The order here must match read_from: button, modifiers, menu index, action-list info, then
    // the two counts.
    writer.put_u8(button_id).put_u8(mods).put_i16(menu_index);
    action_list_info.write_to(writer);
    writer.put_u16(num_actions).put_u16(num_dataspaces);
}

response_block_header response_block_header::read_from(ByteReader& reader) {
    response_block_header header;
    header.button_id = reader.get_u8();
    header.mods = reader.get_u8();
    header.menu_index = reader.get_i16();
    header.action_list_info = driverapi::action_list_info::read_from(reader);
    header.num_actions = reader.get_u16();
    header.num_dataspaces = reader.get_u16();
    return header;
}

void add_response_block_header(tdtransfer_block* builder, uint8_t mods, uint8_t button_id, uint8_t menu_index,
                               std::string_view name, uint16_t flags, uint8_t short_cut, uint16_t num_actions,
                               uint16_t num_dataspaces) {
    // menu_index is 8-bit in this function and widens to the header's int16_t, so only 0 to 255
    // can be written through it.
    add_header(builder, make_header(mods, button_id, menu_index, as_bytes(name), flags, short_cut,
                                    num_actions, num_dataspaces));
}

uint32_t build_actlist_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                      uint8_t menu_index, std::span<const act_item> actions,
                                      std::string_view name) {
    // This check makes the uint16_t cast of actions.size() below exact; the header declares no
    // dataspaces.
    if (refuse_actions("Response block", actions.size()))
        return 0;
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer, capacity);
    add_response_block_header(&builder, mods, button_id, menu_index, name,
                              preset_flags(button_id, kResponseFlagGlobal), kNoShortcut,
                              static_cast<uint16_t>(actions.size()), 0);
    add_actions(&builder, actions);
    return TDTransferEnd(&builder);
}

uint32_t build_dataspace_block(uint8_t* buffer, uint32_t capacity, std::span<const uint8_t> data,
                               int16_t ds_index) {
    if (refuse_dataspace("Dataspace block", data.size()))
        return 0;
    // For 10 bytes of data the payload is the 4-byte header plus 10 = 14 bytes; the u16 cast is
    // exact because refuse_dataspace capped data.size().
    ByteWriter header(kDataspaceHeaderSize);
    header.put_i16(ds_index).put_u16(static_cast<uint16_t>(data.size()));
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer, capacity);
    TDTransferAdd(&builder, header.bytes().data(), size32(header.size()));
    TDTransferAdd(&builder, data.data(), size32(data.size()));
    return TDTransferEnd(&builder);
}

uint32_t build_dataspace_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                        uint8_t menu_index, std::span<const act_item> actions,
                                        std::span<const uint8_t> data, int16_t ds_index,
                                        std::string_view name) {
    // Either limit refuses the whole block before anything reaches buffer.
    if (refuse_actions("Response block", actions.size()) || refuse_dataspace("Response block", data.size()))
        return 0;
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer, capacity);
    // The single dataspace declared here matches the one add_dataspace call below, which follows
    // the actions because readers expect dataspaces last.
    add_response_block_header(&builder, mods, button_id, menu_index, name,
                              preset_flags(button_id, kResponseFlagGlobal), kNoShortcut,
                              static_cast<uint16_t>(actions.size()), 1);
    add_actions(&builder, actions);
    add_dataspace(&builder, data, ds_index);
    return TDTransferEnd(&builder);
}

uint32_t build_menu_response_block(uint8_t* buffer, uint32_t capacity, uint8_t mods, uint8_t button_id,
                                   uint16_t num_items, std::string_view name) {
    // One ACT_MENU action carries the item count in ch12; no limit check is needed with a single
    // action.
    act_item menu;
    menu.act = ACT_MENU;
    menu.act_seq = kActSeqDown;
    menu.ch12 = num_items;
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer, capacity);
    // Menu index 0, and kResponseFlagIsPreset only for preset buttons.
    add_response_block_header(&builder, mods, button_id, 0, name,
                              preset_flags(button_id, kResponseFlagIsPreset), kNoShortcut, 1, 0);
    add_actions(&builder, std::span(&menu, 1));
    return TDTransferEnd(&builder);
}

base::Result<ParsedDataspaceBlock> read_dataspace_block(std::span<const uint8_t> bytes) {
    uint32_t payload_length = 0;
    const uint8_t* payload = TDTransferValidate(bytes.data(), size32(bytes.size()), &payload_length);
    if (payload == nullptr)
        return Error(base::kParamErr, "dataspace block " + transfer_problem(bytes));
    if (payload_length < kDataspaceHeaderSize)
        return Error(base::kParamErr, "dataspace block payload of " + std::to_string(payload_length) +
                                          " bytes has no room for its 4-byte header");
    ByteReader reader({payload, payload_length});
    ParsedDataspaceBlock parsed;
    parsed.block.ds_index = reader.get_i16();
    const uint16_t ds_length = reader.get_u16();
    // The declared length must match the remaining bytes exactly: a 14-byte payload leaves 10
    // after the header, so only a ds_length of 10 passes.
    if (ds_length != reader.remaining())
        return Error(base::kParamErr, "dataspace block ds_length " + std::to_string(ds_length) +
                                          " disagrees with its " + std::to_string(reader.remaining()) +
                                          " data bytes");
    parsed.block.data = reader.get_bytes(ds_length);
    // The block's own length field, which can be less than bytes.size(), tells callers where the
    // next block starts.
    parsed.length = TDTransferBlockLength(bytes.data());
    return parsed;
}

base::Result<ParsedResponseBlock> read_response_block(std::span<const uint8_t> bytes) {
    uint32_t payload_length = 0;
    const uint8_t* payload = TDTransferValidate(bytes.data(), size32(bytes.size()), &payload_length);
    if (payload == nullptr)
        return Error(base::kParamErr, "response block " + transfer_problem(bytes));
    if (payload_length < response_block_header::kSize)
        return Error(base::kParamErr, "response block payload of " + std::to_string(payload_length) +
                                          " bytes is shorter than its 44-byte header");
    const std::span<const uint8_t> contents(payload, payload_length);
    ByteReader reader(contents);
    ParsedResponseBlock parsed;
    response_block& block = parsed.block;
    block.header = response_block_header::read_from(reader);

    // Widened before multiplying so a declared count of 65535 cannot overflow; checked before
    // reserve, so an impossible count allocates nothing.
    const std::size_t action_bytes = std::size_t{block.header.num_actions} * act_item::kSize;
    if (reader.remaining() < action_bytes)
        return Error(base::kParamErr, "response block declares " + std::to_string(block.header.num_actions) +
                                          " actions but holds " + std::to_string(reader.remaining()) +
                                          " bytes after its header");
    block.actions.reserve(block.header.num_actions);
    for (uint16_t index = 0; index < block.header.num_actions; ++index) {
        act_item item = act_item::read_from(reader);
        // Link words from the wire are cleared, so callers never see them.
        item.next = 0;
        block.actions.push_back(item);
    }

    // Each dataspace is a nested transfer block parsed from the current position, which then
    // advances by that block's length field.
    std::size_t position = reader.position();
    for (uint16_t index = 0; index < block.header.num_dataspaces; ++index) {
        auto dataspace = read_dataspace_block(contents.subspan(position));
        if (!dataspace.ok())
            return Error(dataspace.error().code(), "response block dataspace " + std::to_string(index + 1) +
                                                       " of " + std::to_string(block.header.num_dataspaces) +
                                                       ": " + dataspace.error().context());
        position += dataspace->length;
        block.dataspaces.push_back(std::move(dataspace->block));
    }
    // Leftover bytes reject the whole block, so a declared dataspace count smaller than the
    // contents is caught instead of dropping data.
    if (position != contents.size())
        return Error(base::kParamErr, "response block has " + std::to_string(contents.size() - position) +
                                          " bytes after its last dataspace");
    parsed.length = TDTransferBlockLength(bytes.data());
    return parsed;
}

ResponseRun read_response_blocks(std::span<const uint8_t> bytes) {
    ResponseRun run;
    // Blocks parsed before a failure are kept; run.stop names the failing block by its 1-based
    // number and run.length tells how many bytes were consumed.
    while (run.length < bytes.size()) {
        auto parsed = read_response_block(bytes.subspan(run.length));
        if (!parsed.ok()) {
            run.stop = Error(parsed.error().code(), "block #" + std::to_string(run.blocks.size() + 1) + ": " +
                                                        parsed.error().context());
            break;
        }
        run.length += parsed->length;
        run.blocks.push_back(std::move(parsed->block));
    }
    return run;
}

base::Result<std::vector<uint8_t>> encode_response_block(const response_block& block) {
    // The limits are checked first because the counts below are narrowed to uint16_t.
    if (block.actions.size() > kMaxActions)
        return Error(base::kParamErr,
                     std::to_string(block.actions.size()) + " actions exceed the limit of 65535");
    if (block.dataspaces.size() > std::numeric_limits<uint16_t>::max())
        return Error(base::kParamErr,
                     std::to_string(block.dataspaces.size()) + " dataspaces exceed the limit of 65535");
    for (const dataspace_block& dataspace : block.dataspaces)
        if (dataspace.data.size() > kMaxDataspaceBytes)
            return Error(base::kParamErr, "a dataspace of " + std::to_string(dataspace.data.size()) +
                                              " bytes exceeds the limit of 65535");

    response_block_header header = block.header;
    // Counts come from the vectors, so a header whose counts disagree with its contents is
    // overwritten.
    header.num_actions = static_cast<uint16_t>(block.actions.size());
    header.num_dataspaces = static_cast<uint16_t>(block.dataspaces.size());
    const auto write = [&](uint8_t* buffer, uint32_t capacity) {
        tdtransfer_block builder;
        TDTransferStart(&builder, buffer, capacity);
        add_header(&builder, header);
        add_actions(&builder, block.actions);
        for (const dataspace_block& dataspace : block.dataspaces)
            add_dataspace(&builder, dataspace.data, dataspace.ds_index);
        return TDTransferEnd(&builder);
    };
    // The first pass has no buffer and only measures, its TDTransferEnd result sizing the vector;
    // the second pass writes the same steps into it.
    std::vector<uint8_t> bytes(write(nullptr, 0));
    write(bytes.data(), size32(bytes.size()));
    return bytes;
}

std::string text_before_nul(std::span<const uint8_t> bytes) {
    // Without a NUL the whole span is kept, as for a name that fills its field.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

} // namespace corvane::driverapi

/*
 * Implements the checks and size accounting declared in the header. Validation runs top-down:
 * check_block tries the address, then the label, then the action list (each action through
 * check_action), then the block's dataspaces, and returns the first reason it finds as text. Size
 * accounting adds up payload bytes from responses and dataspace tables into application sets.
 * DataspaceTable keeps zero-filled buffers keyed by ID within a fixed inclusive range. One name
 * table serves both the action-code check and the readable names used in dumps.
 */
#include "simdrivers/mouse/internal/stored_state.h"

#include "simdrivers/mouse/driver_codes.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace corvane::simdrivers::mouse::internal {

using driverapi::act_item;

namespace {

// Pairs one accepted action code with its printable name.
struct ActionName {
    int16_t act;
    const char* name;
};

// Defines which action codes exist: check_action refuses any code absent here and action_name
// falls back to hex for it, so a new code must be added here to be both accepted and named.
constexpr ActionName kActionNames[] = {
    {driverapi::ACT_LEFT_DOWN, "ACT_LEFT_DOWN"},     {driverapi::ACT_LEFT_UP, "ACT_LEFT_UP"},
    {driverapi::ACT_RIGHT_DOWN, "ACT_RIGHT_DOWN"},   {driverapi::ACT_RIGHT_UP, "ACT_RIGHT_UP"},
    {driverapi::ACT_MIDDLE_DOWN, "ACT_MIDDLE_DOWN"}, {driverapi::ACT_MIDDLE_UP, "ACT_MIDDLE_UP"},
    {driverapi::ACT_BUTTON_DOWN, "ACT_BUTTON_DOWN"}, {driverapi::ACT_BUTTON_UP, "ACT_BUTTON_UP"},
    {driverapi::ACT_KEYSTROKE, "ACT_KEYSTROKE"},     {driverapi::ACT_MENU, "ACT_MENU"},
    {driverapi::ACT_SCROLL, "ACT_SCROLL"},           {driverapi::ACT_HOME_PAGE, "ACT_HOME_PAGE"},
    {driverapi::ACT_APP_MENU, "ACT_APP_MENU"},       {driverapi::ACT_PASTE_TEXT, "ACT_PASTE_TEXT"},
    {driverapi::ACT_LAUNCH_FILE, "ACT_LAUNCH_FILE"}, {driverapi::ACT_LAUNCH_URL, "ACT_LAUNCH_URL"},
};

// Joins a word and a number with one space, e.g. ("action", 3) gives "action 3".
std::string numbered(const char* what, std::size_t number) {
    return std::string(what) + " " + std::to_string(number);
}

// Checks in a fixed order and returns the first problem: the code must be listed, act_seq must be
// one of three values, and then ch12 is range-checked only for the codes that have a case below;
// any other listed code passes with any ch12.
std::optional<std::string> check_action(const act_item& action) {
    const auto known = std::find_if(std::begin(kActionNames), std::end(kActionNames),
                                    [&](const ActionName& entry) { return entry.act == action.act; });
    if (known == std::end(kActionNames))
        return "unknown action code " + std::to_string(action.act);
    // This act_seq rule applies to every listed code, including those whose ch12 is never checked.
    if (action.act_seq != driverapi::kActSeqDown && action.act_seq != driverapi::kActSeqUp &&
        action.act_seq != driverapi::kActSeqLatched)
        return "act_seq " + std::to_string(action.act_seq);
    switch (action.act) {
    case driverapi::ACT_KEYSTROKE:
        // The key code may be at most 127; 128 is refused as "key code 128".
        if (action.ch12 > 127)
            return "key code " + std::to_string(action.ch12);
        break;
    case driverapi::ACT_BUTTON_DOWN:
    case driverapi::ACT_BUTTON_UP:
        // Only 4 and 5 pass as button numbers for these two codes.
        if (action.ch12 != 4 && action.ch12 != 5)
            return "button number " + std::to_string(action.ch12);
        break;
    case driverapi::ACT_SCROLL:
        if (action.ch12 != driverapi::kScrollMode && action.ch12 != driverapi::kScrollUp &&
            action.ch12 != driverapi::kScrollDown && action.ch12 != driverapi::kScrollToggleHorizontal)
            return "scroll kind " + std::to_string(action.ch12);
        break;
    case driverapi::ACT_PASTE_TEXT:
    case driverapi::ACT_LAUNCH_FILE:
    case driverapi::ACT_LAUNCH_URL:
        // Only an upper bound is checked here: ch12 may not exceed the last global dataspace ID.
        if (action.ch12 > driverapi::kLastGlobalDataspace)
            return "dataspace ID " + std::to_string(action.ch12);
        break;
    case driverapi::ACT_MENU:
        // A menu action counts at most 255 items, so 256 is refused as "a menu of 256 items".
        if (action.ch12 > 255)
            return "a menu of " + std::to_string(action.ch12) + " items";
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

// Counts the fixed header, a fixed size per action and each dataspace's data bytes, e.g. 3 actions
// and one 10-byte dataspace give header + 3 * act_item::kSize + 10; the per-dataspace record
// overhead is not counted.
std::size_t StoredResponse::stored_bytes() const {
    std::size_t bytes = driverapi::response_block_header::kSize + actions.size() * act_item::kSize;
    for (const auto& dataspace : dataspaces)
        bytes += dataspace.data.size();
    return bytes;
}

// Returns the first dataspace with that index, or nullptr; the pointer points into `dataspaces`
// and is invalidated once that vector changes.
const driverapi::dataspace_block* StoredResponse::dataspace(int ds_index) const {
    for (const auto& dataspace : dataspaces) {
        if (dataspace.ds_index == ds_index)
            return &dataspace;
    }
    return nullptr;
}

// Only short_cut is set explicitly; every other field keeps the value that action_list_info's own
// construction gives it.
StoredResponse empty_response() {
    StoredResponse response;
    response.info.short_cut = driverapi::kNoShortcut;
    return response;
}

// Scans upward from first_ to last_ inclusive, e.g. range 0..255 with 0 and 1 taken gives 2;
// nullopt when every ID in the range is taken.
std::optional<int> DataspaceTable::lowest_free() const {
    for (int id = first_; id <= last_; ++id) {
        if (spaces_.count(id) == 0)
            return id;
    }
    return std::nullopt;
}

// The returned pointer stays valid until that ID is released, since std::map keeps its elements in
// place while other entries are added or removed.
std::vector<uint8_t>* DataspaceTable::find(int id) {
    auto found = spaces_.find(id);
    return found == spaces_.end() ? nullptr : &found->second;
}

const std::vector<uint8_t>* DataspaceTable::find(int id) const {
    auto found = spaces_.find(id);
    return found == spaces_.end() ? nullptr : &found->second;
}

// Replaces any buffer already under `id` with `size` zero bytes; range and freeness are not
// checked here, so callers check in_range and find first.
void DataspaceTable::allocate(int id, std::size_t size) {
    spaces_[id] = std::vector<uint8_t>(size, 0);
}

// True only when `id` actually held a buffer.
bool DataspaceTable::release(int id) {
    return spaces_.erase(id) != 0;
}

// Returns how many buffers were dropped, for the caller to report.
std::size_t DataspaceTable::release_all() {
    const std::size_t count = spaces_.size();
    spaces_.clear();
    return count;
}

// Sums data bytes only; IDs and map overhead are not counted.
std::size_t DataspaceTable::stored_bytes() const {
    std::size_t bytes = 0;
    for (const auto& [id, data] : spaces_)
        bytes += data.size();
    return bytes;
}

// Linear search by index; an index above 255 never matches, since ItemSpec indices are bytes, and
// yields nullopt.
std::optional<std::size_t> item_length(std::span<const ItemSpec> table, uint16_t index) {
    for (const ItemSpec& item : table) {
        if (item.index == index)
            return item.length;
    }
    return std::nullopt;
}

// Each entry becomes a zero-filled buffer of its exact length, e.g. kAppItems gives items 8, 17
// and 72 of 2, 434 and 4 bytes.
std::map<uint8_t, std::vector<uint8_t>> zeroed_items(std::span<const ItemSpec> table) {
    std::map<uint8_t, std::vector<uint8_t>> items;
    for (const ItemSpec& item : table)
        items[item.index] = std::vector<uint8_t>(item.length, 0);
    return items;
}

// Counts both text fields, the local dataspaces, the cache, every response and every item buffer;
// serial and map keys add nothing.
std::size_t AppSet::stored_bytes() const {
    std::size_t bytes = label.size() + app_name.size() + local.stored_bytes() + cache.size();
    for (const auto& [key, response] : responses)
        bytes += response.stored_bytes();
    for (const auto& [index, item] : items)
        bytes += item.size();
    return bytes;
}

// button_id must be below kButtonCount, and any modifier bit outside kModAll refuses the pair,
// with the modifier byte shown in hex.
std::optional<std::string> check_button(uint8_t button_id, uint8_t mods) {
    if (button_id >= driverapi::kButtonCount)
        return "button " + std::to_string(button_id);
    if ((mods & ~driverapi::kModAll) != 0)
        return "modifiers 0x" + hex_text(std::span(&mods, 1));
    return std::nullopt;
}

// Accepts 0 to 255 inclusive; check_actions treats index 0 as the button's own response.
std::optional<std::string> check_menu_index(int16_t menu_index) {
    if (menu_index < 0 || menu_index > 255)
        return "menu index " + std::to_string(menu_index);
    return std::nullopt;
}

// The last byte of name_str must be zero so the label always ends inside the field, and the
// reserved byte must be 0.
std::optional<std::string> check_label(const driverapi::action_list_info& info) {
    if (info.name_str[driverapi::action_list_info::kNameBytes - 1] != 0)
        return std::string("a label without its terminating zero");
    if (info.reserved != 0)
        return std::string("a reserved byte of the label record is not 0");
    return std::nullopt;
}

// The length is checked before any action; positions are reported from 1, so a bad third action
// reads "action 3: ...". ACT_MENU passes only when menu_index is 0 and it is the list's sole
// action.
std::optional<std::string> check_actions(std::span<const act_item> actions, int16_t menu_index) {
    if (actions.size() > kMaxActionsPerResponse)
        return numbered("a list of", actions.size()) + " actions";
    for (std::size_t index = 0; index < actions.size(); ++index) {
        if (auto problem = check_action(actions[index]))
            return numbered("action", index + 1) + ": " + *problem;
        if (actions[index].act == driverapi::ACT_MENU && (menu_index != 0 || actions.size() != 1))
            return numbered("action", index + 1) + ": ACT_MENU is only the one action of a button's own "
                                                   "response";
    }
    return std::nullopt;
}

std::optional<std::string> check_block(const driverapi::response_block& block) {
    const auto& header = block.header;
    if (auto problem = check_button(header.button_id, header.mods))
        return problem;
    if (auto problem = check_menu_index(header.menu_index))
        return problem;
    if (auto problem = check_label(header.action_list_info))
        return problem;
    if (auto problem = check_actions(block.actions, header.menu_index))
        return problem;
    if (block.dataspaces.size() > kMaxDataspacesPerResponse)
        return numbered("a block of", block.dataspaces.size()) + " dataspaces";
    // Detects an ID that appears twice; insert's second member is false for an ID already present.
    std::set<int16_t> seen;
    for (const auto& dataspace : block.dataspaces) {
        if (!driverapi::is_local_dataspace(dataspace.ds_index))
            return "a block carrying dataspace " + std::to_string(dataspace.ds_index) +
                   " (a block carries local dataspaces only)";
        if (!seen.insert(dataspace.ds_index).second)
            return "dataspace " + std::to_string(dataspace.ds_index) + " twice in one block";
    }
    return std::nullopt;
}

// Unknown codes print as the four hex digits of their 16-bit pattern, e.g. -1 gives "act 0xffff".
std::string action_name(int16_t act) {
    for (const ActionName& entry : kActionNames) {
        if (entry.act == act)
            return entry.name;
    }
    // 24 bytes hold "act 0x", four digits and the terminator with room to spare.
    char text[24];
    std::snprintf(text, sizeof text, "act 0x%04x", static_cast<unsigned>(static_cast<uint16_t>(act)));
    return text;
}

std::string hex_text(std::span<const uint8_t> bytes) {
    std::string text;
    // Room for a leading space, two hex digits and the terminator.
    char piece[4];
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        std::snprintf(piece, sizeof piece, index == 0 ? "%02x" : " %02x", bytes[index]);
        text += piece;
    }
    return text;
}

// Cuts the bytes into runs of per_line, the last run being shorter, e.g. 70 bytes at 32 per line
// give lines of 32, 32 and 6 bytes; empty input gives no lines.
std::vector<std::string> hex_lines(std::span<const uint8_t> bytes, std::size_t per_line) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += per_line)
        lines.push_back(hex_text(bytes.subspan(at, std::min(per_line, bytes.size() - at))));
    return lines;
}

} // namespace corvane::simdrivers::mouse::internal

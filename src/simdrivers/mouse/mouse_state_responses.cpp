// The requests that read and write responses: action lists (5, 6, 9, 10, 12, 14), names (7, 13) and whole
// response blocks (24 to 27).
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/base/packed.h"
#include "simdrivers/mouse/internal/request_errors.h"
#include "simdrivers/mouse/mouse_state.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;
using driverapi::act_item;
using namespace internal;

namespace {

// Tells read_address whether the address's menu index must be 0 or may be any valid index.
enum class MenuIndex { MustBeZero, Any };

// Reads one ButtonAddress and advances the reader. It checks button and mods first, then the zero
// rule, then the menu index range, reporting the first problem as a bad payload.
Result<ResponseKey> read_address(ByteReader& reader, MenuIndex menu) {
    const auto address = driverapi::ButtonAddress::read_from(reader);
    if (auto problem = check_button(address.button_id, address.mods))
        return bad_payload(*problem);
    if (menu == MenuIndex::MustBeZero && address.menu_index != 0)
        return bad_payload("menu index " + std::to_string(address.menu_index) + " where 0 belongs");
    if (auto problem = check_menu_index(address.menu_index))
        return bad_payload(*problem);
    return ResponseKey{address.button_id, address.mods, address.menu_index};
}

// Example: "button 3 mods 0x2 menu index 1".
std::string key_text(const ResponseKey& key) {
    char text[64];
    std::snprintf(text, sizeof text, "button %u mods 0x%x menu index %d", key.button_id, key.mods,
                  key.menu_index);
    return text;
}

// Links and reserved bytes mean nothing in the driver: they are kept as 0.
std::vector<act_item> stored_actions(std::vector<act_item> actions) {
    // Links and reserved bytes are cleared so that stored and re-encoded actions never carry
    // values a writer sent in them.
    for (act_item& action : actions) {
        action.next = 0;
        action.reserved = 0;
    }
    return actions;
}

// The response a payload of exactly one button address names.
Result<std::map<ResponseKey, StoredResponse>::const_iterator>
addressed_response(const AppSet& set, std::span<const uint8_t> payload) {
    // The payload must be exactly one address, and the menu index may be any. The returned
    // iterator stays valid only while set.responses is unchanged.
    CORVANE_TRY(expect_payload_size(payload, driverapi::ButtonAddress::kSize));
    ByteReader reader(payload);
    auto key = read_address(reader, MenuIndex::Any);
    if (!key.ok())
        return key.error();
    auto found = set.responses.find(*key);
    if (found == set.responses.end())
        return not_found("no response at " + key_text(*key));
    return found;
}

// A response block as the driver hands it out. A dataspace that an action names and the response does not
// carry itself (a global one, or a local one allocated in the set and named by SetActionList) travels as a
// copy inside the block, so a reader finds the data behind every dataspace action where it looks for it.
Result<std::vector<uint8_t>> encode(const ResponseKey& key, const StoredResponse& response,
                                    const DataspaceTable& globals, const DataspaceTable& locals) {
    driverapi::response_block block;
    block.header.button_id = key.button_id;
    block.header.mods = key.mods;
    block.header.menu_index = key.menu_index;
    block.header.action_list_info = response.info;
    block.actions = response.actions;
    block.dataspaces = response.dataspaces;
    for (const act_item& action : response.actions) {
        // Actions that use no dataspace, and those whose ch12 is 0xFFFF, add nothing.
        if (!driverapi::action_uses_dataspace(action.act) || action.ch12 == 0xFFFF)
            continue;
        const auto carried = [&](const driverapi::dataspace_block& dataspace) {
            return dataspace.ds_index == static_cast<int16_t>(action.ch12);
        };
        // The index itself decides the table: a global index reads globals, any other reads
        // locals.
        const std::vector<uint8_t>* data = driverapi::is_global_dataspace(action.ch12)
                                               ? globals.find(action.ch12)
                                               : locals.find(action.ch12);
        // Data is added only when found and not already in the block. Two actions naming the same
        // index therefore add one copy, and a dataspace the response carries itself is never
        // duplicated.
        if (data != nullptr && std::none_of(block.dataspaces.begin(), block.dataspaces.end(), carried))
            block.dataspaces.push_back({static_cast<int16_t>(action.ch12), *data});
    }
    auto bytes = driverapi::encode_response_block(block);
    // An encoding failure is reported to the requester as no_room with the key and the encoder's
    // context.
    if (!bytes.ok())
        return no_room("the response at " + key_text(key) + " cannot be encoded: " + bytes.error().context());
    return bytes;
}

// The blocks of `keys`, back to back.
Result<std::vector<uint8_t>> encode_all(const std::map<ResponseKey, StoredResponse>& responses,
                                        const std::vector<ResponseKey>& keys, const DataspaceTable& globals,
                                        const DataspaceTable& locals) {
    // Stops at the first block that fails, returning no bytes. at() requires every key to be
    // present in responses.
    std::vector<uint8_t> bytes;
    for (const ResponseKey& key : keys) {
        auto block = encode(key, responses.at(key), globals, locals);
        if (!block.ok())
            return block.error();
        bytes.insert(bytes.end(), block->begin(), block->end());
    }
    return bytes;
}

} // namespace

// Shared by the four get-action-list handlers. size_only replies with the action count as the
// result and no payload. Otherwise the payload is a u16 count followed by each action's bytes: 2
// actions give 2 + 2 * act_item::kSize bytes.
MouseState::Handled MouseState::read_action_list(Session& session, std::span<const uint8_t> payload,
                                                 bool with_menu_index, bool size_only) {
    CORVANE_TRY(expect_payload_size(payload, driverapi::ButtonAddress::kSize));
    ByteReader reader(payload);
    auto key = read_address(reader, with_menu_index ? MenuIndex::Any : MenuIndex::MustBeZero);
    if (!key.ok())
        return key.error();
    // The lookup uses the set target_set picks for this session, not necessarily the active set.
    const AppSet& set = target_set(session);
    auto found = set.responses.find(*key);
    if (found == set.responses.end())
        return not_found("no response at " + key_text(*key));
    const auto& actions = found->second.actions;
    if (size_only)
        return Reply{static_cast<int16_t>(actions.size()), {}, ReplyEffect::None};
    ByteWriter writer;
    writer.put_u16(static_cast<uint16_t>(actions.size()));
    for (const act_item& action : actions)
        action.write_to(writer);
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

MouseState::Handled MouseState::get_action_list(Session& session, std::span<const uint8_t> payload) {
    return read_action_list(session, payload, false, false);
}

MouseState::Handled MouseState::get_menu_action_list(Session& session, std::span<const uint8_t> payload) {
    return read_action_list(session, payload, true, false);
}

MouseState::Handled MouseState::get_action_list_size(Session& session, std::span<const uint8_t> payload) {
    return read_action_list(session, payload, false, true);
}

MouseState::Handled MouseState::get_menu_action_list_size(Session& session,
                                                          std::span<const uint8_t> payload) {
    return read_action_list(session, payload, true, true);
}

// The payload is an address, a u16 count and exactly count actions: count 3 needs kHead + 3 *
// act_item::kSize bytes. Every check runs before the set is touched, so a refused request changes
// nothing.
MouseState::Handled MouseState::write_action_list(Session& session, std::span<const uint8_t> payload,
                                                  bool with_menu_index) {
    constexpr std::size_t kHead = driverapi::ButtonAddress::kSize + 2;
    if (payload.size() < kHead)
        return bad_payload(payload_size_text(payload.size(), kHead));
    ByteReader reader(payload);
    auto key = read_address(reader, with_menu_index ? MenuIndex::Any : MenuIndex::MustBeZero);
    if (!key.ok())
        return key.error();
    const uint16_t count = reader.get_u16();
    // Capping the count first keeps the exact-size check below from working on a count above
    // kMaxActionsPerResponse.
    if (count > kMaxActionsPerResponse)
        return bad_payload("a list of " + std::to_string(count) + " actions");
    CORVANE_TRY(expect_payload_size(payload, kHead + count * act_item::kSize));
    std::vector<act_item> actions(count);
    for (act_item& action : actions)
        action = act_item::read_from(reader);
    // check_actions is given the menu index, so the rules for a menu item's actions can differ
    // from a button's own.
    if (auto problem = check_actions(actions, key->menu_index))
        return bad_payload(*problem);

    AppSet& set = target_set(session);
    auto found = set.responses.find(*key);
    // A new response needs room for a block header plus its actions. An existing one needs room
    // only for the extra actions when the list grows, and none when it shrinks.
    if (found == set.responses.end()) {
        if (set.responses.size() >= kMaxResponsesPerSet)
            return no_room("a set holds at most " + std::to_string(kMaxResponsesPerSet) + " responses");
        CORVANE_TRY(check_room(driverapi::response_block_header::kSize + count * act_item::kSize));
        // A new response starts as empty_response(), so its name and dataspaces keep those
        // defaults.
        found = set.responses.emplace(*key, empty_response()).first;
    } else if (count > found->second.actions.size()) {
        CORVANE_TRY(check_room((count - found->second.actions.size()) * act_item::kSize));
    }
    // Only the action list is replaced; the response's name and dataspaces stay as they were.
    found->second.actions = stored_actions(std::move(actions));
    return Reply{kResultDone, {}, ReplyEffect::None};
}

MouseState::Handled MouseState::set_action_list(Session& session, std::span<const uint8_t> payload) {
    return write_action_list(session, payload, false);
}

MouseState::Handled MouseState::set_menu_action_list(Session& session, std::span<const uint8_t> payload) {
    return write_action_list(session, payload, true);
}

// Replies with the response's action_list_info bytes as the payload.
MouseState::Handled MouseState::get_action_name(Session& session, std::span<const uint8_t> payload) {
    auto found = addressed_response(target_set(session), payload);
    if (!found.ok())
        return found.error();
    ByteWriter writer;
    (*found)->second.info.write_to(writer);
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

// The payload is exactly an address with any menu index, followed by one action_list_info. A
// missing response is created empty, needing room for one header, and only its info is then
// replaced.
MouseState::Handled MouseState::set_action_name(Session& session, std::span<const uint8_t> payload) {
    CORVANE_TRY(
        expect_payload_size(payload, driverapi::ButtonAddress::kSize + driverapi::action_list_info::kSize));
    ByteReader reader(payload);
    auto key = read_address(reader, MenuIndex::Any);
    if (!key.ok())
        return key.error();
    const auto info = driverapi::action_list_info::read_from(reader);
    if (auto problem = check_label(info))
        return bad_payload(*problem);
    AppSet& set = target_set(session);
    auto found = set.responses.find(*key);
    if (found == set.responses.end()) {
        if (set.responses.size() >= kMaxResponsesPerSet)
            return no_room("a set holds at most " + std::to_string(kMaxResponsesPerSet) + " responses");
        CORVANE_TRY(check_room(driverapi::response_block_header::kSize));
        found = set.responses.emplace(*key, empty_response()).first;
    }
    found->second.info = info;
    return Reply{kResultDone, {}, ReplyEffect::None};
}

// Replies with a single block, including copies of the global and set-local dataspaces its actions
// name.
MouseState::Handled MouseState::get_single_response(Session& session, std::span<const uint8_t> payload) {
    auto found = addressed_response(target_set(session), payload);
    if (!found.ok())
        return found.error();
    auto bytes = encode((*found)->first, (*found)->second, global_dataspaces_, target_set(session).local);
    if (!bytes.ok())
        return bytes.error();
    return Reply{kResultDone, std::move(*bytes), ReplyEffect::None};
}

// Needs menu index 0. lower_bound from (button, mods, 0) then collects the button's own response
// and its menu items until the button or mods change, in map order. The reply's result is the
// number of blocks.
MouseState::Handled MouseState::get_full_response(Session& session, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, driverapi::ButtonAddress::kSize));
    ByteReader reader(payload);
    auto key = read_address(reader, MenuIndex::MustBeZero);
    if (!key.ok())
        return key.error();
    const AppSet& set = target_set(session);
    std::vector<ResponseKey> keys;
    for (auto found = set.responses.lower_bound(*key);
         found != set.responses.end() && found->first.button_id == key->button_id &&
         found->first.mods == key->mods;
         ++found)
        keys.push_back(found->first);
    if (keys.empty())
        return not_found("no response at " + key_text(*key));
    auto bytes = encode_all(set.responses, keys, global_dataspaces_, set.local);
    if (!bytes.ok())
        return bytes.error();
    return Reply{static_cast<int16_t>(keys.size()), std::move(*bytes), ReplyEffect::None};
}

// The payload is exactly one range header whose reserved byte must be 0.
MouseState::Handled MouseState::get_responses(Session& session, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, driverapi::RangeHeader::kSize));
    ByteReader reader(payload);
    const auto range = driverapi::RangeHeader::read_from(reader);
    if (range.reserved != 0)
        return bad_payload("the range header's reserved byte is " + std::to_string(range.reserved));
    // The range only selects, so it may reach past the last button (the agent asks for 0 to 25).
    if (auto problem = check_button(range.first_button, range.mods))
        return bad_payload(*problem);
    // A range whose first button is above its last is refused. Equal values select a single
    // button.
    if (range.first_button > range.last_button)
        return bad_payload("buttons " + std::to_string(range.first_button) + " to " +
                           std::to_string(range.last_button));
    const AppSet& set = target_set(session);
    std::vector<ResponseKey> keys;
    // A nonzero all_modifiers takes every mods value; otherwise only the range's mods match.
    // Example: buttons 0 to 25 with all_modifiers set select every response of those buttons, with
    // keys in map order.
    for (const auto& [key, response] : set.responses) {
        if (key.button_id >= range.first_button && key.button_id <= range.last_button &&
            (range.all_modifiers != 0 || key.mods == range.mods))
            keys.push_back(key);
    }
    auto bytes = encode_all(set.responses, keys, global_dataspaces_, set.local);
    if (!bytes.ok())
        return bytes.error();
    // The result is the number of blocks returned, which is 0 with an empty payload when nothing
    // matches.
    return Reply{static_cast<int16_t>(keys.size()), std::move(*bytes), ReplyEffect::None};
}

// All blocks are parsed, checked and counted before anything is stored, so a refused request
// leaves the set unchanged.
MouseState::Handled MouseState::set_responses(Session& session, std::span<const uint8_t> payload) {
    if (payload.empty())
        return bad_payload("a set-responses request without response blocks");
    driverapi::ResponseRun run = driverapi::read_response_blocks(payload);
    if (run.stop)
        return bad_payload(run.stop->context());
    for (std::size_t index = 0; index < run.blocks.size(); ++index) {
        if (auto problem = check_block(run.blocks[index]))
            return bad_payload("block " + std::to_string(index + 1) + ": " + *problem);
    }

    AppSet& set = target_set(session);
    // A std::set counts a new key only once, even when several blocks carry it.
    std::set<ResponseKey> added;
    std::size_t more_bytes = 0;
    for (const auto& block : run.blocks) {
        const ResponseKey key{block.header.button_id, block.header.mods, block.header.menu_index};
        if (set.responses.count(key) == 0)
            added.insert(key);
        // Room is counted for every block, including those that replace an existing response, and
        // nothing is subtracted for the bytes they replace.
        more_bytes += driverapi::response_block_header::kSize + block.actions.size() * act_item::kSize;
        for (const auto& dataspace : block.dataspaces)
            more_bytes += dataspace.data.size();
    }
    // The response limit counts existing responses plus the distinct new keys.
    if (set.responses.size() + added.size() > kMaxResponsesPerSet)
        return no_room("a set holds at most " + std::to_string(kMaxResponsesPerSet) + " responses");
    CORVANE_TRY(check_room(more_bytes));

    for (auto& block : run.blocks) {
        const ResponseKey key{block.header.button_id, block.header.mods, block.header.menu_index};
        // A button's own response comes first and replaces the whole button: its old menu items go.
        if (key.menu_index == 0) {
            // Erases menu items 1 to 255 of this button and mods, since upper_bound skips the
            // button's own key. Example: with items 1 and 2 stored, both go and the own response
            // is replaced below. A menu item placed before its button's block in the same request
            // is erased too.
            set.responses.erase(set.responses.upper_bound(key),
                                set.responses.lower_bound(ResponseKey{key.button_id, key.mods, 256}));
        }
        StoredResponse response;
        response.info = block.header.action_list_info;
        response.actions = stored_actions(std::move(block.actions));
        response.dataspaces = std::move(block.dataspaces);
        // Assignment replaces any response already stored at this key.
        set.responses[key] = std::move(response);
    }
    // The result is the number of blocks applied.
    return Reply{static_cast<int16_t>(run.blocks.size()), {}, ReplyEffect::None};
}

} // namespace corvane::simdrivers::mouse

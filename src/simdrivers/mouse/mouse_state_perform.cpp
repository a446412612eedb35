// Performing responses: a button press and a chosen pop-up menu item. Actions that need the user's session
// queue a background event (with its dataspace as payload where the action names one) and the driver then
// posts kMessageBase + 4095 once; the others are done inside the driver and only logged.
#include "platform/base/packed.h"
#include "simdrivers/mouse/mouse_state.h"

#include <cstdio>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;
using driverapi::act_item;
using namespace internal;

namespace {

// Any act_seq other than down or up, kActSeqLatched included, is labelled "latched".
const char* when(uint8_t act_seq) {
    switch (act_seq) {
    case driverapi::kActSeqDown:
        return "down";
    case driverapi::kActSeqUp:
        return "up";
    default:
        return "latched";
    }
}

// Example: "set 1 \"Work\": button 3 mods 0x2 menu index 0 \"Copy\", 4 actions".
std::string heading(std::size_t set_index, const AppSet& set, const ResponseKey& key,
                    const StoredResponse& response) {
    char text[96];
    std::snprintf(text, sizeof text, "button %u mods 0x%x menu index %d", key.button_id, key.mods,
                  key.menu_index);
    return "set " + std::to_string(set_index) + " \"" + set.label + "\": " + text + " \"" +
           response.info.name() + "\", " + std::to_string(response.actions.size()) + " actions";
}

} // namespace

// Looks in the active set first. If the key is missing there and the active set's serial is not 0,
// it looks again in sets_.front(), which must exist. The returned set is the one searched last, so
// on a miss after the fallback it is the front set.
std::pair<const AppSet*, const StoredResponse*> MouseState::find_pressed(const ResponseKey& key) const {
    const AppSet* set = &active_set();
    auto found = set->responses.find(key);
    if (found == set->responses.end() && set->serial != 0) {
        set = &sets_.front();
        found = set->responses.find(key);
    }
    if (found == set->responses.end())
        return {set, nullptr};
    return {set, &found->second};
}

// Looks up menu index 0 only. The returned pointer refers into the stored map and is null when no
// response exists.
const std::vector<act_item>* MouseState::response_actions(uint8_t button_id, uint8_t mods) const {
    const auto [set, response] = find_pressed(ResponseKey{button_id, mods, 0});
    return response != nullptr ? &response->actions : nullptr;
}

// A Down press records a HeldButton for the button in every branch, so the matching Up can find
// what to release. A phase that is neither Up nor Down performs every action of the response and
// records nothing.
Result<std::vector<std::string>> MouseState::press(uint8_t button_id, uint8_t mods, PressPhase phase) {
    if (auto problem = check_button(button_id, mods))
        return Error(base::kParamErr, "cannot press " + *problem);
    std::vector<std::string> lines;
    bool queued = false;
    // An Up with no recorded Down does nothing. An Up after a Down that found no response, or that
    // only ran a latched half, finds an empty HeldButton and also does nothing.
    if (phase == PressPhase::Up) {
        auto held = held_.find(button_id);
        if (held == held_.end())
            return lines;
        // Copied out before erase, because erase invalidates the iterator.
        const HeldButton button = held->second;
        held_.erase(held);
        if (!button.response)
            return lines;
        // A set deleted in between leaves the default set's dataspaces to look in.
        const AppSet* set = find_set(button.set);
        // Runs only the up-sequence actions of the response recorded at the Down, in the set it
        // came from where that set still exists.
        queued = perform(set != nullptr ? *set : sets_.front(), button.key, *button.response, lines,
                         driverapi::kActSeqUp);
        // The events-queued message is posted once per press, however many events were queued.
        if (queued)
            post(kCodeEventsQueued, 0);
        note_performed(lines);
        return lines;
    }

    // A pending latched list takes the place of the button's response: this press performs only
    // those actions, and the stored response is not looked up.
    auto latched = latched_.find(button_id);
    if (latched != latched_.end() && !latched->second.empty()) {
        // The latched half of the button's last response is all this press does.
        const std::vector<LatchedAction> actions = std::move(latched->second);
        latched_.erase(latched);
        if (phase == PressPhase::Down)
            held_[button_id] = HeldButton{};
        lines.push_back("button " + std::to_string(button_id) + ": the latched half of its last press");
        for (const LatchedAction& action : actions) {
            if (const AppSet* set = find_set(action.set))
                perform_action(*set, action.key, action.action, lines, queued);
        }
    } else {
        const ResponseKey key{button_id, mods, 0};
        const auto [set, response] = find_pressed(key);
        // With no response, the press only logs a line, but a Down still records an empty
        // HeldButton.
        if (response == nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "button %u mods 0x%x: no response", button_id, mods);
            lines.push_back(text);
            if (phase == PressPhase::Down)
                held_[button_id] = HeldButton{};
        } else if (phase == PressPhase::Down) {
            // Records the set's serial, key and response for the release, then performs everything
            // except the up-sequence actions.
            held_[button_id] = HeldButton{set->serial, key, *response};
            queued = perform(*set, key, *response, lines, driverapi::kActSeqDown);
        } else {
            queued = perform(*set, key, *response, lines, std::nullopt);
        }
    }
    if (queued)
        post(kCodeEventsQueued, 0);
    note_performed(lines);
    return lines;
}

// The item must lie in 1 to items. With 3 items, 0 and 4 are refused with kParamErr.
Result<std::vector<std::string>> MouseState::choose_menu_item(int16_t item) {
    if (!menu_)
        return Error(base::kParamErr, "no pop-up menu is pending");
    if (item < 1 || item > menu_->items)
        return Error(base::kParamErr, "the pop-up menu has items 1 to " + std::to_string(menu_->items));
    return perform_menu_item(item);
}

// Expects menu_ to be engaged, which choose_menu_item checks. The menu stays pending after a
// performed item; it is reset here only when its set is gone.
std::vector<std::string> MouseState::perform_menu_item(int16_t item) {
    std::vector<std::string> lines;
    bool queued = false;
    // Menu items are stored under the menu's button and mods with the item number as the menu
    // index.
    const ResponseKey key{menu_->button_id, menu_->mods, item};
    const AppSet* set = find_set(menu_->set);
    if (set == nullptr) {
        // Deleting a set clears its menu; should that ever be missed, the menu goes now.
        menu_.reset();
        return {"pop-up menu item " + std::to_string(item) + ": its set is gone"};
    }
    auto found = set->responses.find(key);
    if (found == set->responses.end())
        lines.push_back("pop-up menu item " + std::to_string(item) + ": no response");
    else
        queued = perform(*set, key, found->second, lines, std::nullopt);
    if (queued)
        post(kCodeEventsQueued, 0);
    note_performed(lines);
    return lines;
}

// Down skips up-sequence actions and runs the rest. Up runs only the up-sequence actions. No
// sequence runs down and up actions alike. In the Down and no-sequence cases, latched actions are
// appended to latched_ for the button instead of running. Returns whether any event was queued.
bool MouseState::perform(const AppSet& set, const ResponseKey& key, const StoredResponse& response,
                         std::vector<std::string>& lines, std::optional<uint8_t> only_seq) {
    lines.push_back(heading(set_index(set.serial), set, key, response) +
                    (!only_seq                             ? ""
                     : *only_seq == driverapi::kActSeqDown ? " (down)"
                                                           : " (up)"));
    bool queued = false;
    for (const act_item& action : response.actions) {
        // A press latches; its release has nothing of the latched half.
        if (only_seq == driverapi::kActSeqUp && action.act_seq != driverapi::kActSeqUp)
            continue;
        if (only_seq == driverapi::kActSeqDown && action.act_seq == driverapi::kActSeqUp)
            continue;
        if (action.act_seq == driverapi::kActSeqLatched) {
            // Stores the set serial and key with the action, so the next press can find the set
            // again or skip the action if it is gone.
            latched_[key.button_id].push_back(LatchedAction{set.serial, key, action});
            lines.push_back("  " + action_name(action.act) + " (latched): kept for the button's next press");
            continue;
        }
        perform_action(set, key, action, lines, queued);
    }
    return queued;
}

void MouseState::perform_action(const AppSet& set, const ResponseKey& key, const act_item& action,
                                std::vector<std::string>& lines, bool& queued) {
    // The prefix names the action and its sequence, for example "  <name> (down): ".
    const std::string prefix = "  " + action_name(action.act) + " (" + when(action.act_seq) + "): ";
    // queued becomes true only when push_event accepts the event. A full queue logs a drop and
    // leaves queued unchanged.
    auto queue = [&](int16_t type, std::vector<uint8_t> payload, const std::string& what) {
        const std::size_t bytes = payload.size();
        if (push_event(type, std::move(payload))) {
            queued = true;
            lines.push_back(prefix + "queued event " + std::to_string(type) + " with " +
                            std::to_string(bytes) + " bytes" + what);
        } else {
            lines.push_back(prefix + "the event queue is full; event " + std::to_string(type) + " dropped");
        }
    };

    // One menu at a time: the agent's answer to the first would otherwise clear the second's request.
    if ((action.act == driverapi::ACT_MENU || action.act == driverapi::ACT_APP_MENU) && menu_busy()) {
        // The refused action queues nothing and sets no request bit.
        lines.push_back(prefix + "a menu is up or asked for already; nothing queued");
        return;
    }

    switch (action.act) {
    case driverapi::ACT_LAUNCH_FILE:
    case driverapi::ACT_LAUNCH_URL:
    case driverapi::ACT_PASTE_TEXT: {
        // For these three actions ch12 holds the dataspace index.
        const int ds_index = action.ch12;
        const std::vector<uint8_t>* data = nullptr;
        // A local index is looked up in the response's own dataspaces and then in the set's local
        // table. Any other index is looked up only in the global table.
        if (driverapi::is_local_dataspace(ds_index)) {
            // The response's own dataspace first, then the set's.
            auto response = set.responses.find(key);
            if (response != set.responses.end()) {
                if (const auto* own = response->second.dataspace(ds_index))
                    data = &own->data;
            }
            if (data == nullptr)
                data = set.local.find(ds_index);
        } else {
            data = global_dataspaces_.find(ds_index);
        }
        // A missing dataspace queues nothing, so queued stays as it was.
        if (data == nullptr) {
            lines.push_back(prefix + "dataspace " + std::to_string(ds_index) + " is missing; nothing queued");
            return;
        }
        const int16_t type = action.act == driverapi::ACT_LAUNCH_FILE  ? kEventLaunchFile
                             : action.act == driverapi::ACT_LAUNCH_URL ? kEventLaunchUrl
                                                                       : kEventPasteText;
        // The event's payload is the dataspace's bytes.
        queue(type, *data, " from dataspace " + std::to_string(ds_index));
        return;
    }
    case driverapi::ACT_HOME_PAGE:
        queue(kEventHomePage, {}, "");
        return;
    case driverapi::ACT_APP_MENU:
        // The request bit is set before queueing, so it stays set even when the queue is full.
        // From then on menu_busy refuses further menus until the bit is cleared elsewhere.
        set_menu_request_bit();
        queue(kEventAppMenu, {}, "");
        return;
    case driverapi::ACT_MENU:
        // Replaces any pending menu with one of ch12 items before the event is queued.
        open_menu(set, key, action.ch12);
        set_menu_request_bit();
        queue(kEventPopupMenu, {}, ", a menu of " + std::to_string(action.ch12) + " items pending");
        return;
    default:
        // Every other action is done inside the driver by performer_, and its returned text
        // becomes the rest of the line.
        lines.push_back(prefix + performer_->perform(action));
        return;
    }
}

// Builds items + 1 names: the labels of menu items 1 to items in order, then the label of the
// menu's own key. A missing response contributes an all-zero 32-byte name. The new menu replaces
// any earlier one.
void MouseState::open_menu(const AppSet& set, const ResponseKey& key, uint16_t items) {
    PendingMenu menu;
    menu.set = set.serial;
    menu.button_id = key.button_id;
    menu.mods = key.mods;
    menu.items = items;
    for (int16_t item = 1; item <= static_cast<int16_t>(items); ++item) {
        auto found = set.responses.find(ResponseKey{key.button_id, key.mods, item});
        menu.names.push_back(found != set.responses.end() ? found->second.info.name_str
                                                          : std::array<uint8_t, 32>{});
    }
    // The list ends with the menu's own label.
    auto base = set.responses.find(key);
    menu.names.push_back(base != set.responses.end() ? base->second.info.name_str
                                                     : std::array<uint8_t, 32>{});
    menu_ = std::move(menu);
}

// Busy when the request bit is set in the first u16 of the request item, or the on-screen bit is
// set in the u16 at kMenuTrackingFlagsOffset in the tracking item. at() throws if either item is
// absent from global_items_.
bool MouseState::menu_busy() const {
    ByteReader request(global_items_.at(kMenuRequestItem));
    if ((request.get_u16() & kMenuRequestBit) != 0)
        return true;
    const std::vector<uint8_t>& tracking = global_items_.at(kMenuTrackingItem);
    ByteReader flags(std::span<const uint8_t>(tracking).subspan(kMenuTrackingFlagsOffset));
    return (flags.get_u16() & kMenuOnScreenBit) != 0;
}

// Reads the first u16, ORs in kMenuRequestBit and writes the item back as just those 2 bytes,
// whatever its earlier length.
void MouseState::set_menu_request_bit() {
    std::vector<uint8_t>& item = global_items_.at(kMenuRequestItem);
    ByteReader reader(item);
    const auto flags = static_cast<uint16_t>(reader.get_u16() | kMenuRequestBit);
    ByteWriter writer;
    writer.put_u16(flags);
    item = std::move(writer).take();
}

// Keeps the last kPerformedLogLines lines: each push beyond the limit drops the oldest line.
void MouseState::note_performed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        performed_.push_back(line);
        if (performed_.size() > kPerformedLogLines)
            performed_.pop_front();
    }
}

} // namespace corvane::simdrivers::mouse

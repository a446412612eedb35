/*
 * Repairs the preset buttons' menus after a legacy read and inserts a web page as item 1 of a
 * button's menu, all through driver requests. Fixup walks each preset button in turn. It resets a
 * menu it cannot use to the default, and it removes or replaces each unsound item. One Fixup
 * object keeps the count of global dataspace uses across every button in a run, so a dataspace
 * shared between buttons is caught. insert_easy_launch writes the URL's dataspace before touching
 * the menu, then shifts the items down one place and writes item 1.
 */
#include "prefstore/legacy_menus.h"

#include "driverapi/requests.h"
#include "driverapi/response_block.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using driverapi::act_item;
using driverapi::action_list_info;

constexpr uint16_t kMenuActionMods = 1;
constexpr uint16_t kPresetBaseBits = driverapi::kResponseFlagIsPreset;
constexpr uint16_t kItemFlags = driverapi::kResponseFlagGlobal;
// At most this many dataspaces of a dropped item are freed.
constexpr std::size_t kMaxDroppedDataspaces = 20;

// Sizes the vector from the driver's reported length and returns an empty list when that length is
// zero or the read fails, so callers test emptiness rather than a status.
std::vector<act_item> base_list(driverapi::DriverChannel& channel, uint8_t mods, uint8_t button) {
    std::vector<act_item> items(
        static_cast<std::size_t>(driverapi::GetActionListSize(channel, mods, button)));
    if (items.empty() || driverapi::GetActionList(channel, mods, button, items) < 1)
        return {};
    return items;
}

std::vector<act_item> item_list(driverapi::DriverChannel& channel, uint8_t button, int16_t index) {
    std::vector<act_item> items(
        static_cast<std::size_t>(driverapi::GetMenuActionListSize(channel, 0, button, index)));
    if (items.empty() || driverapi::GetMenuActionList(channel, 0, button, index, items) < 1)
        return {};
    return items;
}

// A menu's item count lives in this single action's ch12, which repair and insert_easy_launch both
// read and rewrite.
bool is_menu(const std::vector<act_item>& list) {
    return list.size() == 1 && list[0].act == driverapi::ACT_MENU && list[0].mods == kMenuActionMods;
}

// These actions keep zero-terminated text in their dataspace, so their last byte is checked for
// the terminating zero.
bool is_text(int16_t act) {
    return act == driverapi::ACT_LAUNCH_URL || act == driverapi::ACT_PASTE_TEXT;
}

// Moves item `from` to `to`: its name and its action list (an empty list moves as an empty list).
void move_item(driverapi::DriverChannel& channel, uint8_t button, int16_t from, int16_t to) {
    action_list_info name;
    if (driverapi::GetActionName(channel, 0, button, from, name) < 1)
        name = action_list_info{};
    driverapi::SetActionName(channel, 0, button, to, name);
    driverapi::SetMenuActionList(channel, 0, button, to, item_list(channel, button, from));
}

class Fixup {
public:
    Fixup(driverapi::DriverChannel& channel, const PresetMenuTexts& texts,
          agent_services::DiagLog& diagnostics, int flag)
        : channel_(channel), texts_(texts), diagnostics_(diagnostics), flag_(flag) {}

    // A second set (GetAppName for 1 returning 1) makes every local dataspace unfixable when flag_
    // is set; see check_local. The closing lines are logged only when say() ran at least once.
    void run() {
        driverapi::AppLabel label{};
        driverapi::AppName application{};
        second_set_ = driverapi::GetAppName(channel_, 1, label, application) == 1;
        for (int button = driverapi::kFirstPresetButton; button <= driverapi::kLastPresetButton; ++button)
            repair(static_cast<uint8_t>(button));
        if (changed_) {
            diagnostics_.diag_timestamp(agent_services::kDiagFormatted);
            diagnostics_.diag_line("========= end of fixup ==========", agent_services::kDiagFormatted);
        }
    }

private:
    void say(uint8_t button, const std::string& text) {
        changed_ = true;
        diagnostics_.diag_line("fixup_menu_item_preset_buttons() - Button " + std::to_string(button) + text,
                               agent_services::kDiagFormatted);
    }

    // Non-menu responses are left alone. The base name gets the preset bit OR'd in, and every item
    // from 1 to the count is checked. An unsound item 1 is replaced by the default preset and
    // kept. Any other unsound item is removed.
    void repair(uint8_t button) {
        const int size = driverapi::GetActionListSize(channel_, 0, button);
        if (size < 0) {
            say(button, " had a negative action list size - clearing to default");
            setup_default_preset_menu(channel_, button, texts_);
            return;
        }
        std::vector<act_item> base = base_list(channel_, 0, button);
        if (!is_menu(base))
            return;
        action_list_info own;
        if (driverapi::GetActionName(channel_, 0, button, 0, own) >= 1) {
            own.flags |= kPresetBaseBits;
            driverapi::SetActionName(channel_, 0, button, 0, own);
        }
        int count = base[0].ch12;
        if (count < 1) {
            say(button, " had no menu items - clearing to default");
            setup_default_preset_menu(channel_, button, texts_);
            return;
        }
        // When an item is removed, index is not advanced, because the next item now sits at the
        // same index. Example: count 4 and item 2 unsound. Items 3 and 4 move to 2 and 3, count
        // becomes 3, and index 2 is checked again, now holding the former item 3. Slot 4 keeps a
        // copy but lies past the count.
        for (int index = 1; index <= count;) {
            const auto item = static_cast<int16_t>(index);
            if (check_item(button, item)) {
                ++index;
                continue;
            }
            if (index == 1) {
                setup_default_preset(channel_, button, texts_);
                ++index;
                continue;
            }
            for (int later = index + 1; later <= count; ++later)
                move_item(channel_, button, static_cast<int16_t>(later), static_cast<int16_t>(later - 1));
            --count;
            // The lower count is written back at once, so the driver's menu matches the items
            // still being checked.
            base[0].ch12 = static_cast<uint16_t>(count);
            driverapi::SetActionList(channel_, 0, button, base);
        }
    }

    // Whether the item is sound; its name's flags and its (possibly cut) list are written back either way.
    bool check_item(uint8_t button, int16_t index) {
        action_list_info name;
        if (driverapi::GetActionName(channel_, 0, button, index, name) < 1)
            name = action_list_info{};
        // Each item's flags are replaced outright by the global flag, not OR'd like the base name.
        name.flags = kItemFlags;
        driverapi::SetActionName(channel_, 0, button, index, name);

        std::vector<act_item> list = item_list(channel_, button, index);
        bool sound = true;
        for (std::size_t position = 0; position < list.size() && sound; ++position) {
            act_item& action = list[position];
            if (!driverapi::action_uses_dataspace(action.act))
                continue;
            // Only the first dataspace action is kept: the list is cut just after it. That also
            // ends the loop, since position + 1 then equals the size.
            if (position + 1 < list.size()) {
                say(button, " had a Launch action list with more than one action - correcting");
                list.resize(position + 1);
            }
            // ch12 below kFirstGlobalDataspace names a local dataspace. check_local may repoint
            // it, which is why the list is written back below.
            sound = action.ch12 < driverapi::kFirstGlobalDataspace ? check_local(button, action)
                                                                   : check_global(button, action);
        }
        driverapi::SetMenuActionList(channel_, 0, button, index, list);
        return sound;
    }

    // The dataspace's bytes, or nothing when it cannot be read.
    std::optional<std::vector<uint8_t>> read(int16_t dataspace, int size) {
        // The whole dataspace is read in one request. A negative driver result counts as
        // unreadable.
        std::vector<uint8_t> data(static_cast<std::size_t>(size));
        if (driverapi::TDAccessData(channel_, dataspace, static_cast<uint16_t>(size),
                                    driverapi::DataAccess::Read, data) < 0)
            return std::nullopt;
        return data;
    }

    // An alias (non-text action) stays local. Text is copied into a new global dataspace; on
    // success the action is repointed and only then is the local one freed. If the global copy
    // fails, the new space is released and the item keeps its working local dataspace.
    bool check_local(uint8_t button, act_item& action) {
        const auto dataspace = static_cast<int16_t>(action.ch12);
        if (flag_ != 0 && second_set_) {
            say(button, " had an unfixable local dataspace - correcting");
            return false;
        }
        const int size = driverapi::GetDataSize(channel_, dataspace);
        if (size < 1) {
            say(button, " had a empty or missing local dataspace - correcting");
            return false;
        }
        if (!is_text(action.act))
            return true; // a file's alias stays where it is
        const auto data = read(dataspace, size);
        if (!data || data->back() != 0) {
            say(button, " had a truncated local dataspace - correcting");
            return false;
        }
        const int global = driverapi::AllocateSpace(channel_, static_cast<uint16_t>(size),
                                                    driverapi::kAllocateGlobalDataspace);
        std::vector<uint8_t> copy = *data;
        if (!driverapi::is_global_dataspace(global) ||
            driverapi::TDAccessData(channel_, static_cast<int16_t>(global), static_cast<uint16_t>(size),
                                    driverapi::DataAccess::Write, copy) < 0) {
            // Left local: the item still works in the set that holds it.
            if (driverapi::is_global_dataspace(global))
                driverapi::DeallocateSpace(channel_, static_cast<int16_t>(global));
            return true;
        }
        action.ch12 = static_cast<uint16_t>(global);
        driverapi::DeallocateSpace(channel_, dataspace);
        return true;
    }

    // Fails an empty or missing dataspace, text that lacks its terminating zero, and any global
    // dataspace already used by an earlier action in this run. The first user keeps it; each later
    // user is reported and removed.
    bool check_global(uint8_t button, const act_item& action) {
        const auto dataspace = static_cast<int16_t>(action.ch12);
        const int size = driverapi::GetDataSize(channel_, dataspace);
        if (size < 1) {
            say(button, " had a empty or missing global dataspace - correcting");
            return false;
        }
        if (is_text(action.act)) {
            const auto data = read(dataspace, size);
            if (!data || data->back() != 0) {
                say(button, " had a truncated global dataspace - correcting");
                return false;
            }
        }
        // uses_ persists across all buttons, so duplicates between different buttons are also
        // caught.
        if (driverapi::is_global_dataspace(action.ch12) && ++uses_[action.ch12] > 1) {
            say(button, " had a Launch action using the same dataspace");
            char id[16];
            std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(action.ch12));
            diagnostics_.diag_line(std::string("    as a previous launch action.  Dataspace ID 0x") + id +
                                       " has been used more than once.  Correcting.",
                                   agent_services::kDiagFormatted);
            return false;
        }
        return true;
    }

    driverapi::DriverChannel& channel_;
    const PresetMenuTexts& texts_;
    agent_services::DiagLog& diagnostics_;
    const int flag_;
    // Set once in run() from the driver's answer about set 1.
    bool second_set_ = false;
    // Set by say(); decides whether run() writes the closing lines.
    bool changed_ = false;
    // Counts how often each global dataspace ID has been seen during this run.
    std::map<uint16_t, int> uses_;
};

} // namespace

void fixup_menu_item_preset_buttons(driverapi::DriverChannel& channel, const PresetMenuTexts& texts,
                                    agent_services::DiagLog& diagnostics, int flag) {
    Fixup(channel, texts, diagnostics, flag).run();
}

int insert_easy_launch(driverapi::DriverChannel& channel, uint8_t mods, uint8_t button_id,
                       std::string_view url, std::string_view name, EasyLaunchAction action) {
    // The address first: without its dataspace the menu must stay as it was.
    std::vector<uint8_t> data(url.begin(), url.end());
    data.push_back(0);
    // A URL over 0x7FFF bytes, zero included, is refused before anything is allocated.
    if (data.size() > 0x7FFF)
        return 0;
    const int dataspace = driverapi::AllocateSpace(channel, static_cast<uint16_t>(data.size()),
                                                   driverapi::kAllocateGlobalDataspace);
    if (!driverapi::is_global_dataspace(dataspace))
        return 0;
    if (driverapi::TDAccessData(channel, static_cast<int16_t>(dataspace), static_cast<uint16_t>(data.size()),
                                driverapi::DataAccess::Write, data) < 0) {
        driverapi::DeallocateSpace(channel, static_cast<int16_t>(dataspace));
        return 0;
    }

    std::vector<act_item> base = base_list(channel, mods, button_id);
    // A button without a usable menu gets a fresh empty menu (count 0) under modifiers 0, so the
    // count logic below starts from zero.
    if (!is_menu(base)) {
        base = {driverapi::make_act_item(driverapi::ACT_MENU, 0, driverapi::kActSeqDown, kMenuActionMods)};
        driverapi::SetActionList(channel, 0, button_id, base);
    }
    const int count = base[0].ch12;
    int longest = 0;
    for (int index = 1; index <= count; ++index)
        longest = std::max(
            longest, driverapi::GetMenuActionListSize(channel, 0, button_id, static_cast<int16_t>(index)));
    // new_count stays equal to count when the menu is full (the last item falls off) or when every
    // existing item is an empty list (item 1 is overwritten). Otherwise it grows by one. Example:
    // count 3 with contents gives 4, and items 3, 2, 1 move to 4, 3, 2.
    const bool dropping = count >= kMaxEasyLaunchItems;
    const int new_count = dropping || (longest == 0 && count != 0) ? count : count + 1;
    base[0].ch12 = static_cast<uint16_t>(new_count);
    driverapi::SetActionList(channel, mods, button_id, base);

    if (longest > 0) {
        std::vector<int16_t> dropped;
        // A full menu's last item is about to be overwritten, so its dataspace IDs (at most 20)
        // are collected first.
        if (dropping) {
            for (const act_item& item : item_list(channel, button_id, static_cast<int16_t>(new_count)))
                if (driverapi::action_uses_dataspace(item.act) && dropped.size() < kMaxDroppedDataspaces)
                    dropped.push_back(static_cast<int16_t>(item.ch12));
        }
        // Items move from the highest index downward, so none is overwritten before it is copied.
        // The dropped dataspaces are freed only after the first move has replaced the item that
        // used them.
        for (int index = new_count - 1; index >= 1; --index) {
            move_item(channel, button_id, static_cast<int16_t>(index), static_cast<int16_t>(index + 1));
            if (index == new_count - 1)
                for (int16_t id : dropped)
                    driverapi::DeallocateSpace(channel, id);
        }
    }

    // Item 1 becomes a single action pointing at the dataspace written above.
    const std::array item = {driverapi::make_act_item(
        action == EasyLaunchAction::HomePage ? driverapi::ACT_HOME_PAGE : driverapi::ACT_LAUNCH_URL,
        static_cast<uint16_t>(dataspace), driverapi::kActSeqUp)};
    driverapi::SetMenuActionList(channel, 0, button_id, 1, item);
    action_list_info info;
    // A name shorter than kNameBytes is kept whole. Otherwise the first 28 characters are kept
    // plus "...", 31 bytes in all.
    const std::string label = name.size() < action_list_info::kNameBytes
                                  ? std::string(name)
                                  : std::string(name.substr(0, kEasyLaunchNameCut)) + "...";
    std::copy(label.begin(), label.end(), info.name_str.begin());
    info.short_cut = 0;
    info.flags = 0;
    driverapi::SetActionName(channel, 0, button_id, 1, info);
    return 1;
}

} // namespace corvane::prefstore

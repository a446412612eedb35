/*
 * Builds, shows and acts on the agent's two menus: the pop-up menu made from the names the driver
 * reports, and the application menu made from the running processes. Both are shown through
 * handle_popup, which sets the on-screen bit of global item 37 around the presenter's pop_up and
 * packs the menu ID and the chosen item into one value. The show_ methods unpack the low half of
 * that value and act on it. For the application menu, next_code_point decodes the names from
 * UTF-8, first_characters cuts them, and compare_application_names orders them by comparing folded
 * characters. Each show_ path ends by clearing the request bit of global item 73.
 */
#include "mouse_agent/menus/agent_menus.h"

#include "platform/base/macroman.h"
#include "platform/cf/bundle.h"
#include "platform/ui/image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace corvane::mouse_agent {
namespace {

namespace fs = std::filesystem;
using driverapi::ItemDirection;

// Reads a global item, changes its u16 at `offset`, writes it back. Nothing is written when the read
// fails: the item stays as the driver has it.
template <std::size_t Bytes>
void change_global_flags(driverapi::DriverChannel& channel, uint8_t index, std::size_t offset, uint16_t bit,
                         bool set) {
    // The array holds the item's whole size: 12 bytes for item 37 and 2 for item 73. A read result
    // below 1 counts as failure.
    std::array<uint8_t, Bytes> item{};
    if (driverapi::TDAccessGlobalData(channel, index, ItemDirection::Read, item) < 1)
        return;
    uint16_t flags = 0;
    // memcpy reads and writes the u16 in host byte order with no alignment concern. For example,
    // flags 0x0081 with bit 0x0080 cleared becomes 0x0001, and only those two bytes of the item
    // change.
    std::memcpy(&flags, item.data() + offset, sizeof flags);
    flags = set ? static_cast<uint16_t>(flags | bit) : static_cast<uint16_t>(flags & ~bit);
    std::memcpy(item.data() + offset, &flags, sizeof flags);
    (void)driverapi::TDAccessGlobalData(channel, index, ItemDirection::Write, item);
}

void clear_menu_request(driverapi::DriverChannel& channel) {
    change_global_flags<kMenuRequestBytes>(channel, driverapi::kGlobalMenuRequestFlags, 0, kMenuRequestBit,
                                           false);
}

// One code point and the bytes it took; a byte that does not start valid UTF-8 stands for itself.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
    // Precondition: text is not empty, and every caller checks this first. The lead byte's high
    // bits give the length as in UTF-8: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a continuation byte or 0xF8 and above gives 0.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // A sequence cut short by the end of the text is handled like a bad lead. It consumes exactly
    // one byte, so callers always advance.
    if (length == 0 || length > text.size())
        return {lead, 1};
    // Keeps the lead's payload bits; the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4.
    // Example: C3 A9 starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // A byte that is not 10xxxxxx ends the sequence early. Only the lead is consumed, so the
        // next call starts at the byte after it.
        if ((byte & 0xC0) != 0x80)
            return {lead, 1};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, length};
}

// The letter a character sorts as: letters without their case, Latin letters without their accents.
char32_t folded(char32_t character) {
    // U+00C0 to U+00FF; 0 where the character keeps its own place.
    static constexpr char kLatinBase[64] = {
        'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
        'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   0,
        'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
        'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y',
    };
    // ASCII capitals fold by adding 0x20, so 'Q' (0x51) becomes 'q' (0x71). Any other character
    // below 0xC0 or above 0xFF stays as it is.
    if (character >= U'A' && character <= U'Z')
        return character + 0x20;
    if (character < 0xC0 || character > 0xFF)
        return character;
    // The range check above keeps this index within the table's 64 entries.
    if (const char base = kLatinBase[character - 0xC0]; base != 0)
        return static_cast<char32_t>(base);
    // Æ and Þ sort with æ and þ.
    return character == 0xC6 || character == 0xDE ? character + 0x20 : character;
}

// At most `characters` whole characters of `text`.
std::string first_characters(std::string_view text, std::size_t characters) {
    // Counts code points, not bytes, so a multi-byte character is never split. With a limit of 32,
    // a 40-character name keeps the bytes of its first 32 characters, and a shorter name comes
    // back whole.
    std::size_t bytes = 0;
    for (std::size_t count = 0; count < characters && bytes < text.size(); ++count)
        bytes += next_code_point(text.substr(bytes)).second;
    return std::string(text.substr(0, bytes));
}

// The bundle a process runs from: its location itself, or the bundle whose Contents/MacOS/ holds it.
std::optional<cf::Bundle> bundle_of(const fs::path& location) {
    // An empty location means the process has no known place on disk.
    if (location.empty())
        return std::nullopt;
    std::error_code error;
    fs::path folder = location;
    // Example: /Apps/Tool.app/Contents/MacOS/tool gives /Apps/Tool.app. A file anywhere else gives
    // no bundle. The error_code overloads return false on failure, so an unreadable path is
    // treated as not a directory.
    if (!fs::is_directory(location, error)) {
        const fs::path macos = location.parent_path();
        if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents")
            return std::nullopt;
        folder = macos.parent_path().parent_path();
    }
    // A folder counts as a bundle only if it holds a regular Contents/Info.plist.
    if (!fs::is_regular_file(folder / "Contents" / "Info.plist", error))
        return std::nullopt;
    auto bundle = cf::Bundle::create(folder);
    if (!bundle)
        return std::nullopt;
    return std::move(*bundle);
}

// The icon a bundle names (CFBundleIconFile, with or without its extension); none for a process that
// does not run from a bundle or whose bundle names no icon it holds.
ui::ImagePointer application_icon(const fs::path& location) {
    const auto bundle = bundle_of(location);
    if (!bundle)
        return nullptr;
    const std::string* name = bundle->info_dictionary().get("CFBundleIconFile").as_string();
    if (name == nullptr || name->empty())
        return nullptr;
    // Tries an empty type first, then png, then icns. A later lookup runs only while file still
    // holds an error, so the first success is kept.
    base::Result<fs::path> file = bundle->resource_path(*name, "");
    for (const char* type : {"png", "icns"}) {
        if (!file)
            file = bundle->resource_path(*name, type);
    }
    if (!file)
        return nullptr;
    // When read_png_size gives no size, the image is given 32 by 32.
    const auto size = ui::read_png_size(*file);
    return std::make_shared<ui::Image>(*name, size ? *size : ui::Size{32, 32}, *file);
}

// One listed process before sorting. The sort swaps entries whole, so the serial number, check
// mark and icon stay together.
struct TasklistEntry {
    ae::ProcessSerialNumber psn;
    std::string name;
    bool is_front = false;
    ui::ImagePointer icon;
};

} // namespace

int compare_application_names(std::string_view left, std::string_view right) {
    // Characters are compared after folding, and the first pair that differs decides. So "Mail"
    // and "mail" compare equal.
    while (!left.empty() && !right.empty()) {
        const auto [left_character, left_bytes] = next_code_point(left);
        const auto [right_character, right_bytes] = next_code_point(right);
        if (folded(left_character) != folded(right_character))
            return folded(left_character) < folded(right_character) ? -1 : 1;
        left.remove_prefix(left_bytes);
        right.remove_prefix(right_bytes);
    }
    // When one name runs out first it sorts before the other, so "Note" against "Notes" gives -1.
    // When both run out together the result is 0.
    return left.empty() == right.empty() ? 0 : left.empty() ? -1 : 1;
}

ui::MenuPointer build_popup_menu(std::span<const driverapi::MenuName> names) {
    auto menu = std::make_shared<ui::Menu>(kPopupMenuTitle);
    // The last name is the menu's own label, not an item.
    for (std::size_t index = 0; index + 1 < names.size(); ++index) {
        const driverapi::MenuName& name = names[index];
        // Each name is a fixed-size buffer whose text ends at the first zero byte or at the
        // buffer's end.
        const auto end = std::find(name.begin(), name.end(), '\0');
        const std::string text(name.begin(), end);
        // The tag is the name's driver index + 1. This also matches its entry number, because a
        // separator takes an entry too. With four names, names 0 to 2 become entries 1 to 3 and
        // name 3 is the label.
        if (!text.empty() && text.front() == '-')
            menu->add_separator();
        else
            menu->add_item_with_title(base::macroman::to_utf8(text), static_cast<int64_t>(index) + 1);
    }
    return menu;
}

std::optional<Tasklist> fill_tasklist(const ae::ProcessManager& processes) {
    const auto front = processes.get_front_process();
    std::vector<TasklistEntry> entries;
    // kNoProcess asks for the first process. Each later call continues from the last one seen,
    // including background-only processes that were skipped.
    ae::ProcessSerialNumber psn = ae::kNoProcess;
    // The limit counts listed entries only; skipped background-only processes do not count toward
    // 20.
    while (entries.size() < kMaxApplicationMenuEntries) {
        const auto next = processes.get_next_process(psn);
        if (!next)
            break;
        psn = *next;
        const auto info = processes.get_process_information(psn);
        if (!info || info->background_only())
            continue;
        std::string_view name = info->name;
        // A leading zero byte is dropped before the name is cut to 32 characters.
        if (!name.empty() && name.front() == '\0')
            name.remove_prefix(1);
        // With no front process, no entry is checked. The icon is looked up here, once for each
        // listed process.
        entries.push_back(TasklistEntry{psn, first_characters(name, kMaxApplicationNameCharacters),
                                        front && processes.same_process(psn, *front),
                                        application_icon(info->location)});
    }
    if (entries.empty())
        return std::nullopt;

    // Bubble sort: an entry passes its neighbour only when it sorts strictly after it, so equal names
    // keep their process-list order.
    for (std::size_t pass = 0; pass + 1 < entries.size(); ++pass) {
        // Each pass moves the largest remaining name to position size − 1 − pass, so the inner
        // bound shrinks by one on every pass.
        for (std::size_t index = 0; index + 1 < entries.size() - pass; ++index) {
            if (compare_application_names(entries[index].name, entries[index + 1].name) > 0)
                std::swap(entries[index], entries[index + 1]);
        }
    }
    // Each item's tag and position equal its index in processes + 1, so the third item selects
    // processes[2].
    Tasklist tasklist{std::make_shared<ui::Menu>(kApplicationMenuTitle), {}};
    for (TasklistEntry& entry : entries) {
        ui::MenuItem& item = tasklist.menu->add_item_with_title(
            entry.name, static_cast<int64_t>(tasklist.processes.size()) + 1);
        if (entry.is_front)
            item.set_state(ui::ControlState::On);
        item.set_image(std::move(entry.icon));
        tasklist.processes.push_back(entry.psn);
    }
    return tasklist;
}

int32_t handle_popup(driverapi::DriverChannel& channel, MenuPresenter& presenter, const ui::Menu& menu,
                     int16_t menu_id, ScreenPoint where) {
    // The bit is set before pop_up and cleared right after it, so it is set only while the menu
    // can be on screen. A failed read skips that change.
    change_global_flags<kMenuTrackingBytes>(channel, driverapi::kGlobalMenuTracking, kMenuTrackingFlagsOffset,
                                            kMenuOnScreenBit, true);
    // Item 1 starts out marked.
    int16_t chosen = presenter.pop_up(menu, menu_id, where, 1);
    change_global_flags<kMenuTrackingBytes>(channel, driverapi::kGlobalMenuTracking, kMenuTrackingFlagsOffset,
                                            kMenuOnScreenBit, false);
    // The presenter's answer is checked again here. Zero, a number for which item_at gives no
    // item, a separator and a disabled item all become 0.
    const ui::MenuItem* item = chosen >= 1 ? menu.item_at(chosen - 1) : nullptr;
    if (item == nullptr || item->is_separator() || !menu.is_item_enabled(*item))
        chosen = 0;
    // menu_id is converted through uint16_t so a negative ID cannot sign-extend into the item
    // half. Example: ID 206 with item 3 gives 206 × 65536 + 3 = 13500419.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(menu_id)) << 16) |
                                static_cast<uint16_t>(chosen));
}

void AgentMenus::show_popup_menu() {
    // The position is read before anything else, so both the menu and the later pointer move use
    // where the pointer was when the menu was requested.
    const ScreenPoint where = presenter_.pointer_position();
    uint16_t count = 0;
    uint16_t second = 0;
    // The code goes on only when the call returns 1. count sizes the names vector, and
    // GetMenuNames must report exactly count names, or nothing is shown.
    if (driverapi::CheckMenuSize(channel_, &count, &second) == 1) {
        std::vector<driverapi::MenuName> names(count);
        uint16_t value_a = 0;
        uint16_t value_b = 0;
        if (driverapi::GetMenuNames(channel_, names, &value_a, &value_b) == static_cast<int>(count)) {
            const ui::MenuPointer menu = build_popup_menu(names);
            // A menu without items has nothing to offer: it is not put on screen.
            const int32_t selection =
                menu->empty() ? 0 : handle_popup(channel_, presenter_, *menu, kPopupMenuId, where);
            // The low 16 bits carry the item number, and 0 means nothing was chosen.
            const auto item = static_cast<int16_t>(selection & 0xFFFF);
            if (item > 0) {
                presenter_.move_pointer(where);
                (void)driverapi::ExecuteMenuItems(channel_, item);
            }
        }
    }
    (void)driverapi::ClearAllMenuLists(channel_);
    // Both clean-ups run on every path, including a failed size or names call. The driver's lists
    // and the request bit are reset even when no menu appeared.
    clear_menu_request(channel_);
}

void AgentMenus::show_application_menu() {
    const ScreenPoint where = presenter_.pointer_position();
    // The manager wraps processes_ for this call only, and the serial numbers in the tasklist are
    // used with this same manager.
    const ae::ProcessManager manager(processes_);
    if (auto tasklist = fill_tasklist(manager)) {
        const int32_t selection =
            handle_popup(channel_, presenter_, *tasklist->menu, kApplicationMenuId, where);
        const auto item = static_cast<int16_t>(selection & 0xFFFF);
        // Item n maps to processes[n − 1]. handle_popup has already turned any out-of-range answer
        // into 0.
        if (item > 0)
            (void)manager.set_front_process(tasklist->processes[static_cast<std::size_t>(item) - 1]);
    } else {
        (void)beeper_.sys_beep(kEmptyApplicationMenuBeepTicks);
    }
    // The bit is cleared whether a menu was shown or the agent beeped.
    clear_menu_request(channel_);
}

} // namespace corvane::mouse_agent

// The builders, recognisers and makers of the seven response kinds.
#include "driverapi/keystrokes.h"
#include "platform/base/macroman.h"
#include "responses/internal/current_block.h"
#include "responses/responses.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace corvane::responses {
namespace {

using driverapi::act_item;
using internal::CurrentBlock;
using internal::report;

using driverapi::make_act_item;

using driverapi::ACT_APP_MENU;
using driverapi::ACT_BUTTON_DOWN;
using driverapi::ACT_BUTTON_UP;
using driverapi::ACT_HOME_PAGE;
using driverapi::ACT_KEYSTROKE;
using driverapi::ACT_LAUNCH_FILE;
using driverapi::ACT_LAUNCH_URL;
using driverapi::ACT_LEFT_DOWN;
using driverapi::ACT_LEFT_UP;
using driverapi::ACT_MENU;
using driverapi::ACT_MIDDLE_DOWN;
using driverapi::ACT_MIDDLE_UP;
using driverapi::ACT_PASTE_TEXT;
using driverapi::ACT_RIGHT_DOWN;
using driverapi::ACT_RIGHT_UP;
using driverapi::ACT_SCROLL;
using driverapi::kActSeqDown;
using driverapi::kActSeqLatched;
using driverapi::kActSeqUp;

// Each row is a fixed action sequence in which every action but the last uses kActSeqDown and the
// last uses kActSeqUp, or kActSeqLatched in Drag and MouseScroll.
constexpr std::array kClick = {make_act_item(ACT_LEFT_DOWN, 0, kActSeqDown),
                               make_act_item(ACT_LEFT_UP, 0, kActSeqUp)};
constexpr std::array kRightClick = {make_act_item(ACT_RIGHT_DOWN, 0, kActSeqDown),
                                    make_act_item(ACT_RIGHT_UP, 0, kActSeqUp)};
// Four actions with the first three kActSeqDown. This is the shape build_moreclicks_response makes
// for a double left click and is_moreclicks_response accepts. Because the standard kind is
// recognised first, such a block reads back as "DoubleClick" when its modifiers also match this
// row's.
constexpr std::array kDoubleClick = {
    make_act_item(ACT_LEFT_DOWN, 0, kActSeqDown), make_act_item(ACT_LEFT_UP, 0, kActSeqDown),
    make_act_item(ACT_LEFT_DOWN, 0, kActSeqDown), make_act_item(ACT_LEFT_UP, 0, kActSeqUp)};
// Drag differs from Click only in the last action's act_seq, so both rows must compare act_seq
// (kCheckActSeq) to tell them apart.
constexpr std::array kDrag = {make_act_item(ACT_LEFT_DOWN, 0, kActSeqDown),
                              make_act_item(ACT_LEFT_UP, 0, kActSeqLatched)};
// Recognised with kCheckCh12 alone, so only the act code and the ch12 of 1 must match; act_seq and
// modifiers are ignored.
constexpr std::array kApplicationMenu = {make_act_item(ACT_APP_MENU, 1, kActSeqDown)};
// MouseScroll, ScrollUp and ScrollDown share ACT_SCROLL. They differ in ch12 and, for MouseScroll,
// in the latched second action, which is why their rows check both ch12 and act_seq.
constexpr std::array kMouseScroll = {make_act_item(ACT_SCROLL, driverapi::kScrollMode, kActSeqDown),
                                     make_act_item(ACT_SCROLL, driverapi::kScrollMode, kActSeqLatched)};
constexpr std::array kScrollUp = {make_act_item(ACT_SCROLL, driverapi::kScrollUp, kActSeqDown),
                                  make_act_item(ACT_SCROLL, driverapi::kScrollUp, kActSeqUp)};
constexpr std::array kScrollDown = {make_act_item(ACT_SCROLL, driverapi::kScrollDown, kActSeqDown),
                                    make_act_item(ACT_SCROLL, driverapi::kScrollDown, kActSeqUp)};
constexpr std::array kHomePage = {make_act_item(ACT_HOME_PAGE, 0, kActSeqDown)};
constexpr std::array kToggleHorzScroll = {
    make_act_item(ACT_SCROLL, driverapi::kScrollToggleHorizontal, kActSeqDown)};

// One named standard response. The name is what the preference stores. The table is searched by
// name when building and by actions when reading a block back.
struct StandardResponse {
    std::string_view name;
    std::span<const act_item> actions;
    uint8_t check_bits; // what recognition compares besides `act`
};

// Rows are searched in order and the first match wins. "DoNothing" has no actions and no check
// bits, so it matches exactly the blocks that hold zero actions.
constexpr std::array<StandardResponse, 11> kStandardResponses = {{
    {"Click", kClick, kCheckMods | kCheckActSeq},
    {"RightClick", kRightClick, kCheckMods | kCheckActSeq},
    {"DoubleClick", kDoubleClick, kCheckMods | kCheckActSeq},
    {"Drag", kDrag, kCheckMods | kCheckActSeq},
    {"ApplicationMenu", kApplicationMenu, kCheckCh12},
    {"MouseScroll", kMouseScroll, kCheckActSeq | kCheckCh12},
    {"ScrollUp", kScrollUp, kCheckActSeq | kCheckCh12},
    {"ScrollDown", kScrollDown, kCheckActSeq | kCheckCh12},
    {"HomePage", kHomePage, kCheckActSeq},
    {"ToggleHorzScroll", kToggleHorzScroll, kCheckActSeq | kCheckCh12},
    {"DoNothing", {}, 0},
}};

// Returns the first row whose actions check_response accepts against the current block, or null
// when none does or the block is invalid; the cursor is not moved.
const StandardResponse* matching_standard_response(const response_cursor& cursor) {
    for (const StandardResponse& standard : kStandardResponses)
        if (check_response(cursor, standard.actions, standard.check_bits))
            return &standard;
    return nullptr;
}

// How one button's click is coded: the press and release act codes plus the ch12 each action
// carries. Button4Click and Button5Click share act codes and differ only by ch12.
struct ClickKind {
    std::string_view name;
    int16_t press;
    int16_t release;
    uint16_t ch12;
};

// The front row, "Click", is what build_moreclicks_response uses when the ClickID is missing or
// unknown.
constexpr std::array<ClickKind, 5> kClickKinds = {{
    {"Click", ACT_LEFT_DOWN, ACT_LEFT_UP, 0},
    {"RightClick", ACT_RIGHT_DOWN, ACT_RIGHT_UP, 0},
    {"MiddleClick", ACT_MIDDLE_DOWN, ACT_MIDDLE_UP, 0},
    {"Button4Click", ACT_BUTTON_DOWN, ACT_BUTTON_UP, 4},
    {"Button5Click", ACT_BUTTON_DOWN, ACT_BUTTON_UP, 5},
}};

// The header's 16-bit menu_index, narrowed to the 8 bits the block builders take.
// build_menu_response sets it from 1 up to the item count, and 0 stands for the button's own
// response.
uint8_t menu_index_of(const response_cursor& cursor) {
    return static_cast<uint8_t>(cursor.header.menu_index);
}

// Builds an action-only block in the builder's free space and commits it.
bool commit_actions(response_cursor& cursor, std::span<const act_item> actions) {
    // With no builder there is nowhere to write, so nothing is built.
    if (cursor.builder == nullptr)
        return false;
    uint32_t free_bytes = 0;
    // The block is built in place in the builder's free space; TDTransferTakeSpace below commits
    // only the bytes the build reports using.
    uint8_t* space = driverapi::TDTransferAvailSpace(cursor.builder, &free_bytes);
    const uint32_t length = driverapi::build_actlist_response_block(
        space, free_bytes, cursor.header.mods, cursor.header.button_id, menu_index_of(cursor), actions,
        cursor.header.action_list_info.name());
    // A length of 0 means no block was produced; nothing is taken, so the builder is left as it
    // was.
    if (length == 0)
        return false;
    driverapi::TDTransferTakeSpace(cursor.builder, length);
    return true;
}

// One action that names dataspace 0, and that dataspace.
bool commit_dataspace_action(response_cursor& cursor, int16_t act, std::span<const uint8_t> data) {
    if (cursor.builder == nullptr)
        return false;
    // A ch12 of 0 names dataspace 0; dataspace_data later requires the dataspace header's index to
    // equal this ch12.
    const act_item actions[] = {make_act_item(act, 0, kActSeqUp)};
    uint32_t free_bytes = 0;
    uint8_t* space = driverapi::TDTransferAvailSpace(cursor.builder, &free_bytes);
    const uint32_t length = driverapi::build_dataspace_response_block(
        space, free_bytes, cursor.header.mods, cursor.header.button_id, menu_index_of(cursor), actions, data,
        0, cursor.header.action_list_info.name());
    if (length == 0)
        return false;
    driverapi::TDTransferTakeSpace(cursor.builder, length);
    return true;
}

// A string with its terminating NUL, as a dataspace carries it.
std::vector<uint8_t> with_nul(std::string_view text) {
    // Worked example: "ab" becomes three bytes, the last one 0. terminated_text reverses this, but
    // it stops at the first 0 byte, so text after an embedded NUL is not read back.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Whether the current block is valid and holds exactly one action with the code `act`.
bool single_action_of(const response_cursor& cursor, int16_t act) {
    auto block = internal::current_block(cursor);
    // An invalid block never matches. Only the act code is compared, not ch12, act_seq or the
    // block's dataspace.
    return block.ok() && block->action_count() == 1 && block->action(0).act == act;
}

// The two report texts dataspace_data uses, so that each maker's messages name its own response
// kind.
struct DataspaceMessages {
    const char* invalid_block;
    const char* mismatched_length;
};

// The data of the dataspace block that follows the single action, which must name it.
std::optional<std::span<const uint8_t>> dataspace_data(const CurrentBlock& block,
                                                       const DataspaceMessages& messages) {
    // The bytes after the header and actions must themselves form a transfer block;
    // TDTransferValidate yields its contents and their length.
    const std::span<const uint8_t> rest = block.after_actions();
    uint32_t contents_length = 0;
    const uint8_t* contents =
        driverapi::TDTransferValidate(rest.data(), static_cast<uint32_t>(rest.size()), &contents_length);
    // The action_count check also guards the action(0) read further down.
    if (contents == nullptr || contents_length < driverapi::kDataspaceHeaderSize ||
        block.action_count() == 0) {
        report(messages.invalid_block);
        return std::nullopt;
    }
    // The dataspace header begins with a signed 16-bit index followed by an unsigned 16-bit data
    // length.
    base::ByteReader reader(std::span<const uint8_t>(contents, driverapi::kDataspaceHeaderSize));
    const int16_t ds_index = reader.get_i16();
    const uint16_t ds_length = reader.get_u16();
    // The declared length must cover exactly the bytes after the header. For contents of header
    // size plus 12 bytes, the header must declare 12; 11 or 13 fails.
    if (ds_length != contents_length - driverapi::kDataspaceHeaderSize) {
        report(messages.mismatched_length);
        return std::nullopt;
    }
    // The action must name the dataspace the block carries; a dataspace the block does not hold is not
    // there to read.
    if (block.header.num_dataspaces == 0 || static_cast<uint16_t>(ds_index) != block.action(0).ch12) {
        report(messages.invalid_block);
        return std::nullopt;
    }
    // The span points into the block's own bytes, so it stays readable only as long as they do.
    return std::span<const uint8_t>(contents + driverapi::kDataspaceHeaderSize, ds_length);
}

// The text before the terminating NUL; nothing when the data holds no NUL.
std::optional<std::string> terminated_text(std::span<const uint8_t> data) {
    // Only bytes before the first NUL are kept. Data with no NUL at all, including empty data,
    // yields nothing.
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    if (nul == data.end())
        return std::nullopt;
    return std::string(data.begin(), nul);
}

} // namespace

// ---- Builders ----

bool build_standard_response(response_cursor& cursor, const cf::Value& value) {
    // The value must be a string that names a standard row exactly, compared case-sensitively; an
    // unknown name is reported and nothing is built.
    const std::string* name = value.as_string();
    if (name == nullptr) {
        report("TrackDeck Background: Invalid Simple Response - Not a CFString\n");
        return false;
    }
    for (const StandardResponse& standard : kStandardResponses)
        if (standard.name == *name)
            return commit_actions(cursor, standard.actions);
    report("TrackDeck Background: Couldn't find standard response\n");
    return false;
}

bool build_menu_response(response_cursor& cursor, const cf::Value& value) {
    const cf::Array* items = value.as_array();
    if (items == nullptr) {
        report("TrackDeck Background: Invalid Menu Response - Not a CFArray\n");
        return false;
    }
    // A nonzero menu_index means this call is building an item of an enclosing menu, so a nested
    // menu is refused.
    if (cursor.header.menu_index != 0) {
        report("TrackDeck Background: Invalid Menu Response - A menu item cannot be a menu\n");
        return false;
    }
    if (items->size() > kMaxMenuItems) {
        report("TrackDeck Background: Invalid Menu Response - More than 255 items\n");
        return false;
    }
    if (cursor.builder == nullptr)
        return false;
    // Preset buttons get an empty label on the menu block; other buttons keep the label already
    // set from the preferences.
    const bool preset = driverapi::is_preset_button(cursor.header.button_id);
    uint32_t free_bytes = 0;
    uint8_t* space = driverapi::TDTransferAvailSpace(cursor.builder, &free_bytes);
    // The base block records only how many items follow; make_menu_pref reads that count back from
    // the block's first action's ch12.
    const uint32_t length = driverapi::build_menu_response_block(
        space, free_bytes, cursor.header.mods, cursor.header.button_id, static_cast<uint16_t>(items->size()),
        preset ? std::string() : cursor.header.action_list_info.name());
    if (length == 0)
        return false;
    driverapi::TDTransferTakeSpace(cursor.builder, length);

    // Each item is built through build_response, which overwrites the header's label and flags.
    // The button's header is therefore saved here and restored afterwards.
    const driverapi::response_block_header saved = cursor.header;
    for (size_t index = 0; index < items->size(); ++index) {
        // Items are numbered from 1 so that menu_index 0 keeps meaning the button's own response;
        // three items get 1, 2 and 3.
        cursor.header.menu_index = static_cast<int16_t>(index + 1);
        // Items are built with no defaults. A failed item only leaves its block out, and the menu
        // still counts as built.
        internal::build_response(cursor, items->at(index), cf::Value());
    }
    cursor.header = saved;
    return true;
}

bool build_launchURL_response(response_cursor& cursor, const cf::Value& value) {
    const std::string* url = value.as_string();
    if (url == nullptr) {
        report("TrackDeck Background: Invalid Launch URL Response - Not a CFString\n");
        return false;
    }
    // The conversion is strict: a URL holding a character MacRoman cannot represent is refused
    // rather than altered.
    auto converted = base::macroman::from_utf8(*url, base::macroman::Conversion::Strict);
    if (!converted.ok()) {
        report("TrackDeck Background: Cannot convert URL string to C string\n");
        return false;
    }
    // Stored as NUL-terminated MacRoman text in dataspace 0, which make_launchURL_pref reads back.
    return commit_dataspace_action(cursor, ACT_LAUNCH_URL, with_nul(*converted));
}

bool build_keystroke_response(response_cursor& cursor, const cf::Value& value) {
    const cf::Array* strings = value.as_array();
    if (strings == nullptr) {
        report("TrackDeck Background: Invalid Keystroke Response - Not an array\n");
        return false;
    }
    // Any element that is not a string, or not a keystroke, fails the whole response; nothing is
    // committed until every element has parsed.
    std::vector<act_item> actions;
    actions.reserve(strings->size());
    for (const cf::Value& element : *strings) {
        const std::string* text = element.as_string();
        if (text == nullptr) {
            report("TrackDeck Background: Invalid Keystroke Response - Not a string\n");
            return false;
        }
        const auto keystroke = driverapi::extract_keystroke(*text);
        if (!keystroke) {
            report("TrackDeck Background: Invalid Keystroke Response - Not a keystroke: \n");
            return false;
        }
        // One action per keystroke: ch12 carries the key code and mods carries its modifiers,
        // which is where make_keystroke_pref reads them back.
        actions.push_back(make_act_item(ACT_KEYSTROKE, keystroke->key_code, kActSeqUp, keystroke->modifiers));
    }
    // An empty array asks for a block with no actions. If it is built, it reads back as the
    // standard "DoNothing", because the standard kind is recognised first.
    return commit_actions(cursor, actions);
}

bool build_moreclicks_response(response_cursor& cursor, const cf::Value& value) {
    const cf::Dictionary* settings = value.as_dictionary();
    if (settings == nullptr) {
        report("TrackDeck Background: Invalid More Clicks Response - Not a Dictionary\n");
        return false;
    }
    uint8_t mods = 0;
    // Modifiers are optional; when the key is missing or not a string they stay 0.
    if (const std::string* names = settings->get(kModifiersKey).as_string())
        mods = driverapi::extract_modifiers(*names, nullptr, driverapi::kClickExclusions);
    // An absent or unknown ClickID falls back to the front row, "Click".
    const ClickKind* click = &kClickKinds.front();
    if (const std::string* id = settings->get(kClickIDKey).as_string()) {
        const auto found = std::find_if(kClickKinds.begin(), kClickKinds.end(),
                                        [&](const ClickKind& kind) { return kind.name == *id; });
        if (found != kClickKinds.end())
            click = &*found;
    }
    // A missing Double or Drag entry counts as false.
    const bool twice = settings->get(kDoubleKey).as_bool().value_or(false);
    const bool latched = settings->get(kDragKey).as_bool().value_or(false);
    // Only the last action can be latched, and that is where make_moreclicks_pref looks for it.
    const uint8_t last_release = latched ? kActSeqLatched : kActSeqUp;

    std::vector<act_item> actions;
    // A double click puts an extra press and release, both kActSeqDown, before the final pair.
    // Button5Click with double and drag gives BUTTON_DOWN, BUTTON_UP, BUTTON_DOWN, BUTTON_UP, all
    // with ch12 5, and act_seqs Down, Down, Down, Latched.
    if (twice) {
        actions.push_back(make_act_item(click->press, click->ch12, kActSeqDown, mods));
        actions.push_back(make_act_item(click->release, click->ch12, kActSeqDown, mods));
    }
    actions.push_back(make_act_item(click->press, click->ch12, kActSeqDown, mods));
    actions.push_back(make_act_item(click->release, click->ch12, last_release, mods));
    return commit_actions(cursor, actions);
}

bool build_launchfile_response(response_cursor& cursor, const cf::Value& value) {
    // The record's bytes are stored verbatim with no NUL added, and make_launchfile_pref returns
    // them whole.
    const std::vector<uint8_t>* record = value.as_data();
    if (record == nullptr) {
        report("TrackDeck Background: Invalid Launch File Response - Not a CFData\n");
        return false;
    }
    return commit_dataspace_action(cursor, ACT_LAUNCH_FILE, *record);
}

bool build_pastetext_response(response_cursor& cursor, const cf::Value& value) {
    const std::string* text = value.as_string();
    if (text == nullptr) {
        report("TrackDeck Background: Invalid Text Response - Not a string\n");
        return false;
    }
    // Only valid UTF-8 is stored. The bytes go in unchanged, followed by a NUL.
    if (!base::utf8::is_valid(*text)) {
        report("TrackDeck Background: Cannot convert Paste Text string to UTF8\n");
        return false;
    }
    return commit_dataspace_action(cursor, ACT_PASTE_TEXT, with_nul(*text));
}

// ---- Recognisers ----

bool is_standard_response(response_cursor cursor) {
    // Recognisers take the cursor by value, so trying one never moves the caller's cursor.
    return matching_standard_response(cursor) != nullptr;
}

bool is_menu_response(response_cursor cursor) {
    return single_action_of(cursor, ACT_MENU);
}

bool is_launchURL_response(response_cursor cursor) {
    return single_action_of(cursor, ACT_LAUNCH_URL);
}

bool is_keystroke_response(response_cursor cursor) {
    // A keystroke block needs at least one action and every action must be ACT_KEYSTROKE; an empty
    // block is left to the standard "DoNothing".
    auto block = internal::current_block(cursor);
    if (!block.ok() || block->action_count() == 0)
        return false;
    for (size_t index = 0; index < block->action_count(); ++index)
        if (block->action(index).act != ACT_KEYSTROKE)
            return false;
    return true;
}

bool is_moreclicks_response(response_cursor cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return false;
    // Accepts exactly the shapes build_moreclicks_response makes. That is a press and a release,
    // or that pair twice, with every action but the last kActSeqDown and the last kActSeqUp or
    // kActSeqLatched.
    const size_t count = block->action_count();
    const auto seq = [&](size_t index) { return block->action(index).act_seq; };
    const auto code = [&](size_t index) { return block->action(index).act; };
    const auto releases = [](uint8_t act_seq) { return act_seq == kActSeqUp || act_seq == kActSeqLatched; };
    if (count == 2) {
        if (seq(0) != kActSeqDown || !releases(seq(1)))
            return false;
    } else if (count == 4) {
        if (seq(0) != kActSeqDown || seq(1) != kActSeqDown || seq(2) != kActSeqDown || !releases(seq(3)))
            return false;
        // The second pair must repeat the first pair's act codes.
        if (code(2) != code(0) || code(3) != code(1))
            return false;
    } else {
        return false;
    }
    const int16_t press = code(0);
    const int16_t release = code(1);
    // The three plain buttons are recognised by act codes alone; their ch12 and the actions'
    // modifiers are not checked.
    if ((press == ACT_LEFT_DOWN && release == ACT_LEFT_UP) ||
        (press == ACT_RIGHT_DOWN && release == ACT_RIGHT_UP) ||
        (press == ACT_MIDDLE_DOWN && release == ACT_MIDDLE_UP))
        return true;
    // The extra buttons also need ch12 4 or 5, the same on every action; a four-action block with
    // ch12 values 4, 4, 4, 5 is rejected.
    if (press != ACT_BUTTON_DOWN || release != ACT_BUTTON_UP)
        return false;
    const uint16_t button = block->action(0).ch12;
    if (button != 4 && button != 5)
        return false;
    for (size_t index = 1; index < count; ++index)
        if (block->action(index).ch12 != button)
            return false;
    return true;
}

bool is_launchfile_response(response_cursor cursor) {
    return single_action_of(cursor, ACT_LAUNCH_FILE);
}

bool is_pastetext_response(response_cursor cursor) {
    return single_action_of(cursor, ACT_PASTE_TEXT);
}

// ---- Makers ----

cf::Value make_standard_pref(response_cursor& cursor) {
    // Makers read the current block and step past it when they succeed. On failure they return a
    // null value and may leave the cursor where it was, which put_response then handles.
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return {};
    // Matched before stepping, since matching reads the block at the cursor.
    const StandardResponse* standard = matching_standard_response(cursor);
    internal::step_past(cursor, *block);
    // A block that no row matches still moves the cursor and reads back as "Click".
    if (standard == nullptr) {
        report("TrackDeck Background: Cannot make standard prefs - no matching response");
        return cf::Value::string("Click");
    }
    return cf::Value::string(std::string(standard->name));
}

cf::Value make_menu_pref(response_cursor& cursor) {
    auto base = internal::current_block(cursor);
    if (!base.ok() || base->action_count() == 0)
        return {};
    // The item count that build_menu_response stored in the base block's first action.
    const size_t count = base->action(0).ch12;
    const driverapi::response_block_header base_header = base->header;
    internal::step_past(cursor, *base);

    cf::Value items = cf::Value::array();
    // Suppose the base block counts 3 items and the second block belongs to another button. One
    // item is kept, and the cursor is left at that other block, which is then read as the next
    // response.
    for (size_t index = 0; index < count; ++index) {
        // The menu ends at the first block that is missing, invalid or not one of this button's items;
        // the items read so far are kept.
        auto item = internal::current_block(cursor);
        if (!item.ok() || item->header.button_id != base_header.button_id ||
            item->header.mods != base_header.mods || item->header.menu_index == 0)
            break;
        // A nested menu item is reported and stepped over; it still uses up one of the count's
        // places.
        if (is_menu_response(cursor)) {
            report("TrackDeck Background: Cannot make menu prefs - a menu item cannot be a menu\n");
            internal::step_past(cursor, *item);
            continue;
        }
        cf::Value entry = cf::Value::dictionary();
        // put_response reads the item, moves the cursor past it, and overwrites cursor.header with
        // the item's header.
        if (!internal::put_response(cursor, entry, cf::Value()).ok())
            break;
        items.as_array()->push_back(entry);
    }
    // Restored so the cursor's header describes the button, not the last item read.
    cursor.header = base_header;
    return items;
}

cf::Value make_launchURL_pref(response_cursor& cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return {};
    const auto data = dataspace_data(
        *block, {"TrackDeck Background: Cannot make Launch URL prefs - invalid dataspace block",
                 "TrackDeck Background: Cannot make Launch URL prefs - mismatched dataspace length"});
    if (!data)
        return {};
    // The URL is the text up to the first NUL, converted from MacRoman back to UTF-8.
    const auto url = terminated_text(*data);
    if (!url) {
        report("TrackDeck Background: Cannot make Launch URL prefs - no string");
        return {};
    }
    // The cursor is stepped only once the string is read, so a failed read leaves the cursor for
    // put_response to move.
    internal::step_past(cursor, *block);
    return cf::Value::string(base::macroman::to_utf8(*url));
}

cf::Value make_keystroke_pref(response_cursor& cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return {};
    // The cursor moves before the keys are read. A key with no name therefore returns null with
    // the cursor already past the block, and put_response does not step again.
    internal::step_past(cursor, *block);
    cf::Value strings = cf::Value::array();
    for (size_t index = 0; index < block->action_count(); ++index) {
        const act_item keystroke = block->action(index);
        // ch12 holds the key code; only the low 8 bits of mods are passed on as modifiers.
        const auto key = driverapi::key_name(keystroke.ch12);
        if (!key) {
            report("TrackDeck Background: Cannot make keystroke prefs - no string");
            return {};
        }
        const auto text = driverapi::prepend_modifiers(static_cast<uint8_t>(keystroke.mods & 0xFF),
                                                       driverapi::kKeystrokeExclusions, *key);
        strings.as_array()->push_back(cf::Value::string(*text));
    }
    return strings;
}

cf::Value make_moreclicks_pref(response_cursor& cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok() || block->action_count() == 0)
        return {};
    const act_item first = block->action(0);
    cf::Value settings = cf::Value::dictionary();
    cf::Dictionary& entries = *settings.as_dictionary();
    // Modifiers come from the first action alone and are written only when nonzero, so a click
    // without modifiers has no Modifiers key.
    if (first.mods != 0) {
        const auto names = driverapi::prepend_modifiers(static_cast<uint8_t>(first.mods & 0xFF),
                                                        driverapi::kClickExclusions, std::nullopt);
        if (!names) {
            report("TrackDeck Background: Cannot make more clicks prefs - no modifiers string");
            return {};
        }
        entries.set(kModifiersKey, cf::Value::string(*names));
    }
    for (const ClickKind& kind : kClickKinds) {
        // Takes the first kind whose press code matches. For the shared ACT_BUTTON_DOWN code, ch12
        // must also match so that 4 and 5 are told apart. When no kind matches, ClickID is left
        // out.
        if (kind.press == first.act && (kind.press != ACT_BUTTON_DOWN || kind.ch12 == first.ch12)) {
            entries.set(kClickIDKey, cf::Value::string(std::string(kind.name)));
            break;
        }
    }
    // Double is read from the action count (4) and Drag from the last action's act_seq, mirroring
    // how build_moreclicks_response sets them.
    entries.set(kDoubleKey, cf::Value::boolean(block->action_count() == 4));
    entries.set(kDragKey,
                cf::Value::boolean(block->action(block->action_count() - 1).act_seq == kActSeqLatched));
    internal::step_past(cursor, *block);
    return settings;
}

cf::Value make_launchfile_pref(response_cursor& cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return {};
    const auto data = dataspace_data(
        *block, {"TrackDeck Background: Cannot make launch file prefs - invalid dataspace block",
                 "TrackDeck Background: Cannot make launch file prefs - mismatched dataspace length"});
    if (!data)
        return {};
    internal::step_past(cursor, *block);
    // The dataspace bytes are copied into the value, so the result does not point into the block.
    return cf::Value::data(std::vector<uint8_t>(data->begin(), data->end()));
}

cf::Value make_pastetext_pref(response_cursor& cursor) {
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return {};
    const auto data = dataspace_data(
        *block, {"TrackDeck Background: Cannot make paste text prefs - invalid dataspace block",
                 "TrackDeck Background: Cannot make paste text prefs - mismatched dataspace length"});
    if (!data)
        return {};
    const auto text = terminated_text(*data);
    // Text that is not valid UTF-8 is refused, matching the check build_pastetext_response makes.
    if (!text || !base::utf8::is_valid(*text)) {
        report("TrackDeck Background: Cannot make paste text prefs - no string");
        return {};
    }
    internal::step_past(cursor, *block);
    return cf::Value::string(*text);
}

// Unknown names and "DoNothing" both give an empty span, so an empty result alone does not show
// that the name was known.
std::span<const act_item> standard_response_actions(std::string_view name) {
    for (const StandardResponse& standard : kStandardResponses)
        if (standard.name == name)
            return standard.actions;
    return {};
}

} // namespace corvane::responses

// Button responses in their property-list form, converted to and from the response blocks the mouse
// driver keeps. A response dictionary holds "ButtonLabel", "ResponseFlags" and "Response", the last a
// dictionary of one entry whose key names one of seven kinds: "StandardResponse", "MenuResponse",
// "LaunchURL", "Keystrokes", "MoreClicks", "LaunchFile", "PasteText". Each kind has a builder (value to
// blocks), a recogniser (does the current block belong to the kind?) and a maker (blocks to value).
//
// Both directions work through a `response_cursor`, the record a button node of the preference tree
// keeps in its `data` (as a response_cursor*). Dictionary to blocks: `get_resp_data` appends the blocks
// of one response to the cursor's `builder`, a transfer block under construction (the set-responses
// request); when the builder runs out of room it keeps counting, so the caller compares the ended
// block's size with its buffer, grows it and builds again. Blocks to dictionary: `start_response_run`
// points the cursor at the blocks the driver returned, and each `put_resp_data` stores the response of
// the current block (and, for a menu, of its items) into a dictionary and steps past what it consumed.
//
// Errors: a value of the wrong kind, a string that cannot be converted, a dataspace that is missing or
// whose lengths disagree, a key code above 127: one message on standard error, with the system's texts
// (some end without a newline, as the system has them), and the response is skipped: no block is
// committed, or no "Response" value is stored. A response dictionary without a label, flags or response
// both in itself and in its defaults builds nothing and says nothing. A current block that is not a valid
// response block (bad length or checksum, a header cut short, actions past its end) is refused by
// `put_resp_data` with kParamErr and the destination is left alone. Nothing is ever read past the run's
// or a block's end.
//
// Labels and URLs travel in the system's 8-bit encoding (Mac Roman; a label that cannot be held is
// converted lossily, a URL is refused); pasted text in UTF-8. Strings read back stop at their NUL or at
// the end of their field.
//
// Ownership: the cursor borrows its builder, the run it reads and its node; all must outlive its use.
// Values returned are new, owned by the caller. Nothing calls back; single-threaded.
#pragma once

#include "driverapi/response_block.h"
#include "driverapi/transfer_block.h"
#include "platform/base/result.h"
#include "platform/cf/value.h"
#include "pref_tree/pref_tree.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::responses {

// Keys of a response dictionary.
inline constexpr std::string_view kButtonLabelKey = "ButtonLabel";
inline constexpr std::string_view kResponseFlagsKey = "ResponseFlags";
inline constexpr std::string_view kResponseKey = "Response";

// Kind names, in the order in which recognisers are tried.
inline constexpr std::string_view kStandardResponseKind = "StandardResponse";
inline constexpr std::string_view kMenuResponseKind = "MenuResponse";
inline constexpr std::string_view kLaunchURLKind = "LaunchURL";
inline constexpr std::string_view kKeystrokesKind = "Keystrokes";
inline constexpr std::string_view kMoreClicksKind = "MoreClicks";
inline constexpr std::string_view kLaunchFileKind = "LaunchFile";
inline constexpr std::string_view kPasteTextKind = "PasteText";

// Keys of a "MoreClicks" value.
inline constexpr std::string_view kModifiersKey = "Modifiers";
inline constexpr std::string_view kClickIDKey = "ClickID";
inline constexpr std::string_view kDoubleKey = "Double";
inline constexpr std::string_view kDragKey = "Drag";

// The largest pop-up menu: item indexes travel in 8 bits and 0 is the button's own response.
inline constexpr size_t kMaxMenuItems = 255;

// The actions of a standard response ("Click", "RightClick", ...); empty for "DoNothing" and for a name
// that is not a standard response.
[[nodiscard]] std::span<const driverapi::act_item> standard_response_actions(std::string_view name);

struct response_cursor {
    driverapi::response_block_header header;        // of the response being built, or of the current block
    driverapi::tdtransfer_block* builder = nullptr; // blocks are appended here
    const uint8_t* block = nullptr;                 // the current block of the run being read
    uint32_t remaining = 0;                         // bytes of the run from `block` on
    pref_tree::PrefNode* node = nullptr;            // the button node being converted
};

// Which fields `check_response` compares besides `act`.
enum CheckBits : uint8_t {
    kCheckMods = 0x01,
    kCheckActSeq = 0x02,
    kCheckCh12 = 0x04,
    kCheckExtraInfo = 0x08,
};

// ---- Dictionary to blocks ----

// Builds the blocks of `response` (falling back to `defaults`, a dictionary or null, key by key) into the
// cursor of `node`. True when a block was committed. A key whose value has the wrong type counts as
// missing.
bool get_resp_data(pref_tree::PrefNode& node, const cf::Value& response, const cf::Value& defaults);

// What a reader of the preference file cannot understand in `response`, a response dictionary: a value
// of the wrong type for "ButtonLabel", "ResponseFlags" or "Response", or a response kind this system does
// not know, also in a menu's items. A missing key is no problem (the defaults fill it in); the value of a
// known kind is checked by its builder, which says what is wrong with it.
struct ResponseCheck {
    std::vector<std::string> problems; // e.g. "unknown response kind \"LaunchUrl\""
    bool usable = true;                // false when no block could be built from it: its default applies
};
ResponseCheck check_response_value(const cf::Value& response);

// The builders: each appends one response (a menu: its base block and its items) with the cursor's
// button, modifiers, menu index and label, and returns whether its block was committed.
bool build_standard_response(response_cursor& cursor, const cf::Value& value);
bool build_menu_response(response_cursor& cursor, const cf::Value& value);
bool build_launchURL_response(response_cursor& cursor, const cf::Value& value);
bool build_keystroke_response(response_cursor& cursor, const cf::Value& value);
bool build_moreclicks_response(response_cursor& cursor, const cf::Value& value);
bool build_launchfile_response(response_cursor& cursor, const cf::Value& value);
bool build_pastetext_response(response_cursor& cursor, const cf::Value& value);

// ---- Blocks to dictionary ----

// Points the cursor at a run of response blocks, back to back.
void start_response_run(response_cursor& cursor, std::span<const uint8_t> blocks);

// Checks the block at the cursor (transfer-block length and checksum within `remaining`, a whole
// header, the actions within the block) and copies its header into the cursor. kParamErr, with a reason,
// when it is not a valid response block; the cursor is then unchanged.
base::Status load_response_header(response_cursor& cursor);

// Stores the response of the cursor's current block into `destination` (a dictionary), leaving out what
// equals `defaults` (a dictionary or null), and marks `node` as having content when `destination` ends
// up non-empty. Steps the cursor past the blocks it consumed (at least the current one). kParamErr when
// the current block is not a valid response block: nothing is changed and the cursor does not move.
base::Status put_resp_data(pref_tree::PrefNode& node, const cf::Value& destination,
                           const cf::Value& defaults);

// The recognisers, given a copy of the cursor; false for a block that is not valid.
bool is_standard_response(response_cursor cursor);
bool is_menu_response(response_cursor cursor);
bool is_launchURL_response(response_cursor cursor);
bool is_keystroke_response(response_cursor cursor);
bool is_moreclicks_response(response_cursor cursor);
bool is_launchfile_response(response_cursor cursor);
bool is_pastetext_response(response_cursor cursor);

// The makers: the kind's value for the current block, or null (after a message). Each steps the cursor
// past the blocks it consumed when it succeeds; the keystroke maker always steps past its block.
cf::Value make_standard_pref(response_cursor& cursor);
cf::Value make_menu_pref(response_cursor& cursor);
cf::Value make_launchURL_pref(response_cursor& cursor);
cf::Value make_keystroke_pref(response_cursor& cursor);
cf::Value make_moreclicks_pref(response_cursor& cursor);
cf::Value make_launchfile_pref(response_cursor& cursor);
cf::Value make_pastetext_pref(response_cursor& cursor);

// Whether the current block holds exactly `expected.size()` actions, each equal to the expected one in
// `act` and in the fields `check_bits` selects.
bool check_response(const response_cursor& cursor, std::span<const driverapi::act_item> expected,
                    uint8_t check_bits);

} // namespace corvane::responses

/*
 * Converts between preference values and the packed response blocks of a run through the seven
 * response kinds. build_response takes the label, flags and Response dictionary from the response,
 * falling back to the defaults, and hands the first kind's value to that kind's builder.
 * put_response reads the block at the cursor, writes only what differs from the defaults, picks
 * the first recogniser that accepts the block, and calls its maker. A response_cursor carries the
 * run position (block, remaining), the header being built or read, and the builder.
 * start_response_run must set the position before reading; current_block only validates and
 * parses, while step_past advances.
 */
#include "responses/responses.h"

#include "platform/base/macroman.h"
#include "platform/base/packed.h"
#include "responses/internal/current_block.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace corvane::responses {
namespace {

using driverapi::act_item;
using driverapi::response_block_header;

// One response kind. Its name is the key in the Response dictionary; the builder turns that key's
// value into blocks, the recogniser tests the current block without moving the cursor, and the
// maker turns the block back into a value.
struct ResponseKind {
    std::string_view name;
    bool (*builder)(response_cursor&, const cf::Value&);
    bool (*recogniser)(response_cursor);
    cf::Value (*maker)(response_cursor&);
};

// The rows' order is the order in which recognisers are tried.
constexpr std::array<ResponseKind, 7> kResponseKinds = {{
    {kStandardResponseKind, build_standard_response, is_standard_response, make_standard_pref},
    {kMenuResponseKind, build_menu_response, is_menu_response, make_menu_pref},
    {kLaunchURLKind, build_launchURL_response, is_launchURL_response, make_launchURL_pref},
    {kKeystrokesKind, build_keystroke_response, is_keystroke_response, make_keystroke_pref},
    {kMoreClicksKind, build_moreclicks_response, is_moreclicks_response, make_moreclicks_pref},
    {kLaunchFileKind, build_launchfile_response, is_launchfile_response, make_launchfile_pref},
    {kPasteTextKind, build_pastetext_response, is_pastetext_response, make_pastetext_pref},
}};

// Exact name match; returns null for a kind not in the table.
const ResponseKind* kind_named(std::string_view name) {
    for (const ResponseKind& kind : kResponseKinds)
        if (kind.name == name)
            return &kind;
    return nullptr;
}

// The value of `key` in `response`, else in `defaults`, when it has the wanted type; null otherwise.
cf::Value lookup(const cf::Value& response, const cf::Value& defaults, std::string_view key,
                 cf::ValueType type) {
    // The response is consulted before the defaults, and a key the response holds with the wrong
    // type falls through. A numeric label in the response plus a string label in the defaults
    // yields the default label.
    for (const cf::Value* source : {&response, &defaults}) {
        const cf::Dictionary* dictionary = source->as_dictionary();
        if (dictionary == nullptr)
            continue;
        cf::Value value = dictionary->get(key);
        if (value.type() == type)
            return value;
    }
    return {};
}

void set_label(response_block_header& header, const std::string& utf8) {
    auto converted =
        base::macroman::from_utf8_bounded(utf8, driverapi::kMaxLabelBytes, base::macroman::Conversion::Lossy);
    // Zeroed first, so a shorter label ends in zeros and a label that fails to convert is left
    // empty.
    header.action_list_info.name_str.fill(0);
    if (!converted.ok())
        return;
    std::copy(converted->begin(), converted->end(), header.action_list_info.name_str.begin());
}

// Whether `defaults` holds `key` with a value equal to `value`.
bool default_equals(const cf::Dictionary* defaults, std::string_view key, const cf::Value& value) {
    // With no defaults nothing equals a default, so the caller writes the value out.
    if (defaults == nullptr)
        return false;
    const cf::Value* found = defaults->find(key);
    return found != nullptr && *found == value;
}

// Whether the defaults' "Response" is exactly {kind: value}.
bool default_response_equals(const cf::Dictionary* defaults, std::string_view kind, const cf::Value& value) {
    if (defaults == nullptr)
        return false;
    const cf::Dictionary* response = defaults->get(kResponseKey).as_dictionary();
    // Any other shape, such as two kinds or a non-dictionary, never counts as equal.
    if (response == nullptr || response->size() != 1)
        return false;
    return response->entries().front().first == kind && response->entries().front().second == value;
}

} // namespace

namespace internal {

act_item CurrentBlock::action(size_t index) const {
    // Actions are packed right after the header, so action 2 starts at the header size plus twice
    // act_item::kSize. next is cleared so the returned item does not carry the stored value.
    const size_t offset = response_block_header::kSize + index * act_item::kSize;
    base::ByteReader reader(payload.subspan(offset, act_item::kSize));
    act_item item = act_item::read_from(reader);
    item.next = 0;
    return item;
}

std::span<const uint8_t> CurrentBlock::after_actions() const {
    return payload.subspan(response_block_header::kSize + action_count() * act_item::kSize);
}

base::Result<CurrentBlock> current_block(const response_cursor& cursor) {
    // Reading never moves the cursor; only step_past does.
    if (cursor.block == nullptr || cursor.remaining == 0)
        return base::Error(base::kParamErr, "no response block left in the run");
    uint32_t contents_length = 0;
    // Validation runs over all remaining bytes. length is the whole block as it sits in the run
    // and is what step_past uses, while payload holds only the block's contents.
    const uint8_t* contents = driverapi::TDTransferValidate(cursor.block, cursor.remaining, &contents_length);
    if (contents == nullptr)
        return base::Error(base::kParamErr, "the response block's length or checksum is invalid");
    CurrentBlock block;
    block.payload = {contents, contents_length};
    block.length = driverapi::TDTransferBlockLength(cursor.block);
    if (contents_length < response_block_header::kSize)
        return base::Error(base::kParamErr, "the response block is shorter than its header");
    base::ByteReader reader(block.payload.first(response_block_header::kSize));
    block.header = response_block_header::read_from(reader);
    // Checked here, in size_t, so that action() and after_actions() stay inside the payload for
    // every index below num_actions.
    if (size_t{block.header.num_actions} * act_item::kSize > contents_length - response_block_header::kSize)
        return base::Error(base::kParamErr, "the response block's actions run past its end");
    return block;
}

void step_past(response_cursor& cursor, const CurrentBlock& block) {
    // Moves by the block's whole length; it must be given the block that was read at this cursor
    // position.
    cursor.block += block.length;
    cursor.remaining -= block.length;
}

bool build_response(response_cursor& cursor, const cf::Value& response, const cf::Value& defaults) {
    // Label and flags must both be found, in the response or in the defaults, or nothing is built
    // and the call returns false.
    const cf::Value label = lookup(response, defaults, kButtonLabelKey, cf::ValueType::String);
    if (label.is_null())
        return false;
    set_label(cursor.header, *label.as_string());

    const cf::Value flags = lookup(response, defaults, kResponseFlagsKey, cf::ValueType::String);
    if (flags.is_null())
        return false;
    // Kept for the cursor's record only: the blocks carry the flags that follow from the button.
    cursor.header.action_list_info.flags = driverapi::response_flag_value(*flags.as_string()).value_or(0);

    const cf::Value kinds = lookup(response, defaults, kResponseKey, cf::ValueType::Dictionary);
    // Only the first entry of Response is used, and an unknown kind name fails. Because lookup
    // prefers the response's own dictionary, an empty Response there does not fall back to the
    // defaults.
    if (kinds.is_null() || kinds.as_dictionary()->empty())
        return false;
    const auto& [kind_name, value] = kinds.as_dictionary()->entries().front();
    const ResponseKind* kind = kind_named(kind_name);
    if (kind == nullptr)
        return false;
    return kind->builder(cursor, value);
}

base::Status put_response(response_cursor& cursor, const cf::Value& destination, const cf::Value& defaults) {
    cf::Dictionary* target = destination.as_dictionary();
    if (target == nullptr)
        return base::Error(base::kParamErr, "the destination is not a dictionary");
    auto block = current_block(cursor);
    if (!block.ok())
        return block.error();
    // The cursor takes this block's header so that the label code below and the makers read this
    // block.
    cursor.header = block->header;
    // Remembered so the code can tell afterwards whether the maker moved the cursor.
    const uint8_t* const start = cursor.block;
    const cf::Dictionary* default_entries = defaults.as_dictionary();

    const cf::Value label = cf::Value::string(base::macroman::to_utf8(cursor.header.action_list_info.name()));
    // Keys equal to the defaults are removed rather than written, so the destination keeps only
    // differences.
    if (default_equals(default_entries, kButtonLabelKey, label))
        target->remove(kButtonLabelKey);
    else
        target->set(kButtonLabelKey, label);

    const auto flag_name = driverapi::response_flag_name(cursor.header.action_list_info.flags);
    const cf::Value flags = flag_name ? cf::Value::string(std::string(*flag_name)) : cf::Value();
    // A flags value that has no name is never written.
    if (flags.is_null() || default_equals(default_entries, kResponseFlagsKey, flags))
        target->remove(kResponseFlagsKey);
    else
        target->set(kResponseFlagsKey, flags);

    // The first recogniser that accepts the block picks the kind. If none does, the standard kind
    // is used, and its maker reports and yields "Click".
    const ResponseKind* kind = &kResponseKinds.front();
    for (const ResponseKind& candidate : kResponseKinds) {
        if (candidate.recogniser(cursor)) {
            kind = &candidate;
            break;
        }
    }
    const cf::Value value = kind->maker(cursor);
    // Makers step past what they read when they succeed; a failed one must not leave the run stuck.
    if (cursor.block == start)
        step_past(cursor, *block);

    cf::Value response = cf::Value::dictionary();
    // Response is removed when the maker failed or its value equals the default Response; a failed
    // maker still returns success here.
    if (!value.is_null() && !default_response_equals(default_entries, kind->name, value))
        response.as_dictionary()->set(kind->name, value);
    if (response.as_dictionary()->empty())
        target->remove(kResponseKey);
    else
        target->set(kResponseKey, response);
    return {};
}

void report(const char* message) {
    // Flushed at once so the message is not held in a buffer.
    std::fputs(message, stderr);
    std::fflush(stderr);
}

} // namespace internal

namespace {

// "an integer", "a string", ...
std::string with_article(cf::ValueType type) {
    const std::string name = cf::value_type_name(type);
    // Uses "an" when the type name starts with a lowercase vowel: "integer" gives "an integer",
    // "string" gives "a string".
    return (std::string("aeiou").find(name.front()) != std::string::npos ? "an " : "a ") + name;
}

// `where` is empty for the button's own response and names the item ("menu item 2: ") inside a menu.
void check_into(const cf::Value& response, const std::string& where, ResponseCheck& check) {
    const std::string instead =
        where.empty() ? "; the button's default response applies" : "; the item is left out";
    // Only three cases mark the check unusable: a response that is not a dictionary, a Response
    // that is not a dictionary, and an unknown kind. A wrong-typed label or flags only adds a
    // problem, since build_response then takes the default.
    const cf::Dictionary* entries = response.as_dictionary();
    if (entries == nullptr) {
        check.problems.push_back(where + "the response is " + with_article(response.type()) +
                                 ", not a dictionary" + instead);
        check.usable = false;
        return;
    }
    for (std::string_view key : {kButtonLabelKey, kResponseFlagsKey}) {
        const cf::Value value = entries->get(key);
        if (!value.is_null() && value.type() != cf::ValueType::String)
            check.problems.push_back(where + std::string(key) + " is " + with_article(value.type()) +
                                     ", not a string; its default applies");
    }
    const cf::Value kinds = entries->get(kResponseKey);
    if (kinds.is_null())
        return;
    const cf::Dictionary* kind_entries = kinds.as_dictionary();
    if (kind_entries == nullptr) {
        check.problems.push_back(where + std::string(kResponseKey) + " is " + with_article(kinds.type()) +
                                 ", not a dictionary" + instead);
        check.usable = false;
        return;
    }
    if (kind_entries->empty())
        return;
    const auto& [kind_name, value] = kind_entries->entries().front();
    if (kind_named(kind_name) == nullptr) {
        check.problems.push_back(where + "unknown response kind \"" + kind_name + "\"" + instead);
        check.usable = false;
        return;
    }
    // Menu items are checked with a "menu item N: " prefix and their problems are added. An
    // unusable item leaves check.usable as it is, since build_menu_response just leaves that item
    // out.
    if (kind_name == kMenuResponseKind) {
        if (const cf::Array* items = value.as_array()) {
            for (size_t index = 0; index < items->size(); ++index) {
                ResponseCheck item;
                check_into(items->at(index), where + "menu item " + std::to_string(index + 1) + ": ", item);
                check.problems.insert(check.problems.end(), item.problems.begin(), item.problems.end());
            }
        }
    }
}

} // namespace

ResponseCheck check_response_value(const cf::Value& response) {
    ResponseCheck check;
    check_into(response, "", check);
    return check;
}

bool get_resp_data(pref_tree::PrefNode& node, const cf::Value& response, const cf::Value& defaults) {
    // The node must carry a response_cursor; the cursor records the node before building.
    response_cursor* cursor = node.info().data_as<response_cursor>();
    if (cursor == nullptr)
        return false;
    cursor->node = &node;
    return internal::build_response(*cursor, response, defaults);
}

void start_response_run(response_cursor& cursor, std::span<const uint8_t> blocks) {
    cursor.block = blocks.data();
    // Clamped so that a run longer than UINT32_MAX bytes is read only up to that size.
    cursor.remaining = static_cast<uint32_t>(std::min<size_t>(blocks.size(), UINT32_MAX));
}

base::Status load_response_header(response_cursor& cursor) {
    // Loads the current block's header into the cursor without moving it.
    auto block = internal::current_block(cursor);
    if (!block.ok())
        return block.error();
    cursor.header = block->header;
    return {};
}

base::Status put_resp_data(pref_tree::PrefNode& node, const cf::Value& destination,
                           const cf::Value& defaults) {
    response_cursor* cursor = node.info().data_as<response_cursor>();
    if (cursor == nullptr)
        return base::Error(base::kParamErr, "the node has no response cursor");
    cursor->node = &node;
    CORVANE_TRY(internal::put_response(*cursor, destination, defaults));
    // put_response succeeded, so destination is a dictionary; the node's content flag follows
    // whether anything was written to it.
    if (destination.as_dictionary()->empty())
        node.info().clear(pref_tree::PREF_HAS_CONTENT);
    else
        node.info().set(pref_tree::PREF_HAS_CONTENT);
    return {};
}

bool check_response(const response_cursor& cursor, std::span<const act_item> expected, uint8_t check_bits) {
    auto block = internal::current_block(cursor);
    // The block must hold exactly as many actions as expected, so an invalid block or a different
    // count never matches.
    if (!block.ok() || block->action_count() != expected.size())
        return false;
    for (size_t index = 0; index < expected.size(); ++index) {
        const act_item actual = block->action(index);
        const act_item& wanted = expected[index];
        // The act code is always compared; the other fields are compared only when their bit is
        // set. ApplicationMenu's kCheckCh12 compares act and ch12 and ignores act_seq and mods.
        if (actual.act != wanted.act)
            return false;
        if ((check_bits & kCheckMods) && actual.mods != wanted.mods)
            return false;
        if ((check_bits & kCheckActSeq) && actual.act_seq != wanted.act_seq)
            return false;
        if ((check_bits & kCheckCh12) && actual.ch12 != wanted.ch12)
            return false;
        if ((check_bits & kCheckExtraInfo) && actual.extra_info != wanted.extra_info)
            return false;
    }
    return true;
}

} // namespace corvane::responses

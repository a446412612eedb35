// Buttons: "ButtonData" of each application set and "GlobalButtonData", and every button under them.
#include "driverapi/request_rounds.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "driverapi/transfer_block.h"
#include "prefstore/internal/schema_handlers.h"
#include "responses/responses.h"

#include <algorithm>
#include <vector>

namespace corvane::prefstore::internal {
namespace {

using pref_tree::PassKind;
using pref_tree::PREF_HAS_CONTENT;
using pref_tree::PREF_HAS_USER;
using pref_tree::PREF_PREPARE_ONLY;

// The id searched for when the node's key maps to no button; a fetched block matches it only if
// the driver reports that id.
constexpr uint8_t kUnknownButton = 255;

// What the buttons' parent hands its children in a write pass: the responses the driver returned.
struct FetchedResponses {
    // Views the copy held by write_buttons_data's local vector, so it is valid only while that
    // function runs the children.
    std::span<const uint8_t> blocks;
    // False when no reply came or its result was negative; each button then keeps its stored value
    // instead of reading blocks.
    bool came = false;
};

// A button's default is its first default entry; with no default entries this gives a null value.
cf::Value first_entry(const std::vector<cf::Value>& entries) {
    return entries.empty() ? cf::Value() : entries.front();
}

} // namespace

// All buttons go to the driver in one request, which the children fill through the builder that
// add_buttons hands them.
void read_buttons_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    // Null means neither the user nor the defaults have this node, so nothing is sent.
    if (pref_tree::get_pref(tree, node).is_null())
        return;
    // Here the children find no builder in info.data, so each button only snapshots its arrays.
    if (info.has(PREF_PREPARE_ONLY)) {
        pref_tree::call_children(tree, node, PassKind::Read);
        return;
    }
    // The builder lives only inside this callback, so info.data is reset before it returns and no
    // child can keep a dangling pointer.
    const auto add_buttons = [&](driverapi::tdtransfer_block& builder) {
        info.data = &builder;
        pref_tree::call_children(tree, node, PassKind::Read);
        info.data = {};
        return true;
    };
    const driverapi::SentRequest sent = driverapi::SendRequest(
        context.channel, driverapi::kRequestSetResponses, add_buttons, driverapi::ReplyResize::NotAllowed);
    if (sent.gave_up) {
        report("read_buttons_data() - gave up after %d attempts\n", driverapi::kMaxRequestRounds);
        return;
    }
    // The request area could not grow to sent.size; nothing was applied.
    if (sent.called == driverapi::kChannelRequestAreaGrowFailed) {
        report("read_buttons_data() - could not resize Input memory to length %ld\n",
               static_cast<long>(sent.size));
        return;
    }
    if (sent.called == driverapi::kChannelReplyAreaGrowFailed) {
        report("read_buttons_data() - could not resize Output memory to length %ld\n",
               static_cast<long>(sent.size));
        return;
    }
    // A nonzero `called` is the channel's own failure code; only when the call itself succeeded is
    // the driver asked for its result. A negative result is reported, but the function returns the
    // same way.
    const int result = sent.called != 0 ? sent.called : driverapi::SetResponseDataResult(context.channel);
    if (result < 0)
        report("read_buttons_data() - test returned error %d\n", result);
}

// Appends this button's responses to the parent's builder, with modifiers and menu index 0 in the
// header.
void read_a_button_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    if (!setup_arrays(tree, node) || info.has(PREF_PREPARE_ONLY))
        return;
    auto* builder = parent_data<driverapi::tdtransfer_block>(node);
    const auto button = driverapi::button_id_for_key(info.key);
    if (builder == nullptr || !button)
        return;

    responses::response_cursor cursor;
    cursor.header.button_id = *button;
    cursor.header.mods = 0;
    cursor.header.menu_index = 0;
    cursor.builder = builder;
    info.data = &cursor;
    const cf::Value defaults = first_entry(info.default_entries);
    // With no user entries, or while restoring defaults, only the default is applied and it has no
    // fallback.
    if (info.user_count == 0 || tree.restoring_defaults()) {
        responses::get_resp_data(node, defaults, cf::Value());
    } else {
        for (size_t index = 0; index < info.user_count; ++index) {
            info.user_index = index;
            // The load said what it could not understand; the button keeps its default instead.
            const cf::Value& entry = info.user_entries[index];
            // A usable user entry is applied with the default as its fallback.
            if (responses::check_response_value(entry).usable)
                responses::get_resp_data(node, entry, defaults);
            else
                responses::get_resp_data(node, defaults, cf::Value());
        }
    }
    info.data = {};
}

void write_buttons_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    // This assignment replaces every flag, not only PREF_PREPARE_ONLY, so the read pass below only
    // snapshots arrays and sends nothing.
    info.flags = PREF_PREPARE_ONLY;
    read_buttons_data(context, tree, node);
    info.clear(PREF_PREPARE_ONLY);

    // One fetch covers buttons kFirstFetchedButton to kLastFetchedButton; each child then finds
    // its own block in the reply.
    const driverapi::DriverReply reply = driverapi::GetResponses(
        context.channel, kFirstFetchedButton, kLastFetchedButton, 0, driverapi::ModifierScope::Given);
    // The reply area is reused by the next request; the children read a copy.
    std::vector<uint8_t> blocks;
    FetchedResponses fetched;
    // A missing reply or a negative result leaves fetched.came false.
    if (reply.came() && reply.result >= 0) {
        blocks.assign(reply.payload->begin(), reply.payload->end());
        fetched.blocks = blocks;
        fetched.came = true;
    }
    info.data = &fetched;
    pref_tree::call_children(tree, node, PassKind::Write);
    info.data = {};
}

void write_a_button_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    setup_arrays(tree, node);
    const FetchedResponses* fetched = parent_data<FetchedResponses>(node);
    if (fetched == nullptr || !fetched->came) {
        keep_after_failed_read(tree, node);
        return;
    }

    // The lookup key must map to a button id, or no block is likely to match.
    const uint8_t button = driverapi::button_id_for_key(info.key).value_or(kUnknownButton);
    responses::response_cursor cursor;
    responses::start_response_run(cursor, fetched->blocks);
    bool found = false;
    // Walks the blocks one after another, each advanced by its own transfer length. It stops at
    // the first header that does not load; `number` counts from 1 only for the messages.
    for (int number = 1; cursor.remaining > 0; ++number) {
        if (!responses::load_response_header(cursor).ok()) {
            report("TDBackGroundApp - write_a_button_data(): Response Block #%d: <invalid>\n", number);
            break;
        }
        if (cursor.header.button_id == button) {
            found = true;
            break;
        }
        const uint32_t length = driverapi::TDTransferBlockLength(cursor.block);
        cursor.block += length;
        cursor.remaining -= length;
    }
    if (!found) {
        report("TDBackGroundApp - write_a_button_data(): Block not found\n");
        keep_after_failed_read(tree, node);
        return;
    }

    // put_resp_data needs one dictionary entry under kNoModifiersKey; a missing or non-dictionary
    // first entry is replaced.
    if (info.user_entries.empty() || info.user_entries.front().as_dictionary() == nullptr) {
        info.user_entries.assign(1, cf::Value::dictionary());
        info.user_entry_keys.assign(1, std::string(kNoModifiersKey));
    }
    info.user_index = 0;
    const cf::Value entry = info.user_entries.front();
    info.data = &cursor;
    // Fills the entry from the block at the cursor, with the first default entry for comparison.
    const base::Status converted = responses::put_resp_data(node, entry, first_entry(info.default_entries));
    info.data = {};
    if (!converted.ok()) {
        keep_after_failed_read(tree, node);
        return;
    }

    // The button's user value is rebuilt with only this entry, and any other stored modifier
    // entries are dropped.
    if (info.has(PREF_HAS_CONTENT)) {
        // The button's dictionary holds exactly the one entry the system writes.
        cf::Value button_value = cf::Value::dictionary();
        button_value.as_dictionary()->set(kNoModifiersKey, entry);
        info.user_value = button_value;
        info.user_entries.assign(1, entry);
        info.user_entry_keys.assign(1, std::string(kNoModifiersKey));
        info.user_count = 1;
        pref_tree::put_top_pref(node);
        info.set(PREF_HAS_CONTENT);
    } else if (info.has(PREF_HAS_USER)) {
        pref_tree::del_top_pref(node);
    }
}

} // namespace corvane::prefstore::internal

// The application-set requests (16 to 21): which set is active, which set a connection edits, and the
// sets themselves.
#include "platform/base/packed.h"
#include "simdrivers/mouse/internal/request_errors.h"
#include "simdrivers/mouse/mouse_state.h"

#include <algorithm>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using base::Result;
using namespace internal;

namespace {

// A string with its terminating zero taking all of `bytes`: no zero before the last byte.
Result<std::string> whole_string(std::span<const uint8_t> bytes, const char* what) {
    // Example: "ab\0" gives "ab" and a lone "\0" gives an empty string, while "a\0b\0" fails
    // because its first zero is not its last byte.
    if (bytes.empty() || bytes.back() != 0)
        return bad_payload(std::string(what) + " without its terminating zero");
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    if (end != bytes.end() - 1)
        return bad_payload(std::string(what) + " with a zero byte inside");
    return std::string(bytes.begin(), end);
}

// An error passed in comes back unchanged; only a successful string is measured against the limit.
Result<std::string> bounded(Result<std::string> text, std::size_t limit, const char* what) {
    if (text.ok() && text->size() > limit)
        return bad_payload(std::string(what) + " of " + std::to_string(text->size()) + " bytes (at most " +
                           std::to_string(limit) + ")");
    return text;
}

// The reply is the label, a zero, the application name and a zero, so an empty pair becomes two
// zero bytes.
std::vector<uint8_t> name_reply(const AppSet& set) {
    std::vector<uint8_t> bytes(set.label.begin(), set.label.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), set.app_name.begin(), set.app_name.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace

// The payload is a 4-byte length counting the terminating zero, followed by the name: "Mail"
// arrives as length 5 and a 9-byte payload.
MouseState::Handled MouseState::switch_app(Session&, std::span<const uint8_t> payload) {
    if (payload.size() < 4)
        return bad_payload(payload_size_text(payload.size(), 4));
    ByteReader reader(payload);
    const uint32_t length = reader.get_u32();
    if (length == 0 || length > kMaxSwitchNameBytes + 1)
        return bad_payload("an application name of " + std::to_string(length) + " bytes");
    CORVANE_TRY(expect_payload_size(payload, 4 + static_cast<std::size_t>(length)));
    auto name = whole_string(payload.subspan(4), "an application name");
    if (!name.ok())
        return name.error();
    // A set whose application name is the frontmost application's becomes active; otherwise the default.
    active_set_ = 0;
    // Sets with serial 0 are skipped, and the loop has no break, so when several sets match, the
    // last one in the vector wins.
    for (const AppSet& set : sets_) {
        if (set.serial != 0 && set.app_name == *name)
            active_set_ = set.serial;
    }
    // The reply's result field carries the active set's index as set_index gives it, not a status
    // code.
    return Reply{static_cast<int16_t>(set_index(active_set_)), {}, ReplyEffect::None};
}

// The payload is "label\0name\0"; for "Work\0Mail\0" the label ends at index 4, split is 5, and
// the name is read from "Mail\0".
MouseState::Handled MouseState::current_edit_app(Session& session, std::span<const uint8_t> payload) {
    const auto label_end = std::find(payload.begin(), payload.end(), 0);
    if (label_end == payload.end())
        return bad_payload("a label without its terminating zero");
    const auto split = static_cast<std::size_t>(label_end - payload.begin()) + 1;
    auto label = bounded(std::string(payload.begin(), label_end), kMaxLabelBytes, "a label");
    if (!label.ok())
        return label.error();
    auto name = bounded(whole_string(payload.subspan(split), "an application name"), kMaxAppNameBytes,
                        "an application name");
    if (!name.ok())
        return name.error();
    // A label without a name, or a name without a label, is refused; only both empty or both
    // present pass.
    if (name->empty() != label->empty())
        return bad_payload("a label and an application name of which only one is empty");

    // Two empty strings, or the default set's own pair, select the default set.
    if (name->empty() || *name == kDefaultSetName) {
        session.edit_set = 0;
        return Reply{kResultDone, {}, ReplyEffect::None};
    }
    // An existing set for the name is only relabelled and selected; the limits below apply only
    // when a set must be created.
    for (AppSet& set : sets_) {
        if (set.app_name == *name) {
            set.label = *label;
            session.edit_set = set.serial;
            return Reply{kResultDone, {}, ReplyEffect::None};
        }
    }
    if (sets_.size() >= kMaxSets)
        return no_room("the driver holds at most " + std::to_string(kMaxSets) + " sets");
    CORVANE_TRY(check_room(label->size() + name->size()));
    AppSet set;
    // Sessions hold serials rather than indices, so erasing another set does not change which set
    // a session edits.
    set.serial = next_set_serial_++;
    set.label = *label;
    set.app_name = *name;
    session.edit_set = set.serial;
    sets_.push_back(std::move(set));
    return Reply{kResultDone, {}, ReplyEffect::None};
}

MouseState::Handled MouseState::get_app_name(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 2));
    ByteReader reader(payload);
    // The index is a position in sets_, not a serial; a negative index is a malformed payload and
    // one past the end is not found.
    const int16_t index = reader.get_i16();
    if (index < 0)
        return bad_payload("set " + std::to_string(index));
    if (static_cast<std::size_t>(index) >= sets_.size())
        return not_found("no set " + std::to_string(index));
    return Reply{kResultDone, name_reply(sets_[static_cast<std::size_t>(index)]), ReplyEffect::None};
}

MouseState::Handled MouseState::query_edit_app(Session& session, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_no_payload(payload));
    const AppSet* set = find_set(session.edit_set);
    // A session whose edit serial matches no set, including 0, is answered with the default set's
    // names.
    return Reply{kResultDone, name_reply(set != nullptr ? *set : default_set()), ReplyEffect::None};
}

MouseState::Handled MouseState::delete_app_name(Session&, std::span<const uint8_t> payload) {
    auto name =
        bounded(whole_string(payload, "an application name"), kMaxAppNameBytes, "an application name");
    if (!name.ok())
        return name.error();
    if (name->empty() || *name == kDefaultSetName)
        return not_permitted("the default set cannot be deleted");
    // The search starts after the first entry, so that entry can never be matched and erased here.
    auto found = std::find_if(sets_.begin() + 1, sets_.end(),
                              [&](const AppSet& set) { return set.app_name == *name; });
    if (found == sets_.end())
        return not_found("no set for \"" + *name + "\"");
    // The serial is copied before erase, because the iterator is invalid afterwards and the
    // cleanup below needs it.
    const uint64_t serial = found->serial;
    sets_.erase(found);
    // Whoever edited the set now edits the default set; a menu of it is gone with it.
    for (auto& [id, session] : sessions_) {
        if (session.edit_set == serial)
            session.edit_set = 0;
    }
    if (active_set_ == serial)
        active_set_ = 0;
    if (menu_ && menu_->set == serial)
        menu_.reset();
    for (auto& [button, actions] : latched_)
        std::erase_if(actions, [&](const LatchedAction& latched) { return latched.set == serial; });
    return Reply{kResultDone, {}, ReplyEffect::None};
}

MouseState::Handled MouseState::in_control_panel(Session& session, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 1));
    // Only 0 and 1 are accepted as flags.
    if (payload[0] > 1)
        return bad_payload("flag " + std::to_string(payload[0]));
    session.editing = payload[0] == 1;
    return Reply{kResultDone, {}, ReplyEffect::None};
}

} // namespace corvane::simdrivers::mouse

/*
 * Implements the simulated mouse driver's state. carry_out looks a request code up in a fixed
 * table of 34 handlers, applies that entry's access rule and turns the handler's result into a
 * Reply, recording each refusal on the caller's session. Handlers check their payload with the
 * shared helpers before changing anything: device descriptors, data items, the active-user claim,
 * application sets, background events and the pending pop-up menu. Changes that outside parties
 * must learn of go through post into a bounded message list that take_messages drains. A
 * background event stays queued until reply_delivered sees that its TakesEvent reply was
 * delivered, and check_room caps the total stored bytes at kMaxStoredBytes.
 */
#include "simdrivers/mouse/mouse_state.h"

#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "platform/base/packed.h"
#include "simdrivers/mouse/internal/request_errors.h"

#include <algorithm>
#include <limits>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;
using base::Status;
using namespace internal;

namespace {

// Offsets inside an 80-byte device descriptor.
constexpr std::size_t kDescriptorTextBytes = 10;
// Each of these four u32 fields must hold 0 or 1.
constexpr std::size_t kDescriptorFlagOffsets[] = {40, 44, 48, 60};

// First, each 10-byte text field, at offsets 0 and 10, must contain a zero byte somewhere within
// its 10 bytes; then each flag field is read as a u32 and must be 0 or 1. The first failure is
// returned.
std::optional<std::string> check_descriptor(std::span<const uint8_t> descriptor) {
    for (std::size_t offset : {std::size_t{0}, kDescriptorTextBytes}) {
        const auto text = descriptor.subspan(offset, kDescriptorTextBytes);
        if (std::find(text.begin(), text.end(), 0) == text.end())
            return std::string(offset == 0 ? "a product ID" : "a vendor ID") +
                   " without its terminating zero";
    }
    for (std::size_t offset : kDescriptorFlagOffsets) {
        ByteReader reader(descriptor.subspan(offset, 4));
        const uint32_t flag = reader.get_u32();
        if (flag > 1)
            return "a yes-or-no field at offset " + std::to_string(offset) + " holding " +
                   std::to_string(flag);
    }
    return std::nullopt;
}

} // namespace

// Global items start zero-filled from kGlobalItems, the global dataspace table spans the global ID
// range, and a RecordingPerformer stands in when the options supply no performer.
MouseState::MouseState(MouseOptions options)
    : options_(options), global_items_(zeroed_items(kGlobalItems)),
      global_dataspaces_(driverapi::kFirstGlobalDataspace, driverapi::kLastGlobalDataspace),
      performer_(options.performer ? options.performer : std::make_shared<RecordingPerformer>()) {
    // The active-user item is the active user itself, kept apart.
    global_items_.erase(kActiveUserItem);
    // The set with serial 0 is pushed first, so sets_ holds at least this set once construction
    // ends; the const active_set falls back to sets_.front().
    AppSet fallback;
    fallback.serial = 0;
    fallback.label = kDefaultSetName;
    fallback.app_name = kDefaultSetName;
    sets_.push_back(std::move(fallback));
}

// A request code is its index in this table, so InitializeDriver is 0 and SetAbsoluteMouse is 33,
// and reordering entries changes the codes. ActiveUser entries are checked by carry_out before the
// handler runs, Anyone entries are not checked, and the ByItem entry leaves the check to
// access_item, which decides per item.
const std::array<MouseState::RequestEntry, 34>& MouseState::requests() {
    static const std::array<RequestEntry, 34> table = {{
        {"InitializeDriver", &MouseState::initialize_driver, Access::ActiveUser},
        {"TDAccessData", &MouseState::access_data, Access::ActiveUser},
        {"TDAccessGlobalData", &MouseState::access_global_data, Access::ByItem},
        {"AllocateSpace", &MouseState::allocate_space, Access::ActiveUser},
        {"DeallocateSpace", &MouseState::deallocate_space, Access::ActiveUser},
        {"GetActionList", &MouseState::get_action_list, Access::ActiveUser},
        {"GetActionListSize", &MouseState::get_action_list_size, Access::ActiveUser},
        {"GetActionName", &MouseState::get_action_name, Access::ActiveUser},
        {"GetDataSize", &MouseState::get_data_size, Access::ActiveUser},
        {"GetMenuActionList", &MouseState::get_menu_action_list, Access::ActiveUser},
        {"GetMenuActionListSize", &MouseState::get_menu_action_list_size, Access::ActiveUser},
        {"GetMouseInfo", &MouseState::get_mouse_info, Access::Anyone},
        {"SetActionList", &MouseState::set_action_list, Access::ActiveUser},
        {"SetActionName", &MouseState::set_action_name, Access::ActiveUser},
        {"SetMenuActionList", &MouseState::set_menu_action_list, Access::ActiveUser},
        {"TDAccessAppData", &MouseState::access_app_data, Access::ActiveUser},
        {"TDDoSwitchApp", &MouseState::switch_app, Access::ActiveUser},
        {"CurrentEditApp", &MouseState::current_edit_app, Access::ActiveUser},
        {"GetAppName", &MouseState::get_app_name, Access::ActiveUser},
        {"QueryEditApp", &MouseState::query_edit_app, Access::ActiveUser},
        {"DeleteAppName", &MouseState::delete_app_name, Access::ActiveUser},
        {"InControlPanel", &MouseState::in_control_panel, Access::ActiveUser},
        {"GetCacheSize", &MouseState::get_cache_size, Access::ActiveUser},
        {"AccessCacheData", &MouseState::access_cache_data, Access::ActiveUser},
        {"GetSingleResponse", &MouseState::get_single_response, Access::ActiveUser},
        {"GetFullResponse", &MouseState::get_full_response, Access::ActiveUser},
        {"GetResponses", &MouseState::get_responses, Access::ActiveUser},
        {"SetResponses", &MouseState::set_responses, Access::ActiveUser},
        {"GetNextBackgroundEvent", &MouseState::get_next_background_event, Access::ActiveUser},
        {"ClearAllMenuLists", &MouseState::clear_all_menu_lists, Access::ActiveUser},
        {"CheckMenuSize", &MouseState::check_menu_size, Access::ActiveUser},
        {"GetMenuNames", &MouseState::get_menu_names, Access::ActiveUser},
        {"ExecuteMenuItems", &MouseState::execute_menu_items, Access::ActiveUser},
        {"SetAbsoluteMouse", &MouseState::set_absolute_mouse, Access::ActiveUser},
    }};
    return table;
}

// Sessions and requests.

uint64_t MouseState::open_session(uid_t uid) {
    // Skips any ID still held by an open session, so a new session never shares a live ID.
    while (sessions_.count(next_session_) != 0)
        ++next_session_;
    const uint64_t id = next_session_++;
    // operator[] creates the session record with its defaults before the uid is stored.
    sessions_[id].uid = uid;
    return id;
}

void MouseState::close_session(uint64_t session) {
    sessions_.erase(session);
}

// An unknown session ID is not refused: operator[] creates a record for it. The uid is refreshed
// from the caller on every request, and the request count rises even for codes that are refused.
Reply MouseState::carry_out(const Caller& caller, uint32_t request_code, std::span<const uint8_t> payload) {
    Session& session = sessions_[caller.session];
    session.uid = caller.uid;
    ++session.requests;
    // Codes 34 and above are refused with kResultUnknownRequest and are not counted in
    // request_counts_.
    if (request_code >= requests().size()) {
        ++session.refused;
        session.last_refusal = "request " + std::to_string(request_code) + ": not a request of this driver";
        return Reply{kResultUnknownRequest, {}, ReplyEffect::None};
    }
    ++request_counts_[request_code];
    const RequestEntry& entry = requests()[request_code];
    // When check_user refuses, the handler never runs and its refusal takes the handler's place.
    auto permitted = entry.access == Access::ActiveUser ? check_user(session, entry.name) : base::Status();
    Handled handled = permitted.ok() ? (this->*entry.handler)(session, payload) : Handled(permitted.error());
    if (handled.ok())
        return std::move(*handled);
    ++session.refused;
    // The reason reads, e.g., "request 33 (SetAbsoluteMouse): a payload of 3 bytes where 8
    // belong"; the reply carries the error code cast to int16 and no payload.
    session.last_refusal = "request " + std::to_string(request_code) + " (" + std::string(entry.name) +
                           "): " + handled.error().context();
    return Reply{static_cast<int16_t>(handled.error().code()), {}, ReplyEffect::None};
}

// may_use_settings decides; a refusal bumps refused_for_user_, records what was refused, and names
// the current active owner or "(none)".
Status MouseState::check_user(const Session& session, std::string_view what) {
    if (may_use_settings(session.uid))
        return {};
    ++refused_for_user_;
    last_refused_for_user_ = "uid " + std::to_string(session.uid) + ", " + std::string(what);
    return not_permitted("uid " + std::to_string(session.uid) + " is not the active user " +
                         (active_user_ ? std::to_string(active_user_->owner) : std::string("(none)")) +
                         " nor root");
}

// Pops the front event only for a TakesEvent reply, so it must be called once per delivered reply;
// a second call for the same reply would drop the next event too.
void MouseState::reply_delivered(const Reply& reply) {
    if (reply.effect == ReplyEffect::TakesEvent && !events_.empty())
        events_.pop_front();
}

// Sets.

AppSet* MouseState::find_set(uint64_t serial) {
    // Linear search by serial; the pointer points into sets_ and is invalidated by anything that
    // reallocates or reorders that vector.
    for (AppSet& set : sets_) {
        if (set.serial == serial)
            return &set;
    }
    return nullptr;
}

const AppSet* MouseState::find_set(uint64_t serial) const {
    for (const AppSet& set : sets_) {
        if (set.serial == serial)
            return &set;
    }
    return nullptr;
}

// An active serial that matches no set falls back to default_set().
AppSet& MouseState::active_set() {
    AppSet* set = find_set(active_set_);
    return set != nullptr ? *set : default_set();
}

// The const form falls back to sets_.front() instead.
const AppSet& MouseState::active_set() const {
    const AppSet* set = find_set(active_set_);
    return set != nullptr ? *set : sets_.front();
}

// An editing session works on its edit set, or on the default set when that set no longer exists;
// otherwise it works on the active set.
AppSet& MouseState::target_set(const Session& session) {
    if (!session.editing)
        return active_set();
    AppSet* set = find_set(session.edit_set);
    return set != nullptr ? *set : default_set();
}

// Returns 0 both for the first set and when no set has the serial, so callers cannot tell the two
// apart from the result.
std::size_t MouseState::set_index(uint64_t serial) const {
    for (std::size_t index = 0; index < sets_.size(); ++index) {
        if (sets_[index].serial == serial)
            return index;
    }
    return 0;
}

// Counts global dataspaces, every set and the payloads of queued events; global items and
// descriptors are not counted.
std::size_t MouseState::stored_bytes() const {
    std::size_t bytes = global_dataspaces_.stored_bytes();
    for (const AppSet& set : sets_)
        bytes += set.stored_bytes();
    for (const BackgroundEvent& event : events_)
        bytes += event.payload.size();
    return bytes;
}

// Comparing against the limit minus more_bytes keeps the sum from overflowing. With a limit of
// 1000 and 900 stored, 150 more is refused (900 > 850), while 100 more is accepted and reaches
// exactly 1000.
Status MouseState::check_room(std::size_t more_bytes) const {
    if (more_bytes > kMaxStoredBytes || stored_bytes() > kMaxStoredBytes - more_bytes)
        return no_room("the driver keeps at most " + std::to_string(kMaxStoredBytes) + " bytes");
    return {};
}

// Mice, descriptors and the mouse information.

Status MouseState::attach_mouse(uint32_t unique_id, uint32_t capabilities) {
    // Refuses once kMaxMice are attached or when the unique id is already present; each success
    // posts kCodeMiceChanged.
    if (mice_.size() >= kMaxMice)
        return Error(base::kParamErr, "the driver has " + std::to_string(kMaxMice) + " mice already");
    for (const MouseRecord& mouse : mice_) {
        if (mouse.unique_id == unique_id)
            return Error(base::kParamErr,
                         "a mouse with unique id " + std::to_string(unique_id) + " is attached already");
    }
    mice_.push_back(MouseRecord{unique_id, capabilities});
    post(kCodeMiceChanged, 0);
    return {};
}

Status MouseState::detach_mouse(uint32_t unique_id) {
    auto found = std::find_if(mice_.begin(), mice_.end(),
                              [&](const MouseRecord& mouse) { return mouse.unique_id == unique_id; });
    if (found == mice_.end())
        return Error(base::kParamErr,
                     "no mouse with unique id " + std::to_string(unique_id) + " is attached");
    mice_.erase(found);
    post(kCodeMiceChanged, 0);
    return {};
}

// The i16 count is checked before the expected length is computed, so a negative or oversized
// count cannot produce a huge length. The table is replaced only after every descriptor passes, so
// one bad descriptor leaves the previous table in place; the reply's result is the count.
MouseState::Handled MouseState::initialize_driver(Session&, std::span<const uint8_t> payload) {
    if (payload.size() < 2)
        return bad_payload(payload_size_text(payload.size(), 2));
    ByteReader reader(payload);
    const int16_t count = reader.get_i16();
    if (count < 0 || static_cast<std::size_t>(count) > kMaxDescriptors)
        return bad_payload("a table of " + std::to_string(count) + " descriptors");
    // E.g. a count of 2 needs exactly 2 + 2 * kDeviceDescriptorBytes payload bytes.
    const std::size_t expected = 2 + static_cast<std::size_t>(count) * driverapi::kDeviceDescriptorBytes;
    CORVANE_TRY(expect_payload_size(payload, expected));
    std::vector<std::array<uint8_t, 80>> table(static_cast<std::size_t>(count));
    for (std::size_t index = 0; index < table.size(); ++index) {
        reader.get_bytes(table[index]);
        if (auto problem = check_descriptor(table[index]))
            return bad_payload("descriptor " + std::to_string(index + 1) + ": " + *problem);
    }
    descriptors_ = std::move(table);
    // Rises on every successful call, even when the new table equals the old one.
    ++descriptor_generation_;
    return Reply{count, {}, ReplyEffect::None};
}

MouseState::Handled MouseState::get_mouse_info(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_no_payload(payload));
    driverapi::mouse_version_info info;
    info.size = driverapi::mouse_version_info::kSize;
    info.version = version_;
    info.stage = stage_;
    // Mice appear in attach order, because detach_mouse erases from the middle of mice_ and
    // attach_mouse appends.
    info.num_mice = static_cast<int8_t>(mice_.size());
    for (std::size_t index = 0; index < mice_.size(); ++index) {
        // The driver's own field: the mouse's place in the list, counted from 1.
        info.mice[index].driver_reserved_0 = static_cast<uint16_t>(index + 1);
        info.mice[index].capabilities = mice_[index].capabilities;
        info.mice[index].unique_id = mice_[index].unique_id;
    }
    ByteWriter writer;
    info.write_to(writer);
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

// Data items and the active user.

MouseState::Handled MouseState::access_global_data(Session& session, std::span<const uint8_t> payload) {
    return access_item(ItemScope::Global, session, payload);
}

MouseState::Handled MouseState::access_app_data(Session& session, std::span<const uint8_t> payload) {
    return access_item(ItemScope::AppSet, session, payload);
}

// Checks run in a fixed order: header size, reserved byte, index at most 255, direction, known
// item, exact declared length, the user check (skipped only for writes of item 98), then the exact
// payload size for the direction. Item 98 was erased from global_items_, but kGlobalItems still
// gives its length of 8.
MouseState::Handled MouseState::access_item(ItemScope scope, Session& session,
                                            std::span<const uint8_t> payload) {
    const bool global = scope == ItemScope::Global;
    const std::span<const ItemSpec> table = global ? std::span<const ItemSpec>(kGlobalItems) : kAppItems;
    auto& items = global ? global_items_ : target_set(session).items;
    if (payload.size() < driverapi::ItemHeader::kSize)
        return bad_payload(payload_size_text(payload.size(), driverapi::ItemHeader::kSize));
    ByteReader reader(payload);
    const auto header = driverapi::ItemHeader::read_from(reader);
    if (header.reserved != 0)
        return bad_payload("the item header's reserved byte is " + std::to_string(header.reserved));
    // The index is refused above 255 before it is narrowed to a byte below.
    if (header.index > 0xFF)
        return bad_payload("item index " + std::to_string(header.index));
    const auto direction = static_cast<driverapi::ItemDirection>(header.direction);
    if (direction != driverapi::ItemDirection::Read && direction != driverapi::ItemDirection::Write)
        return bad_payload("direction " + std::to_string(header.direction));
    const auto length = item_length(table, header.index);
    if (!length)
        return not_found("no item " + std::to_string(header.index));
    if (header.length != *length)
        return bad_payload("item " + std::to_string(header.index) + " is " + std::to_string(*length) +
                           " bytes long, not " + std::to_string(header.length));
    const auto index = static_cast<uint8_t>(header.index);
    // The active-user item is how a user comes to use the driver; its rules are the claim's own.
    if (!(global && index == kActiveUserItem && direction == driverapi::ItemDirection::Write))
        CORVANE_TRY(check_user(session, global ? "TDAccessGlobalData" : "TDAccessAppData"));

    // A read carries the header alone and returns a copy of the stored item.
    if (direction == driverapi::ItemDirection::Read) {
        CORVANE_TRY(expect_payload_size(payload, driverapi::ItemHeader::kSize));
        // Item 98 has no entry in global_items_, so without this refusal items.at would throw.
        if (global && index == kActiveUserItem)
            return not_permitted("item 98 is written only");
        return Reply{kResultDone, items.at(index), ReplyEffect::None};
    }
    // A write carries the header plus exactly the item's length, e.g. item 9 needs the header + 4
    // bytes.
    CORVANE_TRY(expect_payload_size(payload, driverapi::ItemHeader::kSize + *length));
    const auto bytes = payload.subspan(driverapi::ItemHeader::kSize);
    if (global && index == kActiveUserItem)
        return claim_active_user(session, bytes);
    // Only the leading i16 entry count of the low-battery table is checked, to lie between 0 and
    // kMaxLowBatteryEntries; the other bytes are stored as given.
    if (global && index == kLowBatteryItem) {
        ByteReader table_reader(bytes);
        const int16_t count = table_reader.get_i16();
        if (count < 0 || static_cast<std::size_t>(count) > kMaxLowBatteryEntries)
            return bad_payload("a low-battery table of " + std::to_string(count) + " entries");
    }
    // Replaces the item wholesale; per-index write counts are kept for global items only.
    items[index].assign(bytes.begin(), bytes.end());
    if (global)
        ++global_writes_[index];
    return Reply{kResultDone, {}, ReplyEffect::None};
}

// Reads an 8-byte record: i32 uid, u16 action, u16 reserved. It checks the reserved bytes, then
// the action, then that the uid is not negative.
MouseState::Handled MouseState::claim_active_user(const Session& session, std::span<const uint8_t> record) {
    ByteReader reader(record);
    const int32_t uid = reader.get_i32();
    const uint16_t action_field = reader.get_u16();
    const uint16_t reserved = reader.get_u16();
    if (reserved != 0)
        return bad_payload("the active-user record's reserved bytes are not 0");
    const auto action = static_cast<driverapi::ActiveUserAction>(action_field);
    if (action != driverapi::ActiveUserAction::Release && action != driverapi::ActiveUserAction::Claim)
        return bad_payload("active-user action " + std::to_string(action_field));
    if (uid < 0)
        return bad_payload("user id " + std::to_string(uid));
    const auto claimed = static_cast<uid_t>(uid);
    // The no-session fallback stands for the claimant's own uid.
    const bool fallback = claimed == 1 && options_.fallback_user == FallbackUser::Accepted &&
                          session.uid != 0 && session.uid != 1;
    // E.g. session uid 501 writing uid 1 with the fallback accepted gets owner 501, while the
    // claimed uid stays 1.
    const uid_t owner = fallback ? session.uid : claimed;
    // Root (uid 0) may claim or release for any owner; anyone else only for themselves, e.g.
    // session 501 naming 502 is refused.
    if (session.uid != 0 && session.uid != owner) {
        ++claims_refused_;
        return not_permitted("uid " + std::to_string(session.uid) + " may not " +
                             (action == driverapi::ActiveUserAction::Claim ? "claim" : "release") +
                             " the driver for uid " + std::to_string(uid));
    }
    if (action == driverapi::ActiveUserAction::Claim) {
        // A seat refusal counts both as a refused claim and as a seat refusal.
        if (options_.seat) {
            if (auto seated = options_.seat->holds_active_session(owner); !seated.ok()) {
                ++claims_refused_;
                ++claims_refused_for_seat_;
                return not_permitted("a claim for uid " + std::to_string(uid) + ": " +
                                     seated.error().context());
            }
        }
        ++claims_accepted_;
        // A change of owner drops queued events of every other owner, including events queued
        // while no user was active, since their owner is empty and never equals `owner`.
        if (!active_user_ || active_user_->owner != owner)
            drop_events_of_others(owner);
        active_user_ = ActiveUser{claimed, owner};
        post(kCodeUserIdentity, claimed);
    } else {
        ++releases_;
        // A release clears the active user only when the claimed uid matches and the caller is
        // root or the same owner; otherwise only the release count changes, and the reply is still
        // kResultDone.
        if (active_user_ && active_user_->uid == claimed &&
            (session.uid == 0 || active_user_->owner == owner))
            active_user_.reset();
    }
    return Reply{kResultDone, {}, ReplyEffect::None};
}

void MouseState::drop_events_of_others(uid_t owner) {
    const std::size_t before = events_.size();
    std::erase_if(events_, [owner](const BackgroundEvent& event) { return event.owner != owner; });
    events_dropped_for_user_ += before - events_.size();
}

// Returns a copy; item 98 yields nullopt, because it is never stored here.
std::optional<std::vector<uint8_t>> MouseState::global_item(uint8_t index) const {
    auto found = global_items_.find(index);
    if (found == global_items_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<uint8_t>> MouseState::active_set_item(uint8_t index) const {
    const AppSet& set = active_set();
    auto found = set.items.find(index);
    if (found == set.items.end())
        return std::nullopt;
    return found->second;
}

// Lays out an i16 count and 2 zero bytes, then 12 bytes per entry (u16 id, 2 zero bytes, i32 time,
// u16 flags, 2 zero bytes), and pads with zeros to the item's stored length. E.g. 3 entries fill
// 40 bytes plus 48 zeros to reach 88. No message is posted and no write is counted.
Status MouseState::set_low_battery_table(std::span<const LowBatteryEntry> entries) {
    if (entries.size() > kMaxLowBatteryEntries)
        return Error(base::kParamErr, "the low-battery table holds at most " +
                                          std::to_string(kMaxLowBatteryEntries) + " entries");
    ByteWriter writer;
    writer.put_i16(static_cast<int16_t>(entries.size())).put_zeros(2);
    for (const LowBatteryEntry& entry : entries)
        writer.put_u16(entry.device_id).put_zeros(2).put_i32(entry.time).put_u16(entry.flags).put_zeros(2);
    writer.put_zeros(global_items_.at(kLowBatteryItem).size() - writer.size());
    global_items_[kLowBatteryItem] = std::move(writer).take();
    return {};
}

void MouseState::ask_agents_to_claim() {
    post(kCodeClaimAgain, 0);
}

// Background events and messages.

bool MouseState::push_event(int16_t type, std::vector<uint8_t> payload) {
    if (events_.size() >= kMaxEvents) {
        ++events_dropped_;
        return false;
    }
    events_.push_back(BackgroundEvent{
        type, std::move(payload), active_user_ ? std::optional<uid_t>(active_user_->owner) : std::nullopt});
    return true;
}

// Checks run in order: type at least 1, payload size, total room, queue capacity. Every failure is
// reported as kParamErr, and only success posts kCodeEventsQueued.
Status MouseState::queue_event(int16_t type, std::vector<uint8_t> payload) {
    if (type < 1)
        return Error(base::kParamErr, "event types are 1 to 32767");
    if (payload.size() > kMaxEventPayload)
        return Error(base::kParamErr,
                     "an event payload holds at most " + std::to_string(kMaxEventPayload) + " bytes");
    if (auto room = check_room(payload.size()); !room.ok())
        return Error(base::kParamErr, room.error().context());
    if (!push_event(type, std::move(payload)))
        return Error(base::kParamErr, "the event queue is full (" + std::to_string(kMaxEvents) + " events)");
    post(kCodeEventsQueued, 0);
    return {};
}

// The message code is kMessageBase + code; once kMaxMessages are pending, further posts are
// dropped for good and counted.
void MouseState::post(uint32_t code, uint64_t argument) {
    if (messages_.size() >= kMaxMessages) {
        ++messages_dropped_;
        return;
    }
    messages_.push_back(Message{kMessageBase + code, argument});
}

// The swap leaves messages_ empty and hands over every pending message in posting order.
std::vector<Message> MouseState::take_messages() {
    std::vector<Message> taken;
    taken.swap(messages_);
    return taken;
}

// queue_event admits only types from 1 upward, so a result of 0 with no payload means that no
// event is queued.
MouseState::Handled MouseState::get_next_background_event(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_no_payload(payload));
    if (events_.empty())
        return Reply{0, {}, ReplyEffect::None};
    // The event leaves the queue only once its reply reached the client (reply_delivered).
    return Reply{events_.front().type, events_.front().payload, ReplyEffect::TakesEvent};
}

// The pop-up menu.

MouseState::Handled MouseState::clear_all_menu_lists(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_no_payload(payload));
    menu_.reset();
    return Reply{kResultDone, {}, ReplyEffect::None};
}

// The reply holds two u16 fields: the number of pending names, then the button id.
MouseState::Handled MouseState::check_menu_size(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_no_payload(payload));
    if (!menu_)
        return not_found("no pop-up menu is pending");
    ByteWriter writer;
    writer.put_u16(static_cast<uint16_t>(menu_->names.size())).put_u16(menu_->button_id);
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

// The maximum caps how many names are returned, e.g. 5 pending names with a maximum of 3 give the
// first 3 and a result of 3; a maximum of 0 returns only the trailing button id and modifiers,
// each as a u32.
MouseState::Handled MouseState::get_menu_names(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 2));
    ByteReader reader(payload);
    const int16_t maximum = reader.get_i16();
    if (maximum < 0)
        return bad_payload("a maximum of " + std::to_string(maximum) + " names");
    if (!menu_)
        return not_found("no pop-up menu is pending");
    const std::size_t count = std::min(menu_->names.size(), static_cast<std::size_t>(maximum));
    ByteWriter writer;
    for (std::size_t index = 0; index < count; ++index)
        writer.put_bytes(menu_->names[index]);
    writer.put_u32(menu_->button_id).put_u32(menu_->mods);
    return Reply{static_cast<int16_t>(count), std::move(writer).take(), ReplyEffect::None};
}

// The payload size is checked before the menu is looked up, and items are numbered from 1, so a
// menu of 4 accepts items 1 to 4.
MouseState::Handled MouseState::execute_menu_items(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 2));
    ByteReader reader(payload);
    const int16_t item = reader.get_i16();
    if (!menu_)
        return not_found("no pop-up menu is pending");
    if (item < 1 || item > menu_->items)
        return bad_payload("item " + std::to_string(item) + " of a menu of " + std::to_string(menu_->items));
    perform_menu_item(item);
    return Reply{kResultDone, {}, ReplyEffect::None};
}

// Both coordinates must fit in int16 (-32768 to 32767) and are checked before either is stored, so
// a bad y leaves x unchanged too.
MouseState::Handled MouseState::set_absolute_mouse(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 8));
    ByteReader reader(payload);
    const int32_t x = reader.get_i32();
    const int32_t y = reader.get_i32();
    for (int32_t value : {x, y}) {
        if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
            return bad_payload("a position of " + std::to_string(value) + ", beyond 16 bits");
    }
    pointer_x_ = x;
    pointer_y_ = y;
    return Reply{kResultDone, {}, ReplyEffect::None};
}

} // namespace corvane::simdrivers::mouse

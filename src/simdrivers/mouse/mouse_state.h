// The simulated mouse driver's state and its answers to the numbered requests 0 to 33, as a pure model: no
// sockets, no files, no clock. The hosted driver (simdrivers/mouse_driver.h) hands it every validated
// request block together with the connection that sent it; corvane-simctl reaches the control side.
//
// What it holds: the mice and the version the mouse information reports, the device descriptors,
// application sets (set 0, "Default", always first and never deleted) with their responses, local
// dataspaces, data items and cache data, the global data items and dataspaces, the background-event queue,
// the pending pop-up menu, the active user, and one session per connection (whether a settings editor is
// at work on it, and which set it edits). README.md beside this header gives the choices in full.
//
// Every request checks its whole payload before it changes anything: a payload that is refused gets a
// negative result (driver_codes.h) and changes nothing; the reason is kept in the connection's session for
// the dump. Nothing a client sends can make the state grow past the limits of driver_codes.h.
//
// Messages the driver posts (kMessageBase + code) wait in an outbox until the host takes them, so the
// model never calls out while a request is being carried out; `has_messages` says when to take them.
// The control side's errors are kParamErr with a reason, and change nothing either. Single-threaded.
#pragma once

#include "platform/base/result.h"
#include "simdrivers/mouse/action_performer.h"
#include "simdrivers/mouse/driver_codes.h"
#include "simdrivers/mouse/internal/stored_state.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers::mouse {

// Who sent a request: the session of its connection and the peer's uid (SO_PEERCRED).
struct Caller {
    uint64_t session = 0;
    uid_t uid = 0;
};

// What a reply does once the client has it.
enum class ReplyEffect { None, TakesEvent };

struct Reply {
    int16_t result = 0;
    std::vector<uint8_t> payload;
    ReplyEffect effect = ReplyEffect::None;
};

struct Message {
    uint32_t type = 0;
    uint64_t argument = 0;
    friend bool operator==(const Message&, const Message&) = default;
};

struct BackgroundEvent {
    int16_t type = 0;
    std::vector<uint8_t> payload;
    // The uid that was allowed to use the driver when the event was queued; none when nobody was.
    std::optional<uid_t> owner;
    friend bool operator==(const BackgroundEvent&, const BackgroundEvent&) = default;
};

struct MouseRecord {
    uint32_t unique_id = 0;
    uint32_t capabilities = 0;
};

struct LowBatteryEntry {
    uint16_t device_id = 0;
    int32_t time = 0;
    uint16_t flags = 0;
};

// Whether a claim of the active user for uid 1 (the agents' no-session fallback) is accepted from any
// peer, as that peer's own claim: the seat is asked about the peer's uid, and the peer's uid is the one
// allowed to use the driver while uid 1 is announced. Only an explicit daemon option turns it on.
enum class FallbackUser { Refused, Accepted };

// Who owns the active session on the driver's seat, as the host decides it (logind, a state file, or
// anybody for tests). The driver asks it on every claim; it never learns the answer from the claimant.
class Seat {
public:
    virtual ~Seat() = default;
    // Succeeds when `uid` owns the seat's active session; otherwise the reason, for the dump.
    [[nodiscard]] virtual base::Status holds_active_session(uid_t uid) const = 0;
    // One line for the dump: where the answer comes from.
    [[nodiscard]] virtual std::string describe() const = 0;
};

struct MouseOptions {
    FallbackUser fallback_user = FallbackUser::Refused;
    // Null: the model on its own, where every user counts as holding the seat.
    std::shared_ptr<const Seat> seat;
    // Who carries out the driver-level actions; null: a recording performer of the driver's own.
    std::shared_ptr<ActionPerformer> performer;
};

// Which part of a press: the whole of it (a press and its release at once, as corvane-simctl presses), or
// the button going down or coming up (a real button). The actions with act_seq 1 belong to the press,
// those with act_seq 2 to the release.
enum class PressPhase { Whole, Down, Up };

class MouseState {
public:
    explicit MouseState(MouseOptions options = {});

    // Sessions: one per connection, opened when it opens and closed when it goes.
    uint64_t open_session(uid_t uid);
    void close_session(uint64_t session);

    // Carries out one request. A caller whose session is unknown gets a fresh one.
    Reply carry_out(const Caller& caller, uint32_t request_code, std::span<const uint8_t> payload);
    // The reply reached the client (it fitted the reply area): an event it carried leaves the queue.
    void reply_delivered(const Reply& reply);

    // The control side.
    base::Status attach_mouse(uint32_t unique_id, uint32_t capabilities);
    base::Status detach_mouse(uint32_t unique_id);
    void set_version(uint16_t version) { version_ = version; }
    void set_stage(uint8_t stage) { stage_ = stage; }
    // Performs the button's own response in the active set (or the default set when the active set has
    // none) and returns what was done, one line per action.
    // With PressPhase::Up, the release performs the up actions of the response its press found (even
    // when the active set changed in between); a release without a press does nothing.
    base::Result<std::vector<std::string>> press(uint8_t button_id, uint8_t mods,
                                                 PressPhase phase = PressPhase::Whole);
    // Performs item `item` of the pending pop-up menu.
    base::Result<std::vector<std::string>> choose_menu_item(int16_t item);
    base::Status queue_event(int16_t type, std::vector<uint8_t> payload);
    base::Status set_low_battery_table(std::span<const LowBatteryEntry> entries);
    void ask_agents_to_claim();

    [[nodiscard]] bool has_messages() const { return !messages_.empty(); }
    std::vector<Message> take_messages();

    // The user announced with code 14, and the uid allowed to change the driver and read its settings
    // on that user's behalf (the same but for the uid-1 fallback). Root may always.
    [[nodiscard]] std::optional<uid_t> active_user() const {
        return active_user_ ? std::optional<uid_t>(active_user_->uid) : std::nullopt;
    }
    [[nodiscard]] bool may_use_settings(uid_t uid) const {
        return uid == 0 || (active_user_ && active_user_->owner == uid);
    }
    [[nodiscard]] const std::deque<BackgroundEvent>& events() const { return events_; }
    [[nodiscard]] std::size_t set_count() const { return sets_.size(); }
    [[nodiscard]] std::optional<std::vector<uint8_t>> global_item(uint8_t index) const;
    // The device descriptors the agent sent with InitializeDriver (80 bytes each), and how often the
    // table was replaced.
    [[nodiscard]] const std::vector<std::array<uint8_t, 80>>& descriptors() const { return descriptors_; }
    [[nodiscard]] uint64_t descriptor_generation() const { return descriptor_generation_; }
    // An application-set item of the active set (the scrolling settings, item 72, among them).
    [[nodiscard]] std::optional<std::vector<uint8_t>> active_set_item(uint8_t index) const;
    // The response a press of the button with these modifiers would perform (the active set's, else
    // the default set's), or null.
    [[nodiscard]] const std::vector<driverapi::act_item>* response_actions(uint8_t button_id,
                                                                           uint8_t mods) const;

    // The whole state as readable lines, and one session's.
    void describe(std::vector<std::string>& lines) const;
    void describe_session(uint64_t session, std::vector<std::string>& lines) const;

private:
    using AppSet = internal::AppSet;
    using ResponseKey = internal::ResponseKey;
    using StoredResponse = internal::StoredResponse;
    using Handled = base::Result<Reply>;

    struct Session {
        uid_t uid = 0;
        bool editing = false;
        uint64_t edit_set = 0; // a set's serial
        uint64_t requests = 0;
        uint64_t refused = 0;
        std::string last_refusal;
    };

    struct PendingMenu {
        uint64_t set = 0; // serial
        uint8_t button_id = 0;
        uint8_t mods = 0;
        uint16_t items = 0;
        // Item names 1 to `items`, then the menu's own label: 32 bytes each.
        std::vector<std::array<uint8_t, 32>> names;
    };

    struct LatchedAction {
        uint64_t set = 0;
        ResponseKey key;
        driverapi::act_item action;
    };

    using Handler = Handled (MouseState::*)(Session&, std::span<const uint8_t>);
    // Who may send a request: anybody (the mouse information), only the active user or root, or as its
    // handler decides (global items: the active-user item has rules of its own).
    enum class Access { Anyone, ActiveUser, ByItem };
    struct RequestEntry {
        std::string_view name;
        Handler handler;
        Access access;
    };
    static const std::array<RequestEntry, 34>& requests();

    // Requests, by family.
    Handled initialize_driver(Session&, std::span<const uint8_t>);
    Handled get_mouse_info(Session&, std::span<const uint8_t>);
    Handled access_data(Session&, std::span<const uint8_t>);
    Handled allocate_space(Session&, std::span<const uint8_t>);
    Handled deallocate_space(Session&, std::span<const uint8_t>);
    Handled get_data_size(Session&, std::span<const uint8_t>);
    Handled access_global_data(Session&, std::span<const uint8_t>);
    Handled access_app_data(Session&, std::span<const uint8_t>);
    Handled get_cache_size(Session&, std::span<const uint8_t>);
    Handled access_cache_data(Session&, std::span<const uint8_t>);
    Handled get_action_list(Session&, std::span<const uint8_t>);
    Handled get_menu_action_list(Session&, std::span<const uint8_t>);
    Handled get_action_list_size(Session&, std::span<const uint8_t>);
    Handled get_menu_action_list_size(Session&, std::span<const uint8_t>);
    Handled get_action_name(Session&, std::span<const uint8_t>);
    Handled set_action_list(Session&, std::span<const uint8_t>);
    Handled set_menu_action_list(Session&, std::span<const uint8_t>);
    Handled set_action_name(Session&, std::span<const uint8_t>);
    Handled get_single_response(Session&, std::span<const uint8_t>);
    Handled get_full_response(Session&, std::span<const uint8_t>);
    Handled get_responses(Session&, std::span<const uint8_t>);
    Handled set_responses(Session&, std::span<const uint8_t>);
    Handled switch_app(Session&, std::span<const uint8_t>);
    Handled current_edit_app(Session&, std::span<const uint8_t>);
    Handled get_app_name(Session&, std::span<const uint8_t>);
    Handled query_edit_app(Session&, std::span<const uint8_t>);
    Handled delete_app_name(Session&, std::span<const uint8_t>);
    Handled in_control_panel(Session&, std::span<const uint8_t>);
    Handled get_next_background_event(Session&, std::span<const uint8_t>);
    Handled clear_all_menu_lists(Session&, std::span<const uint8_t>);
    Handled check_menu_size(Session&, std::span<const uint8_t>);
    Handled get_menu_names(Session&, std::span<const uint8_t>);
    Handled execute_menu_items(Session&, std::span<const uint8_t>);
    Handled set_absolute_mouse(Session&, std::span<const uint8_t>);

    // Shared steps of the requests.
    Handled read_action_list(Session&, std::span<const uint8_t>, bool with_menu_index, bool size_only);
    Handled write_action_list(Session&, std::span<const uint8_t>, bool with_menu_index);
    enum class ItemScope { Global, AppSet };
    Handled access_item(ItemScope scope, Session&, std::span<const uint8_t>);
    Handled claim_active_user(const Session&, std::span<const uint8_t> record);
    base::Result<internal::DataspaceTable*> dataspace_table(Session&, int16_t ds_index);
    base::Status check_room(std::size_t more_bytes) const;
    base::Status check_user(const Session& session, std::string_view what);
    // A new user may use the driver: what others queued is not theirs to see.
    void drop_events_of_others(uid_t owner);

    // Sets.
    AppSet& default_set() { return sets_.front(); }
    AppSet* find_set(uint64_t serial);
    const AppSet* find_set(uint64_t serial) const;
    AppSet& target_set(const Session& session);
    AppSet& active_set();
    const AppSet& active_set() const;
    std::size_t set_index(uint64_t serial) const;
    std::size_t stored_bytes() const;

    // Performing responses.
    // Whether an event was queued.
    // Only the actions with `only_seq` when it is set (a press or a release of a real button).
    bool perform(const AppSet& set, const ResponseKey& key, const StoredResponse& response,
                 std::vector<std::string>& lines, std::optional<uint8_t> only_seq);
    void perform_action(const AppSet& set, const ResponseKey& key, const driverapi::act_item& action,
                        std::vector<std::string>& lines, bool& queued);
    // The response a press finds: the active set's, else the default set's.
    std::pair<const AppSet*, const StoredResponse*> find_pressed(const ResponseKey& key) const;
    bool push_event(int16_t type, std::vector<uint8_t> payload);
    void open_menu(const AppSet& set, const ResponseKey& key, uint16_t items);
    // `item` must be one of the pending menu's.
    std::vector<std::string> perform_menu_item(int16_t item);
    void set_menu_request_bit();
    // A menu is on screen (item 37) or asked for and not yet answered (item 73).
    [[nodiscard]] bool menu_busy() const;
    void post(uint32_t code, uint64_t argument);
    void note_performed(const std::vector<std::string>& lines);

    MouseOptions options_;
    uint16_t version_ = kDefaultVersion;
    uint8_t stage_ = kDefaultStage;
    std::vector<MouseRecord> mice_;
    std::vector<std::array<uint8_t, 80>> descriptors_;
    uint64_t descriptor_generation_ = 0;
    std::vector<AppSet> sets_;
    uint64_t next_set_serial_ = 1;
    uint64_t active_set_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> global_items_;
    internal::DataspaceTable global_dataspaces_;
    std::deque<BackgroundEvent> events_;
    uint64_t events_dropped_ = 0;
    std::optional<PendingMenu> menu_;
    std::map<uint8_t, std::vector<LatchedAction>> latched_;
    // Buttons that are down, with what their release performs: the response their press found, as it
    // was then (a release ends what its press began, whatever changed in between), or nothing when the
    // press performed the latched half of an earlier one.
    struct HeldButton {
        uint64_t set = 0; // serial
        ResponseKey key;
        std::optional<StoredResponse> response;
    };
    std::map<uint8_t, HeldButton> held_;
    std::shared_ptr<ActionPerformer> performer_;
    struct ActiveUser {
        uid_t uid = 0;   // announced
        uid_t owner = 0; // allowed to use the driver
    };
    std::optional<ActiveUser> active_user_;
    uint64_t claims_accepted_ = 0;
    uint64_t claims_refused_for_seat_ = 0;
    uint64_t refused_for_user_ = 0;
    std::string last_refused_for_user_;
    uint64_t events_dropped_for_user_ = 0;
    uint64_t claims_refused_ = 0;
    uint64_t releases_ = 0;
    int32_t pointer_x_ = 0;
    int32_t pointer_y_ = 0;
    std::vector<Message> messages_;
    uint64_t messages_dropped_ = 0;
    std::map<uint64_t, Session> sessions_;
    uint64_t next_session_ = 1;
    std::array<uint64_t, 34> request_counts_ = {};
    // How often each global item was written (shown with the request counts).
    std::map<uint8_t, uint64_t> global_writes_;
    std::deque<std::string> performed_;
};

} // namespace corvane::simdrivers::mouse

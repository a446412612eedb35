// The driver's state as readable text, for corvane-simctl dump.
#include "driverapi/response_dump.h"
#include "driverapi/transfer_block.h"
#include "platform/base/packed.h"
#include "simdrivers/mouse/mouse_state.h"

#include <algorithm>
#include <cstdio>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using namespace internal;

namespace {

// Formats the value as lowercase hex with a 0x prefix and no zero padding. The longest result,
// "0xffffffff", is 10 characters plus the NUL, so 16 bytes always hold it.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Takes the bytes of the 32-byte name up to the first NUL and wraps them in double quotes. It is
// used for the pop-up menu's names.
std::string quoted_label(const std::array<uint8_t, 32>& name) {
    return "\"" + driverapi::text_before_nul(name) + "\"";
}

// An item or dataspace: its length, then its bytes, or "all zero".
void add_bytes(std::vector<std::string>& lines, const std::string& title, std::span<const uint8_t> bytes) {
    // Example: title "global item 3" with 4 bytes gives the head "global item 3 (4 bytes):".
    const std::string head = title + " (" + std::to_string(bytes.size()) + " bytes):";
    // all_of is true on an empty range, so an empty span also lands here and prints the head
    // alone. " all zero" is added only when there is at least one byte.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; })) {
        lines.push_back(head + (bytes.empty() ? "" : " all zero"));
        return;
    }
    // A single hex row goes on the head's own line. Several rows each get a line of their own,
    // indented by four spaces.
    const auto rows = hex_lines(bytes);
    if (rows.size() == 1) {
        lines.push_back(head + " " + rows.front());
        return;
    }
    lines.push_back(head);
    for (const std::string& row : rows)
        lines.push_back("    " + row);
}

// Reads a fixed layout from the front of the descriptor: 10-byte product, 10-byte vendor, 4
// skipped, i16 type, i16 kind, u32 unique id, 4 skipped, i32 buttons, u32 wheel. That is 44 of the
// 80 bytes, and the rest is not shown. The caller numbers descriptors from 1.
std::string descriptor_text(std::size_t number, const std::array<uint8_t, 80>& descriptor) {
    ByteReader reader(descriptor);
    const std::string product = reader.get_padded(10);
    const std::string vendor = reader.get_padded(10);
    // Bytes 20 to 23 here, and 32 to 35 further on, are passed over and never appear in the dump.
    reader.skip(4);
    const int16_t type = reader.get_i16();
    const int16_t kind = reader.get_i16();
    const uint32_t unique_id = reader.get_u32();
    reader.skip(4);
    const int32_t buttons = reader.get_i32();
    const uint32_t wheel = reader.get_u32();
    return "descriptor " + std::to_string(number) + ": unique id " + hex32(unique_id) + ", product \"" +
           product + "\", vendor \"" + vendor + "\", type " + std::to_string(type) + ", kind " +
           std::to_string(kind) + ", buttons " + std::to_string(buttons) + ", wheel " + std::to_string(wheel);
}

// The response's block through the response dump, one line per printed line.
void add_response(std::vector<std::string>& lines, const ResponseKey& key, const StoredResponse& response) {
    // Builds the block from the stored response alone. Unlike encode in the responses code, it
    // adds no copies of global or set-local dataspaces, so the dump shows only what the response
    // itself carries.
    driverapi::response_block block;
    block.header.button_id = key.button_id;
    block.header.mods = key.mods;
    block.header.menu_index = key.menu_index;
    block.header.action_list_info = response.info;
    block.actions = response.actions;
    block.dataspaces = response.dataspaces;
    auto bytes = driverapi::encode_response_block(block);
    // When encoding fails, the error's context replaces the decoded block on a single line.
    if (!bytes.ok()) {
        lines.push_back("  response: " + bytes.error().context());
        return;
    }
    uint32_t contents_length = 0;
    // The response dump is given only the validated contents, not the transfer framing around
    // them.
    const uint8_t* contents =
        driverapi::TDTransferValidate(bytes->data(), static_cast<uint32_t>(bytes->size()), &contents_length);
    std::string text;
    driverapi::append_response_block(text, std::span(contents, contents_length));
    lines.push_back("  response:");
    // Splits the dump text at newlines, one entry per piece. The loop ends when start reaches the
    // size, so a trailing newline adds no empty entry: "a\nb\n" gives "a" and "b". An empty line
    // in the middle ("a\n\nb") does give an empty entry.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

// Appends the whole driver state as lines in a fixed order. First come the header, mice,
// descriptors, user and seat figures, sessions, active set, pointer and request counts. Then come
// the global items and dataspaces, and every set with its items, dataspaces, cache and decoded
// responses. Last come the event queue, pop-up menu, latched buttons, messages and the performed
// log.
void MouseState::describe(std::vector<std::string>& lines) const {
    // This buffer is reused for the pop-up menu line further down. snprintf cuts off anything
    // longer than 159 characters.
    char text[160];
    std::snprintf(text, sizeof text, "mouse driver: version 0x%04x, stage 0x%02x, %zu mice", version_, stage_,
                  mice_.size());
    lines.push_back(text);
    // Mice and descriptors are numbered from 1 in the dump.
    for (std::size_t index = 0; index < mice_.size(); ++index)
        lines.push_back("mouse " + std::to_string(index + 1) + ": unique id " +
                        std::to_string(mice_[index].unique_id) + ", capabilities " +
                        hex32(mice_[index].capabilities));
    lines.push_back("device descriptors: " + std::to_string(descriptors_.size()));
    for (std::size_t index = 0; index < descriptors_.size(); ++index)
        lines.push_back(descriptor_text(index + 1, descriptors_[index]));

    // Prints "none" when no user is active. The claim and release counters are printed either way.
    lines.push_back(
        "active user: " + (active_user_ ? std::to_string(active_user_->uid) : std::string("none")) +
        " (claims accepted " + std::to_string(claims_accepted_) + ", refused " +
        std::to_string(claims_refused_) + ", releases " + std::to_string(releases_) +
        "; uid 1 from any peer " +
        (options_.fallback_user == FallbackUser::Accepted ? "accepted" : "refused") + ")");
    // Printed only when the active user's requests come from a uid other than its own.
    if (active_user_ && active_user_->owner != active_user_->uid)
        lines.push_back("active user's requests come from uid " + std::to_string(active_user_->owner));
    lines.push_back("seat: " + (options_.seat ? options_.seat->describe() : std::string("any user")) +
                    "; claims refused for the seat " + std::to_string(claims_refused_for_seat_));
    lines.push_back(
        "not permitted for another user: " + std::to_string(refused_for_user_) +
        (last_refused_for_user_.empty() ? std::string() : " (last: " + last_refused_for_user_ + ")") +
        "; events dropped on a change of user " + std::to_string(events_dropped_for_user_));
    // Counts the sessions whose editing flag is set.
    std::size_t editors = 0;
    for (const auto& [id, session] : sessions_)
        editors += session.editing ? 1 : 0;
    lines.push_back("sessions: " + std::to_string(sessions_.size()) + ", settings editors at work " +
                    std::to_string(editors));
    const AppSet& active = active_set();
    lines.push_back("active set: " + std::to_string(set_index(active.serial)) + " \"" + active.label +
                    "\" (" + active.app_name + ")");
    lines.push_back("pointer: " + std::to_string(pointer_x_) + ", " + std::to_string(pointer_y_));

    // Lists only the codes with a nonzero count, each named from the requests() table at that
    // code. The first entry is led by a space and the rest by ", ".
    std::string counts;
    for (std::size_t code = 0; code < request_counts_.size(); ++code) {
        if (request_counts_[code] != 0)
            counts += (counts.empty() ? " " : ", ") + std::string(requests()[code].name) + " " +
                      std::to_string(request_counts_[code]);
    }
    std::string writes;
    // Each written global item appears as "<index> x<count>".
    for (const auto& [index, count] : global_writes_)
        writes += (writes.empty() ? " " : ", ") + std::to_string(index) + " x" + std::to_string(count);
    if (!writes.empty())
        counts += "; global items written:" + writes;
    // The line reads " none" only when both the request counts and the global writes are empty.
    lines.push_back("requests by code:" + (counts.empty() ? std::string(" none") : counts));

    for (const auto& [index, item] : global_items_)
        add_bytes(lines, "global item " + std::to_string(index), item);
    for (const auto& [id, data] : global_dataspaces_.spaces())
        add_bytes(lines, "global dataspace " + std::to_string(id), data);

    // Sets are numbered from 0 here, unlike mice and events, so set 0 is sets_.front().
    for (std::size_t index = 0; index < sets_.size(); ++index) {
        const AppSet& set = sets_[index];
        lines.push_back("set " + std::to_string(index) + " \"" + set.label + "\" (" + set.app_name +
                        "): " + std::to_string(set.responses.size()) + " responses, " +
                        std::to_string(set.local.spaces().size()) + " local dataspaces, cache " +
                        std::to_string(set.cache.size()) + " bytes");
        for (const auto& [item_index, item] : set.items)
            add_bytes(lines, "  app item " + std::to_string(item_index), item);
        for (const auto& [id, data] : set.local.spaces())
            add_bytes(lines, "  local dataspace " + std::to_string(id), data);
        // A set's cache is listed only when it holds bytes.
        if (!set.cache.empty())
            add_bytes(lines, "  cache", set.cache);
        for (const auto& [key, response] : set.responses)
            add_response(lines, key, response);
    }

    lines.push_back("event queue: " + std::to_string(events_.size()) + " events (dropped " +
                    std::to_string(events_dropped_) + ")");
    // Events are numbered from 1, and each event's payload goes through add_bytes.
    for (std::size_t index = 0; index < events_.size(); ++index) {
        const BackgroundEvent& event = events_[index];
        add_bytes(lines, "event " + std::to_string(index + 1) + ": type " + std::to_string(event.type),
                  event.payload);
    }
    // names holds the labels of items 1 to n followed by the menu's own label, as open_menu builds
    // it, so there is one more name than items.
    if (menu_) {
        std::string names;
        for (const auto& name : menu_->names)
            names += (names.empty() ? "" : ", ") + quoted_label(name);
        std::snprintf(text, sizeof text, "pop-up menu: set %zu button %u mods 0x%x, %u items; names ",
                      set_index(menu_->set), menu_->button_id, menu_->mods, menu_->items);
        lines.push_back(text + names);
    } else {
        lines.push_back("pop-up menu: none");
    }
    // Buttons whose latched list is empty are left out.
    for (const auto& [button, actions] : latched_) {
        if (!actions.empty())
            lines.push_back("latched: button " + std::to_string(button) + ", " +
                            std::to_string(actions.size()) + " actions");
    }
    lines.push_back("messages waiting: " + std::to_string(messages_.size()) + " (dropped " +
                    std::to_string(messages_dropped_) + ")");
    // performed_ never holds more than kPerformedLogLines lines, because note_performed drops the
    // oldest.
    lines.push_back("performed (the last " + std::to_string(kPerformedLogLines) +
                    " lines):" + (performed_.empty() ? " none" : ""));
    for (const std::string& line : performed_)
        lines.push_back("  " + line);
}

// Appends nothing for an unknown session id.
void MouseState::describe_session(uint64_t session_id, std::vector<std::string>& lines) const {
    auto found = sessions_.find(session_id);
    if (found == sessions_.end())
        return;
    const Session& session = found->second;
    // find_set gives null when the edited set no longer exists. Serial 0 is then shown in its
    // place, the serial find_pressed treats as needing no fallback.
    const AppSet* edited = find_set(session.edit_set);
    lines.push_back("session " + std::to_string(session_id) + ": uid " + std::to_string(session.uid) +
                    ", settings editor " + (session.editing ? "at work" : "not at work") + ", edits set " +
                    std::to_string(set_index(edited != nullptr ? edited->serial : 0)) + ", requests " +
                    std::to_string(session.requests) + ", negative results " +
                    std::to_string(session.refused));
    // Printed only when a negative result has been recorded for the session.
    if (!session.last_refusal.empty())
        lines.push_back("last negative result: " + session.last_refusal);
}

} // namespace corvane::simdrivers::mouse

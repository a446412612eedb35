// The pieces of the mouse driver's state and the checks every request applies to what it stores: responses
// keyed by button, modifiers and menu index, dataspace tables, application sets, and the data items with
// their exact lengths. Checks return the reason a value is refused, or nothing.
#pragma once

#include "driverapi/action_records.h"
#include "driverapi/response_block.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::simdrivers::mouse::internal {

struct ResponseKey {
    uint8_t button_id = 0;
    uint8_t mods = 0;
    int16_t menu_index = 0;

    friend auto operator<=>(const ResponseKey&, const ResponseKey&) = default;
};

struct StoredResponse {
    driverapi::action_list_info info;
    std::vector<driverapi::act_item> actions;
    // The response's own local dataspaces, as its block carried them.
    std::vector<driverapi::dataspace_block> dataspaces;

    [[nodiscard]] std::size_t stored_bytes() const;
    [[nodiscard]] const driverapi::dataspace_block* dataspace(int ds_index) const;
};

// A response with the label "" (short cut none, flags 0) and no actions: what a request that sets only a
// list or only a name starts from.
StoredResponse empty_response();

// Dataspaces under IDs `first` to `last`.
class DataspaceTable {
public:
    DataspaceTable(int first, int last) : first_(first), last_(last) {}

    [[nodiscard]] bool in_range(int id) const { return id >= first_ && id <= last_; }
    [[nodiscard]] std::optional<int> lowest_free() const;
    [[nodiscard]] std::vector<uint8_t>* find(int id);
    [[nodiscard]] const std::vector<uint8_t>* find(int id) const;
    // `id` must be in range and free.
    void allocate(int id, std::size_t size);
    bool release(int id);
    std::size_t release_all();

    [[nodiscard]] const std::map<int, std::vector<uint8_t>>& spaces() const { return spaces_; }
    [[nodiscard]] std::size_t stored_bytes() const;

private:
    int first_;
    int last_;
    std::map<int, std::vector<uint8_t>> spaces_;
};

// Application-set data items and their lengths.
struct ItemSpec {
    uint8_t index;
    std::size_t length;
};
inline constexpr ItemSpec kAppItems[] = {{8, 2}, {17, 434}, {72, 4}};
inline constexpr ItemSpec kGlobalItems[] = {{2, 5},    {9, 4},    {13, 2},   {16, 4},   {37, 12},
                                            {73, 2},   {90, 4},   {91, 88},  {93, 132}, {94, 132},
                                            {95, 132}, {96, 132}, {97, 132}, {98, 8}};
inline constexpr uint8_t kActiveUserItem = 98;
inline constexpr uint8_t kLowBatteryItem = 91;
inline constexpr uint8_t kMenuRequestItem = 73;
inline constexpr uint16_t kMenuRequestBit = 0x0001;
// The agent sets this bit of the u16 at offset 4 of item 37 while a menu is on screen.
inline constexpr uint8_t kMenuTrackingItem = 37;
inline constexpr std::size_t kMenuTrackingFlagsOffset = 4;
inline constexpr uint16_t kMenuOnScreenBit = 0x0080;

[[nodiscard]] std::optional<std::size_t> item_length(std::span<const ItemSpec> table, uint16_t index);
// Every item of the table, zero-filled.
std::map<uint8_t, std::vector<uint8_t>> zeroed_items(std::span<const ItemSpec> table);

struct AppSet {
    uint64_t serial = 0; // stable while indices move: sessions and the active set hold it
    std::string label;
    std::string app_name;
    std::map<ResponseKey, StoredResponse> responses;
    DataspaceTable local{0, driverapi::kLocalDataspaceLimit - 1};
    std::map<uint8_t, std::vector<uint8_t>> items = zeroed_items(kAppItems);
    std::vector<uint8_t> cache;

    [[nodiscard]] std::size_t stored_bytes() const;
};

inline constexpr char kDefaultSetName[] = "Default";

// Checks of stored values. Each gives the reason for a refusal.
[[nodiscard]] std::optional<std::string> check_button(uint8_t button_id, uint8_t mods);
[[nodiscard]] std::optional<std::string> check_menu_index(int16_t menu_index);
[[nodiscard]] std::optional<std::string> check_label(const driverapi::action_list_info& info);
// A list for the response at `menu_index`: known codes, act_seq 1, 2 or 8, the argument ranges of the codes
// that have them, and ACT_MENU only as the one action of a button's own response.
[[nodiscard]] std::optional<std::string> check_actions(std::span<const driverapi::act_item> actions,
                                                       int16_t menu_index);
// A whole block: address, label, actions and local dataspaces (below 256, each ID once).
[[nodiscard]] std::optional<std::string> check_block(const driverapi::response_block& block);

// The action's name for logs and dumps ("ACT_LAUNCH_URL", or "act 0x1234").
[[nodiscard]] std::string action_name(int16_t act);

// Bytes as "00 1f ...", `per_line` bytes to a line.
[[nodiscard]] std::vector<std::string> hex_lines(std::span<const uint8_t> bytes, std::size_t per_line = 32);
[[nodiscard]] std::string hex_text(std::span<const uint8_t> bytes);

} // namespace corvane::simdrivers::mouse::internal

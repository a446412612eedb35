// The nodes exchanged as driver items: scrolling, acceleration levels and tables, chording speed.
#include "driverapi/requests.h"
#include "prefstore/internal/schema_handlers.h"

#include <optional>

namespace corvane::prefstore::internal {
namespace {

using driverapi::ItemDirection;
using pref_tree::PassKind;
using pref_tree::PREF_HAS_CONTENT;
using pref_tree::PREF_HAS_USER;
using pref_tree::PREF_PREPARE_ONLY;

// True when the node carries PREF_PREPARE_ONLY. Read handlers then still fill their records from
// the preferences but send nothing to the driver. write_scrolling_data sets this flag around its
// own call to read_scrolling_data.
bool preparing_only(const PrefNode& node) {
    return node.info().has(PREF_PREPARE_ONLY);
}

template <typename T>
std::optional<T> number_of(const cf::Value& value) {
    // Yields nullopt whenever number_as<T> gives no reading. Callers then leave their target field
    // as it was instead of storing a zero.
    if (auto read = value.number_as<T>())
        return read->value;
    return std::nullopt;
}

// Reads a global or application item of exactly `bytes.size()` bytes; false when the driver gave none.
bool fetch_global(SchemaContext& context, uint8_t item, std::span<uint8_t> bytes) {
    // Only a positive return from TDAccessGlobalData counts as read; zero or a negative value
    // sends the write handlers to keep_after_failed_read.
    return driverapi::TDAccessGlobalData(context.channel, item, ItemDirection::Read, bytes) > 0;
}

void send_global(SchemaContext& context, uint8_t item, std::span<uint8_t> bytes) {
    // Writes without looking at the driver's return value, so the read handlers that call it carry
    // on either way.
    driverapi::TDAccessGlobalData(context.channel, item, ItemDirection::Write, bytes);
}

// ---- Scrolling ----

void read_scroll_flag(PrefTree& tree, PrefNode& node, uint16_t flag) {
    // parent_data yields the scrolling_record that the enclosing scrolling node placed in its
    // info().data for the length of its pass, or null otherwise. The preference is looked up
    // before that check.
    auto* record = parent_data<scrolling_record>(node);
    const cf::Value value = pref_tree::get_pref(tree, node);
    if (record == nullptr)
        return;
    // A boolean is taken as is, and a number counts as set when nonzero. For example, 2 sets the
    // flag and 0 clears it. Any other value, such as a string, leaves the bit untouched.
    std::optional<bool> set = value.as_bool();
    if (!set && value.is_number())
        set = value.as_real().value_or(0) != 0;
    if (!set)
        return;
    // Only `flag` changes and every other bit is kept. For example, flags 0x0003 with flag 0x0001
    // false becomes 0x0002.
    if (*set)
        record->flags |= flag;
    else
        record->flags &= static_cast<uint16_t>(~flag);
}

void write_scroll_flag(PrefTree& tree, PrefNode& node, uint16_t flag) {
    // Stores the bit as 1 or 0 with LeafKind::Boolean. Outside a scrolling pass no record exists
    // and nothing is written.
    if (const auto* record = parent_data<scrolling_record>(node))
        standard_leaf_write(tree, node, LeafKind::Boolean, (record->flags & flag) != 0 ? 1 : 0);
}

// ---- Acceleration levels ----

void read_level(PrefTree& tree, PrefNode& node, size_t position) {
    // Fills slot `position` (0 to 4 in the callers below) of the enclosing accel_settings. A
    // missing or non-numeric preference leaves the slot as read_accel_data initialised it, which
    // is zero.
    auto* levels = parent_data<accel_settings>(node);
    const auto level = number_of<uint8_t>(pref_tree::get_pref(tree, node));
    if (levels != nullptr && level)
        (*levels)[position] = *level;
}

// ---- Acceleration tables ----

void read_table(SchemaContext& context, PrefTree& tree, PrefNode& node, uint8_t item) {
    // The table lives on this frame and is published to the children only while call_children
    // runs, then unpublished, so no child keeps a pointer to it. Parts the children do not fill
    // keep accel_table's defaults, and the encoded whole goes to `item` unless preparing only.
    accel_table table;
    if (pref_tree::get_pref(tree, node).is_null())
        return;
    node.info().data = &table;
    pref_tree::call_children(tree, node, PassKind::Read);
    node.info().data = {};
    if (!preparing_only(node)) {
        auto bytes = table.encode();
        send_global(context, item, bytes);
    }
}

// The driver's current table is what the thresholds and rows children compare against. No bytes,
// or bytes decode() rejects, keep the stored preference untouched through keep_after_failed_read.
void write_table(SchemaContext& context, PrefTree& tree, PrefNode& node, uint8_t item) {
    std::array<uint8_t, accel_table::kSize> bytes{};
    std::optional<accel_table> table;
    if (fetch_global(context, item, bytes))
        table = accel_table::decode(bytes);
    if (!table) {
        keep_after_failed_read(tree, node);
        return;
    }
    // Called for its effect on the node before the children run; the returned value is not used.
    pref_tree::get_pref(tree, node);
    node.info().data = &*table;
    pref_tree::call_children(tree, node, PassKind::Write);
    node.info().data = {};
}

// The numbers of an array, as many as are readable from its start, at most `limit`.
template <typename T>
std::vector<T> leading_numbers(const cf::Value& value, size_t limit) {
    // Takes elements in order and stops at the first non-number or at `limit`, whichever comes
    // first. For example, [5, 7, "x", 9] with limit 3 gives {5, 7}, and [1, 2, 3, 4] gives {1, 2,
    // 3}. A non-array gives an empty vector.
    std::vector<T> numbers;
    if (const cf::Array* array = value.as_array()) {
        for (const cf::Value& element : *array) {
            if (numbers.size() == limit)
                break;
            const auto number = number_of<T>(element);
            if (!number)
                break;
            numbers.push_back(*number);
        }
    }
    return numbers;
}

// Whether `value` holds the given thresholds, exactly.
bool same_thresholds(const cf::Value& value, const accel_table& table) {
    // The array must hold exactly kThresholdCount elements, so an array one longer or shorter
    // counts as a difference even when its leading values match.
    const cf::Array* array = value.as_array();
    if (array == nullptr || array->size() != accel_table::kThresholdCount)
        return false;
    for (size_t index = 0; index < accel_table::kThresholdCount; ++index)
        if (!(array->at(index) == cf::Value::integer(table.thresholds[index])))
            return false;
    return true;
}

// Whether `value` holds all nine rows of twelve numbers equal to the driver's bytes. A missing row or
// number counts as a difference, so rows beyond what the file holds are never left unsaved.
bool same_rows(const cf::Value& value, const accel_table& table) {
    // Unlike the thresholds, extra rows or extra numbers in a row are ignored here; only the first
    // kRowCount × kColumnCount values must match.
    const cf::Array* rows = value.as_array();
    if (rows == nullptr || rows->size() < accel_table::kRowCount)
        return false;
    for (size_t row = 0; row < accel_table::kRowCount; ++row) {
        const cf::Array* columns = rows->at(row).as_array();
        if (columns == nullptr || columns->size() < accel_table::kColumnCount)
            return false;
        for (size_t column = 0; column < accel_table::kColumnCount; ++column)
            if (!(columns->at(column) == cf::Value::integer(table.multiplier_rows[row][column])))
                return false;
    }
    return true;
}

} // namespace

// ---- Scrolling ----

void read_scrolling_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    // Same pattern as read_table, except that the encoded record goes to the driver as application
    // data (kAppDataScrolling), not as a global item.
    scrolling_record record;
    if (pref_tree::get_pref(tree, node).is_null())
        return;
    node.info().data = &record;
    pref_tree::call_children(tree, node, PassKind::Read);
    node.info().data = {};
    if (!preparing_only(node)) {
        auto bytes = record.encode();
        driverapi::TDAccessAppData(context.channel, driverapi::kAppDataScrolling, ItemDirection::Write,
                                   bytes);
    }
}

void write_scrolling_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    // A read pass runs first with PREF_PREPARE_ONLY, so the children visit their preferences while
    // nothing reaches the driver. The flag is assigned, replacing the node's other flags, and
    // cleared once that pass returns.
    pref_tree::pref_item_info& info = node.info();
    info.flags = PREF_PREPARE_ONLY;
    read_scrolling_data(context, tree, node);
    info.clear(PREF_PREPARE_ONLY);

    std::array<uint8_t, scrolling_record::kSize> bytes{};
    std::optional<scrolling_record> record;
    // The driver's current record is what the speed, direction and swap children write out. A
    // failed read or a failed decode keeps the stored preference instead.
    if (driverapi::TDAccessAppData(context.channel, driverapi::kAppDataScrolling, ItemDirection::Read,
                                   bytes) > 0)
        record = scrolling_record::decode(bytes);
    if (!record) {
        keep_after_failed_read(tree, node);
        return;
    }
    info.data = &*record;
    pref_tree::call_children(tree, node, PassKind::Write);
    info.data = {};
}

void read_scrollspeed_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    auto* record = parent_data<scrolling_record>(node);
    // Speed is read as uint8_t; a missing or non-numeric value leaves the record's speed
    // unchanged.
    const auto speed = number_of<uint8_t>(pref_tree::get_pref(tree, node));
    if (record != nullptr && speed)
        record->speed = *speed;
}

void write_scrollspeed_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    if (const auto* record = parent_data<scrolling_record>(node))
        standard_leaf_write(tree, node, LeafKind::Number, record->speed);
}

void read_scrolldir_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Direction and swap share read_scroll_flag and write_scroll_flag and differ only in the bit
    // they pass.
    read_scroll_flag(tree, node, kScrollClockWiseIsUp);
}

void write_scrolldir_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    write_scroll_flag(tree, node, kScrollClockWiseIsUp);
}

void read_scrollswap_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_scroll_flag(tree, node, kScrollSwapAxis);
}

void write_scrollswap_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    write_scroll_flag(tree, node, kScrollSwapAxis);
}

// ---- Acceleration levels ----

void read_accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    accel_settings levels{};
    // A missing node sends nothing: five zero levels would replace what the driver holds.
    if (pref_tree::get_pref(tree, node).is_null())
        return;
    // Each level child fills one slot of `levels` through parent_data; the five slots then go to
    // the driver together as one global item.
    node.info().data = &levels;
    pref_tree::call_children(tree, node, PassKind::Read);
    node.info().data = {};
    if (!preparing_only(node))
        send_global(context, driverapi::kGlobalAcceleration, levels);
}

void write_accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    accel_settings levels{};
    // The driver's current levels are fetched straight into the array; a failed read keeps the
    // stored preference rather than writing zeros.
    if (!fetch_global(context, driverapi::kGlobalAcceleration, levels)) {
        keep_after_failed_read(tree, node);
        return;
    }
    pref_tree::get_pref(tree, node);
    node.info().data = &levels;
    pref_tree::call_children(tree, node, PassKind::Write);
    node.info().data = {};
}

void put_accel_data(PrefTree& tree, PrefNode& node, size_t position) {
    // Writes slot `position` of the driver's levels as a number; without an enclosing
    // accel_settings nothing is written.
    if (const auto* levels = parent_data<accel_settings>(node))
        standard_leaf_write(tree, node, LeafKind::Number, (*levels)[position]);
}

// Slots map as tball2 0, mouse4 1, tball4 2, mouse8 3, tball8 4, and the write handlers below use
// the same positions.
void read_tball2accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_level(tree, node, 0);
}
void read_mouse4accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_level(tree, node, 1);
}
void read_tball4accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_level(tree, node, 2);
}
void read_mouse8accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_level(tree, node, 3);
}
void read_tball8accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    read_level(tree, node, 4);
}
void write_tball2accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    put_accel_data(tree, node, 0);
}
void write_mouse4accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    put_accel_data(tree, node, 1);
}
void write_tball4accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    put_accel_data(tree, node, 2);
}
void write_mouse8accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    put_accel_data(tree, node, 3);
}
void write_tball8accel_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    put_accel_data(tree, node, 4);
}

// ---- Acceleration tables ----

void read_acctable_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // A container only: its children are the per-class table nodes, which publish their own
    // accel_table. When the preference is missing, none of them runs.
    if (!pref_tree::get_pref(tree, node).is_null())
        pref_tree::call_children(tree, node, PassKind::Read);
}

void write_acctable_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Unlike the read side, the children always run, so every class's table is compared with the
    // driver.
    pref_tree::get_pref(tree, node);
    pref_tree::call_children(tree, node, PassKind::Write);
}

void read_tball2acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    // Each class's driver item comes from kAccelerationClasses at the same index that the level
    // slots use.
    read_table(context, tree, node, kAccelerationClasses[0].table_item);
}
void read_mouse4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    read_table(context, tree, node, kAccelerationClasses[1].table_item);
}
void read_tball4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    read_table(context, tree, node, kAccelerationClasses[2].table_item);
}
void read_mouse8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    read_table(context, tree, node, kAccelerationClasses[3].table_item);
}
void read_tball8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    read_table(context, tree, node, kAccelerationClasses[4].table_item);
}
void write_tball2acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    write_table(context, tree, node, kAccelerationClasses[0].table_item);
}
void write_mouse4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    write_table(context, tree, node, kAccelerationClasses[1].table_item);
}
void write_tball4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    write_table(context, tree, node, kAccelerationClasses[2].table_item);
}
void write_mouse8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    write_table(context, tree, node, kAccelerationClasses[3].table_item);
}
void write_tball8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    write_table(context, tree, node, kAccelerationClasses[4].table_item);
}

void read_threshold_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Up to kThresholdCount leading numbers overwrite thresholds from the start. For example,
    // [100, 200] replaces only the first two, and the rest keep the table's values.
    auto* table = parent_data<accel_table>(node);
    const cf::Value value = pref_tree::get_pref(tree, node);
    if (table == nullptr)
        return;
    const auto thresholds = leading_numbers<uint16_t>(value, accel_table::kThresholdCount);
    std::copy(thresholds.begin(), thresholds.end(), table->thresholds.begin());
}

void write_threshold_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Thresholds are never written back. The user's stay while the driver still holds them, or holds
    // thresholds the defaults do not explain; they go only when the driver was put back to the defaults'.
    const auto* table = parent_data<accel_table>(node);
    pref_tree::get_pref(tree, node);
    pref_tree::pref_item_info& info = node.info();
    // With no table to compare against, or no user value, the node is marked empty.
    if (table == nullptr || !info.has(PREF_HAS_USER)) {
        info.clear(PREF_HAS_CONTENT);
        return;
    }
    // The user value is dropped only when the driver no longer holds it but does hold the
    // defaults. For example, user [1,2,…] against driver [defaults] deletes it, while a driver
    // holding neither keeps the user value.
    if (!same_thresholds(info.user_value, *table) && same_thresholds(info.default_value, *table)) {
        pref_tree::del_pref(node);
        return;
    }
    info.set(PREF_HAS_CONTENT);
}

void read_multrows_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Nothing is filled when there is no table or when the preference is not an array; the table's
    // defaults then stand.
    auto* table = parent_data<accel_table>(node);
    const cf::Value value = pref_tree::get_pref(tree, node);
    const cf::Array* rows = value.as_array();
    if (table == nullptr || rows == nullptr)
        return;
    // Rows beyond kRowCount are ignored. Each number is read as int16_t and narrowed to uint8_t,
    // keeping its low 8 bits.
    for (size_t row = 0; row < rows->size() && row < accel_table::kRowCount; ++row) {
        const auto numbers = leading_numbers<int16_t>(rows->at(row), accel_table::kColumnCount);
        for (size_t column = 0; column < numbers.size(); ++column)
            table->multiplier_rows[row][column] = static_cast<uint8_t>(numbers[column]);
        // A short row ends the import: the rows after it keep their current table values even when
        // the preference holds them.
        if (numbers.size() < accel_table::kColumnCount)
            return;
    }
}

void write_multrows_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    const auto* table = parent_data<accel_table>(node);
    if (table == nullptr)
        return;
    pref_tree::get_pref(tree, node);
    pref_tree::pref_item_info& info = node.info();
    // When the user value already matches the driver, it is kept as it is.
    if (info.has(PREF_HAS_USER) && same_rows(info.user_value, *table)) {
        info.set(PREF_HAS_CONTENT);
        return;
    }
    // When the driver holds the default rows, any user value is deleted and the node is marked
    // empty, so a reset driver leaves no stale rows.
    if (same_rows(info.default_value, *table)) {
        if (info.has(PREF_HAS_USER))
            pref_tree::del_pref(node);
        info.clear(PREF_HAS_CONTENT);
        return;
    }
    // Otherwise all kRowCount × kColumnCount multipliers from the driver become the new user value
    // and are saved with put_pref.
    cf::Value rows = cf::Value::array();
    for (const auto& row : table->multiplier_rows) {
        cf::Value columns = cf::Value::array();
        for (uint8_t multiplier : row)
            columns.as_array()->push_back(cf::Value::integer(multiplier));
        rows.as_array()->push_back(columns);
    }
    info.user_value = rows;
    pref_tree::put_pref(node);
    info.set(PREF_HAS_CONTENT);
}

// ---- Chording speed ----

void read_chordspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    // Read as uint16_t. A missing value, or the prepare-only mode, sends nothing to the driver.
    const auto speed = number_of<uint16_t>(pref_tree::get_pref(tree, node));
    if (!speed || preparing_only(node))
        return;
    // Only speed is set; the record's other fields keep their defaults before encoding.
    chord_speed_record record;
    record.speed = *speed;
    auto bytes = record.encode();
    send_global(context, driverapi::kGlobalChordSpeed, bytes);
}

void write_chordspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    // The speed leaf is written from the driver's record; a failed fetch or decode keeps the
    // stored preference.
    std::array<uint8_t, chord_speed_record::kSize> bytes{};
    std::optional<chord_speed_record> record;
    if (fetch_global(context, driverapi::kGlobalChordSpeed, bytes))
        record = chord_speed_record::decode(bytes);
    if (!record) {
        keep_after_failed_read(tree, node);
        return;
    }
    standard_leaf_write(tree, node, LeafKind::Number, record->speed);
}

} // namespace corvane::prefstore::internal

/*
 * Builds the preference tree that mirrors the property list and gives the driver records their
 * byte layouts. TreeBuilder wraps each plain handler function in lambdas that capture a pointer to
 * the SchemaContext, so during a pass every handler reaches the same channel, preferences and
 * domain. The level and table handlers are chosen by index from arrays that run parallel to
 * kAccelerationClasses. Each record's encode writes its fields in declaration order through a
 * ByteWriter, and decode reads them back in the same order after checking the size.
 */
#include "prefstore/pref_schema.h"

#include "prefstore/internal/schema_handlers.h"

#include <utility>

namespace corvane::prefstore {
namespace {

using pref_tree::PrefNode;
using pref_tree::PrefTree;
using pref_tree::PrefType;

using Handler = void (*)(SchemaContext&, PrefTree&, PrefNode&);

class TreeBuilder {
public:
    explicit TreeBuilder(SchemaContext& context) : context_(context) {}

    // The lambdas capture the context's address rather than `this`, because the builder is a local
    // of create_pref_tree and is gone once the tree is returned; only the SchemaContext has to
    // outlive the tree.
    std::unique_ptr<PrefNode> node(PrefType type, std::string_view key, Handler write, Handler read) {
        SchemaContext* context = &context_;
        return pref_tree::create_tree_object(
            type, std::string(key),
            [context, write](PrefTree& tree, PrefNode& node) { write(*context, tree, node); },
            [context, read](PrefTree& tree, PrefNode& node) { read(*context, tree, node); }, 0);
    }

    // Returns the child as the parent now holds it, so further children can be added beneath it.
    PrefNode& add(PrefNode& parent, PrefType type, std::string_view key, Handler write, Handler read) {
        return parent.add_child(node(type, key, write, read));
    }

private:
    SchemaContext& context_;
};

struct TableHandlers {
    Handler write;
    Handler read;
};

// Entry i must belong to kAccelerationClasses[i] (Tball2, Mouse4, Tball4, Mouse8, Tball8).
// Reordering either array gives a level or table key the handlers of another device class.
constexpr std::array<TableHandlers, 5> kLevelHandlers = {{
    {internal::write_tball2accel_data, internal::read_tball2accel_data},
    {internal::write_mouse4accel_data, internal::read_mouse4accel_data},
    {internal::write_tball4accel_data, internal::read_tball4accel_data},
    {internal::write_mouse8accel_data, internal::read_mouse8accel_data},
    {internal::write_tball8accel_data, internal::read_tball8accel_data},
}};

constexpr std::array<TableHandlers, 5> kTableHandlers = {{
    {internal::write_tball2acctable_data, internal::read_tball2acctable_data},
    {internal::write_mouse4acctable_data, internal::read_mouse4acctable_data},
    {internal::write_tball4acctable_data, internal::read_tball4acctable_data},
    {internal::write_mouse8acctable_data, internal::read_mouse8acctable_data},
    {internal::write_tball8acctable_data, internal::read_tball8acctable_data},
}};

// One dictionary node per key, in the order of `keys`. Every button shares the same pair of
// handlers.
void add_buttons(TreeBuilder& builder, PrefNode& parent, std::span<const std::string_view> keys) {
    for (std::string_view key : keys)
        builder.add(parent, PrefType::Dictionary, key, internal::write_a_button_data,
                    internal::read_a_button_data);
}

} // namespace

// Twelve u16 thresholds take 24 bytes and nine rows of twelve bytes take 108, which makes the 132
// of kSize. Byte order is whatever ByteWriter uses for put_u16.
std::array<uint8_t, accel_table::kSize> accel_table::encode() const {
    base::ByteWriter writer(kSize);
    for (uint16_t threshold : thresholds)
        writer.put_u16(threshold);
    for (const auto& row : multiplier_rows)
        writer.put_bytes(row);
    std::array<uint8_t, kSize> bytes{};
    std::copy(writer.bytes().begin(), writer.bytes().end(), bytes.begin());
    return bytes;
}

// Any length other than 132 is refused before anything is read. The final done() check confirms
// that every byte was consumed.
std::optional<accel_table> accel_table::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize)
        return std::nullopt;
    base::ByteReader reader(bytes);
    accel_table table;
    for (uint16_t& threshold : table.thresholds)
        threshold = reader.get_u16();
    for (auto& row : table.multiplier_rows)
        reader.get_bytes(row);
    if (!reader.done())
        return std::nullopt;
    return table;
}

// Four bytes: the speed, then the reserved u16.
std::array<uint8_t, chord_speed_record::kSize> chord_speed_record::encode() const {
    base::ByteWriter writer(kSize);
    writer.put_u16(speed).put_u16(reserved);
    std::array<uint8_t, kSize> bytes{};
    std::copy(writer.bytes().begin(), writer.bytes().end(), bytes.begin());
    return bytes;
}

// Fields are read in the order encode writes them. Any length other than 4 gives nothing.
std::optional<chord_speed_record> chord_speed_record::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize)
        return std::nullopt;
    base::ByteReader reader(bytes);
    chord_speed_record record;
    record.speed = reader.get_u16();
    record.reserved = reader.get_u16();
    return record;
}

// The u16 flags carry kScrollClockWiseIsUp (0x0002) and kScrollSwapAxis (0x0004).
std::array<uint8_t, scrolling_record::kSize> scrolling_record::encode() const {
    base::ByteWriter writer(kSize);
    writer.put_u8(speed).put_u8(reserved).put_u16(flags);
    std::array<uint8_t, kSize> bytes{};
    std::copy(writer.bytes().begin(), writer.bytes().end(), bytes.begin());
    return bytes;
}

std::optional<scrolling_record> scrolling_record::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize)
        return std::nullopt;
    base::ByteReader reader(bytes);
    scrolling_record record;
    record.speed = reader.get_u8();
    record.reserved = reader.get_u8();
    record.flags = reader.get_u16();
    return record;
}

// Children are added in the order of the header's layout: the application sets, then
// SystemWideData, then PrefVersion last under the root.
std::unique_ptr<PrefTree> create_pref_tree(SchemaContext& context) {
    using namespace internal;
    TreeBuilder builder(context);
    auto root = builder.node(PrefType::Dictionary, kPrefDataKey, write_td_pref_data, read_td_pref_data);

    PrefNode& sets =
        builder.add(*root, PrefType::Dictionary, kApplicationSetDataKey, write_appset_data, read_appset_data);
    // ApplicationName, ButtonData and ScrollingData hang directly under ApplicationSetData, with
    // no node per set name. The set node's handlers hand them the current set through
    // appset_scratch.
    builder.add(sets, PrefType::String, kApplicationNameKey, write_appname_data, read_appname_data);
    PrefNode& buttons =
        builder.add(sets, PrefType::Dictionary, kButtonDataKey, write_buttons_data, read_buttons_data);
    add_buttons(builder, buttons, kSetButtonKeys);
    PrefNode& scrolling =
        builder.add(sets, PrefType::Dictionary, kScrollingDataKey, write_scrolling_data, read_scrolling_data);
    builder.add(scrolling, PrefType::Number, kScrollSpeedKey, write_scrollspeed_data, read_scrollspeed_data);
    builder.add(scrolling, PrefType::Number, kClockWiseIsUpKey, write_scrolldir_data, read_scrolldir_data);
    builder.add(scrolling, PrefType::Number, kSwapScrollAxisKey, write_scrollswap_data, read_scrollswap_data);

    PrefNode& system =
        builder.add(*root, PrefType::Dictionary, kSystemWideDataKey, write_global_data, read_global_data);
    PrefNode& levels =
        builder.add(system, PrefType::Dictionary, kAccelerationDataKey, write_accel_data, read_accel_data);
    // This relies on kLevelHandlers having the same five entries as kAccelerationClasses.
    for (size_t index = 0; index < kAccelerationClasses.size(); ++index)
        builder.add(levels, PrefType::Number, kAccelerationClasses[index].level_key,
                    kLevelHandlers[index].write, kLevelHandlers[index].read);
    PrefNode& tables = builder.add(system, PrefType::Dictionary, kAccelerationTableDataKey,
                                   write_acctable_data, read_acctable_data);
    // Each of the five table dictionaries gets its own Thresholds and MultiplierRows arrays. The
    // array handlers are the same for all five tables; only the table node's handlers differ.
    for (size_t index = 0; index < kAccelerationClasses.size(); ++index) {
        PrefNode& table = builder.add(tables, PrefType::Dictionary, kAccelerationClasses[index].table_key,
                                      kTableHandlers[index].write, kTableHandlers[index].read);
        builder.add(table, PrefType::Array, kThresholdsKey, write_threshold_data, read_threshold_data);
        builder.add(table, PrefType::Array, kMultiplierRowsKey, write_multrows_data, read_multrows_data);
    }
    builder.add(system, PrefType::Number, kChordingSpeedDataKey, write_chordspeed_data, read_chordspeed_data);
    // The preset buttons reuse the ButtonData handlers, with the six preset keys in place of the
    // eighteen set buttons.
    PrefNode& presets = builder.add(system, PrefType::Dictionary, kGlobalButtonDataKey, write_buttons_data,
                                    read_buttons_data);
    add_buttons(builder, presets, kPresetButtonKeys);

    builder.add(*root, PrefType::String, kPrefVersionKey, write_prefvers_data, read_prefvers_data);
    // The tree takes ownership of the root and, through it, of every node built above.
    return std::make_unique<PrefTree>(std::move(root));
}

} // namespace corvane::prefstore

// The handlers of every node of the preference tree, and the helpers they share. Each handler takes the
// schema's context, the tree (for its restoring-defaults switch) and the node it runs for.
#pragma once

#include "platform/cf/value.h"
#include "pref_tree/pref_tree.h"
#include "prefstore/pref_schema.h"

#include <cstdint>
#include <span>

namespace corvane::prefstore::internal {

using pref_tree::PrefNode;
using pref_tree::PrefTree;

// ---- Shared helpers ----

// Prints to standard error at once.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Looks the node up and snapshots its user entries (only when it has a user value) and default entries,
// from a dictionary or an array, and marks it iterating. False, with no entries, when neither side has
// the node.
bool setup_arrays(PrefTree& tree, PrefNode& node);

// How a leaf's value is held and compared.
enum class LeafKind { Number, Boolean };

// The standard leaf write: keep a user value equal to the driver's (content), drop one equal to the
// default (no content), else store the driver's value (content).
void standard_leaf_write(PrefTree& tree, PrefNode& node, LeafKind kind, int64_t driver_value);

// What a node does when the driver could not be read: it keeps its user value, if it has one, and says
// so by its content mark, so that nothing above it removes it.
void keep_after_failed_read(PrefTree& tree, PrefNode& node);

// The scratch a parent handed to its children, or null.
template <typename T>
T* parent_data(PrefNode& node) {
    return node.parent() != nullptr ? node.parent()->info().data_as<T>() : nullptr;
}

// ---- Root, version, containers ----

void read_td_pref_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_td_pref_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_prefvers_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_prefvers_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_global_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_global_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

// ---- Application sets ----

void read_appset_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_appset_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_appname_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_appname_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

// ---- Buttons ----

void read_buttons_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_buttons_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_a_button_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_a_button_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

// ---- Scrolling ----

void read_scrolling_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_scrolling_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_scrollspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_scrollspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_scrolldir_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_scrolldir_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_scrollswap_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_scrollswap_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

// ---- Acceleration levels ----

void read_accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball2accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_mouse4accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball4accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_mouse8accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball8accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball2accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_mouse4accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball4accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_mouse8accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball8accel_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
// The level writers' shared body: the standard leaf write of byte `position` of the fetched levels.
void put_accel_data(PrefTree& tree, PrefNode& node, size_t position);

// ---- Acceleration tables ----

void read_acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball2acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_mouse4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_mouse8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_tball8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball2acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_mouse4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball4acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_mouse8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_tball8acctable_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_threshold_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_threshold_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void read_multrows_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_multrows_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

// ---- Chording speed ----

void read_chordspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node);
void write_chordspeed_data(SchemaContext& context, PrefTree& tree, PrefNode& node);

} // namespace corvane::prefstore::internal

// Helpers shared by the handlers, and the root, version and container nodes.
#include "prefstore/internal/schema_handlers.h"

#include <cstdarg>
#include <cstdio>

namespace corvane::prefstore::internal {
namespace {

using pref_tree::PREF_HAS_CONTENT;
using pref_tree::PREF_HAS_USER;
using pref_tree::PREF_ITERATING;
using pref_tree::PREF_USER_WRITTEN;

// An array gives its entries and no keys; anything else goes through the dictionary path.
void snapshot(const cf::Value& value, std::vector<std::string>& keys, std::vector<cf::Value>& entries) {
    if (value.as_array() != nullptr) {
        keys.clear();
        pref_tree::do_array_from_array(value, entries);
    } else {
        pref_tree::do_array_from_dict(value, keys, entries);
    }
}

// Booleans count as they are and numbers count as true when nonzero, so a stored 1.0 matches a
// driver value of 1. Any other type gives false and never matches.
bool truth(const cf::Value& value, bool& out) {
    if (auto flag = value.as_bool()) {
        out = *flag;
        return true;
    }
    if (auto number = value.as_real()) {
        out = *number != 0;
        return true;
    }
    return false;
}

// For numbers both the type and the value must match: a stored 3 equals a driver 3, but a stored
// string "3" does not.
bool leaf_equals(const cf::Value& stored, LeafKind kind, int64_t driver_value) {
    if (kind == LeafKind::Boolean) {
        bool stored_truth = false;
        return truth(stored, stored_truth) && stored_truth == (driver_value != 0);
    }
    return stored.is_number() && stored == cf::Value::integer(driver_value);
}

// Every content and written mark of a subtree, so a save starts from what this pass finds.
void clear_pass_marks(PrefNode& node) {
    // Marks are cleared on the whole subtree, so a node the pass skips counts as having no
    // content.
    node.info().clear(PREF_HAS_CONTENT | PREF_USER_WRITTEN);
    for (const auto& child : node.children())
        clear_pass_marks(*child);
}

} // namespace

void report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    // The flush keeps messages in order with other output, even if the process stops right after.
    std::fflush(stderr);
}

bool setup_arrays(PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    const bool found = !pref_tree::get_pref(tree, node).is_null();
    // The arrays are emptied even when the node is missing, so the counts below become 0.
    info.user_entries.clear();
    info.user_entry_keys.clear();
    info.default_entries.clear();
    info.default_entry_keys.clear();
    if (found) {
        // Without a user value only the defaults are snapshotted.
        if (info.has(PREF_HAS_USER))
            snapshot(info.user_value, info.user_entry_keys, info.user_entries);
        snapshot(info.default_value, info.default_entry_keys, info.default_entries);
    }
    info.user_count = info.user_entries.size();
    info.default_count = info.default_entries.size();
    info.user_index = 0;
    info.default_index = 0;
    // The node is marked iterating even when it returns false.
    info.set(PREF_ITERATING);
    return found;
}

// With default 5 and user 7: a driver value of 7 keeps the user value, 5 deletes it, and 9 stores
// 9.
void standard_leaf_write(PrefTree& tree, PrefNode& node, LeafKind kind, int64_t driver_value) {
    pref_tree::get_pref(tree, node);
    pref_tree::pref_item_info& info = node.info();
    if (info.has(PREF_HAS_USER) && leaf_equals(info.user_value, kind, driver_value)) {
        info.set(PREF_HAS_CONTENT);
        return;
    }
    if (!info.default_value.is_null() && leaf_equals(info.default_value, kind, driver_value)) {
        if (info.has(PREF_HAS_USER))
            pref_tree::del_pref(node);
        info.clear(PREF_HAS_CONTENT);
        return;
    }
    info.user_value =
        kind == LeafKind::Boolean ? cf::Value::boolean(driver_value != 0) : cf::Value::integer(driver_value);
    pref_tree::put_pref(node);
    info.set(PREF_HAS_CONTENT);
}

void keep_after_failed_read(PrefTree& tree, PrefNode& node) {
    pref_tree::get_pref(tree, node);
    if (node.info().has(PREF_HAS_USER))
        node.info().set(PREF_HAS_CONTENT);
    else
        node.info().clear(PREF_HAS_CONTENT);
}

// ---- Root ----

void read_td_pref_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::call_children(tree, node, pref_tree::PassKind::Read);
}

// Marks are cleared first, so each node's content mark at the end reflects only this pass.
void write_td_pref_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    for (const auto& child : node.children())
        clear_pass_marks(*child);
    // A root dictionary made by an earlier save is the user's now: the children must see what it holds.
    if (node.info().user_value.as_dictionary() != nullptr)
        node.info().set(PREF_HAS_USER);
    pref_tree::call_children(tree, node, pref_tree::PassKind::Write);
    const cf::Value& user = node.info().user_value;
    // Null means nothing was built, and the file is left untouched.
    if (user.is_null())
        return;
    using cf::HostScope;
    using cf::UserScope;
    // The first synchronize reads the file's current state before the root value replaces
    // kPrefDataKey. The second one writes it, and its failure is recorded in write_failed.
    context.preferences.synchronize(context.domain, UserScope::CurrentUser, HostScope::AnyHost);
    context.preferences.set_value(kPrefDataKey, user, context.domain, UserScope::CurrentUser,
                                  HostScope::AnyHost);
    if (!context.preferences.synchronize(context.domain, UserScope::CurrentUser, HostScope::AnyHost)) {
        context.write_failed = true;
        report("\nCFPreferencesSynchronize returned FALSE: \t\t\t\tcom.Corvane.TrackDeck.plist has NOT been "
               "updated.\n");
    }
}

// ---- Version ----

void read_prefvers_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::get_pref(tree, node);
}

void write_prefvers_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::get_pref(tree, node);
    pref_tree::pref_item_info& info = node.info();
    // The saved file always carries the defaults' layout version.
    if (info.default_value.as_string() == nullptr) {
        keep_after_failed_read(tree, node);
        return;
    }
    info.user_value = info.default_value;
    pref_tree::put_pref(node);
    info.set(PREF_HAS_CONTENT);
}

// ---- Containers ----

void read_global_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    // Children run only when the node exists on either side.
    if (!pref_tree::get_pref(tree, node).is_null())
        pref_tree::call_children(tree, node, pref_tree::PassKind::Read);
}

// Unlike the read, the children always run, so each one can record or remove its own value.
void write_global_data(SchemaContext&, PrefTree& tree, PrefNode& node) {
    pref_tree::get_pref(tree, node);
    pref_tree::call_children(tree, node, pref_tree::PassKind::Write);
}

} // namespace corvane::prefstore::internal

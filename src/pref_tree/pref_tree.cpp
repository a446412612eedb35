/*
 * Implements the generic engine. get_pref refreshes a node's user and default values from its
 * parent's current containers. put_pref and del_pref write a node's value into, or take it out of,
 * its parent's user container; for an iterating node they work on its current entry in its own
 * user value. Because cf::Value handles are shared, a container returned by
 * writable_user_container or current_user_container is the parent's object itself, so writes land
 * in place. Before put_pref or del_pref can act on an iterating node's current entry, its entry
 * arrays must be filled by do_array_from_array or do_array_from_dict and user_index set.
 * call_children drives the handlers and, after a write pass, stores or removes the node according
 * to PREF_HAS_CONTENT.
 */
#include "pref_tree/pref_tree.h"

#include <cstdio>
#include <utility>

namespace corvane::pref_tree {

namespace {

struct FlagName {
    uint32_t flag;
    const char* name;
};

// Each entry is a single bit, so pref_flag_name gives "" for a mask of several bits.
constexpr FlagName kFlagNames[] = {
    {PREF_HAS_USER, "PREF_HAS_USER"},
    {PREF_USER_WRITTEN, "PREF_USER_WRITTEN"},
    {PREF_HAS_DEFAULT_SET, "PREF_HAS_DEFAULT_SET"},
    {PREF_ITERATING, "PREF_ITERATING"},
    {PREF_HAS_CONTENT, "PREF_HAS_CONTENT"},
    {PREF_PREPARE_ONLY, "PREF_PREPARE_ONLY"},
};

// An index past the end yields a null Value instead of failing; this is how current_user_container
// and current_default_container report that there is no current entry.
cf::Value entry_at(const std::vector<cf::Value>& entries, size_t index) {
    return index < entries.size() ? entries[index] : cf::Value();
}

// The parent's user container, made ready to take a child's value. A parent without a user value gets a
// new one first; a container that is not a dictionary (a damaged file) is replaced by an empty one, so
// the child's value is not dropped. Null only when an iterating parent has no current entry.
cf::Value writable_user_container(pref_item_info& parent) {
    // The test passes when either bit is set, so only a parent with neither gets a new value. For
    // a String or Number parent that new value is not a dictionary, and put_pref then stores
    // nothing.
    if (!parent.has(PREF_HAS_USER | PREF_USER_WRITTEN)) {
        create_user_entry(parent);
        parent.set(PREF_USER_WRITTEN);
    }
    // An iterating parent hands out its current entry. A non-dictionary entry is replaced in
    // user_entries only, and the parent's user value holds the old one until store_current_entry
    // copies the slot back.
    if (parent.has(PREF_ITERATING)) {
        if (parent.user_index >= parent.user_entries.size())
            return {};
        cf::Value& entry = parent.user_entries[parent.user_index];
        if (entry.as_dictionary() == nullptr)
            entry = cf::Value::dictionary();
        // The returned handle shares the object in user_entries, so a set through it changes that
        // entry.
        return entry;
    }
    // Only a Dictionary parent is repaired; an Array parent's value is returned as it is, and
    // put_pref then skips the store.
    if (parent.user_value.as_dictionary() == nullptr && parent.type == PrefType::Dictionary) {
        parent.user_value = cf::Value::dictionary();
        parent.set(PREF_USER_WRITTEN);
    }
    return parent.user_value;
}

// An iterating node: its current user entry goes into its own user value, which is created when the
// node has none yet.
void store_current_entry(pref_item_info& info) {
    const size_t index = info.user_index;
    // A null slot, as remove_current_entry leaves it, is never stored back.
    if (index >= info.user_entries.size() || info.user_entries[index].is_null())
        return;
    const cf::Value& entry = info.user_entries[index];
    if (info.type == PrefType::Array) {
        if (info.user_value.as_array() == nullptr)
            info.user_value = cf::Value::array();
        cf::Array& array = *info.user_value.as_array();
        // Example: the entries are [a,b,c], user_value is a freshly made empty array and the index
        // is 2. The array has 0 elements, so c is appended at position 0, not 2. Positions match
        // only when entries are stored in order from 0.
        if (index < array.size())
            array.set(index, entry);
        else
            array.push_back(entry);
        return;
    }
    // A non-Array node needs the key snapshot from do_array_from_dict; without a key at this index
    // nothing is stored.
    if (index >= info.user_entry_keys.size())
        return;
    if (info.user_value.as_dictionary() == nullptr)
        info.user_value = cf::Value::dictionary();
    info.user_value.as_dictionary()->set(info.user_entry_keys[index], entry);
}

void remove_current_entry(pref_item_info& info) {
    const size_t index = info.user_index;
    if (index >= info.user_entries.size())
        return;
    const cf::Value& entry = info.user_entries[index];
    // A null slot has already been removed, so the same entry is never removed twice.
    if (!entry.is_null()) {
        if (cf::Dictionary* dictionary = info.user_value.as_dictionary()) {
            if (index < info.user_entry_keys.size())
                dictionary->remove(info.user_entry_keys[index]);
        } else if (cf::Array* array = info.user_value.as_array()) {
            // Earlier removals shift positions, so find the entry itself.
            for (size_t position = 0; position < array->size(); ++position) {
                // Only the first element for which same_object holds is erased on each call.
                if (array->at(position).same_object(entry)) {
                    array->erase(position);
                    break;
                }
            }
        }
    }
    // Clearing the slot marks it as removed, while the vectors keep their sizes, so later indices
    // keep their meaning.
    info.user_entries[index] = cf::Value();
    if (index < info.user_entry_keys.size())
        info.user_entry_keys[index].clear();
}

// An empty std::function is skipped, so a node may carry only one of its two handlers.
void run_handler(const PrefHandler& handler, PrefTree& tree, PrefNode& node) {
    if (handler)
        handler(tree, node);
}

} // namespace

const char* pref_flag_name(uint32_t flag) {
    for (const FlagName& entry : kFlagNames)
        if (entry.flag == flag)
            return entry.name;
    return "";
}

std::string pref_flags_text(uint32_t flags) {
    if (flags == 0)
        return "0";
    std::string text;
    // Walks all 32 bits from low to high; the shift past 0x80000000 gives 0 and ends the loop.
    // Example: 0x29 gives "PREF_HAS_USER|PREF_ITERATING|PREF_PREPARE_ONLY", and 0x41 gives
    // "PREF_HAS_USER|0x40".
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((flags & bit) == 0)
            continue;
        if (!text.empty())
            text += '|';
        const char* name = pref_flag_name(bit);
        if (*name != '\0') {
            text += name;
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(bit));
            text += hex;
        }
    }
    return text;
}

// Sets the back pointer that get_pref, put_pref and del_pref use to reach the parent; a node never
// passed here has a null parent and is treated like the root.
PrefNode& PrefNode::add_child(std::unique_ptr<PrefNode> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

std::unique_ptr<PrefNode> create_tree_object(PrefType type, std::string key, PrefHandler write_handler,
                                             PrefHandler read_handler, uint32_t flags) {
    pref_item_info info;
    info.key = std::move(key);
    info.type = type;
    info.write_handler = std::move(write_handler);
    info.read_handler = std::move(read_handler);
    info.flags = flags;
    return std::make_unique<PrefNode>(std::move(info));
}

pref_item_info& get_object_info(PrefNode& node) {
    return node.info();
}

InfoPointers setup_info_pointers(PrefNode& node) {
    PrefNode* parent = node.parent();
    return {parent != nullptr ? &parent->info() : nullptr, &node.info()};
}

void create_user_entry(pref_item_info& info) {
    switch (info.type) {
    case PrefType::Dictionary:
        info.user_value = cf::Value::dictionary();
        break;
    case PrefType::Array:
        info.user_value = cf::Value::array();
        break;
    case PrefType::String:
        info.user_value = cf::Value::string({});
        break;
    case PrefType::Number:
        info.user_value = cf::Value::integer(0);
        break;
    }
}

cf::Value current_user_container(const pref_item_info& info) {
    return info.has(PREF_ITERATING) ? entry_at(info.user_entries, info.user_index) : info.user_value;
}

cf::Value current_default_container(const pref_item_info& info) {
    return info.has(PREF_ITERATING) ? entry_at(info.default_entries, info.default_index) : info.default_value;
}

cf::Value get_pref(const PrefTree& tree, PrefNode& node) {
    auto [parent, info] = setup_info_pointers(node);
    if (parent == nullptr)
        return {};

    // Both values are reset before the lookups, so a key that has since disappeared leaves no
    // stale value behind.
    info->user_value = cf::Value();
    info->clear(PREF_HAS_USER);
    // While defaults are being restored the user side is skipped, so PREF_HAS_USER stays clear and
    // the default is returned.
    if (!tree.restoring_defaults() && parent->has(PREF_HAS_USER)) {
        const cf::Value container = current_user_container(*parent);
        if (const cf::Dictionary* dictionary = container.as_dictionary()) {
            if (const cf::Value* found = dictionary->find(info->key)) {
                info->user_value = *found;
                info->set(PREF_HAS_USER);
            }
        }
    }

    info->default_value = cf::Value();
    // The default is looked up even when a user value was found, so default_value is refreshed on
    // every call.
    const cf::Value container = current_default_container(*parent);
    if (const cf::Dictionary* dictionary = container.as_dictionary()) {
        if (const cf::Value* found = dictionary->find(info->key))
            info->default_value = *found;
    }

    // Example: the parent's user dictionary is {"a":1} and its default is {"a":2,"b":3}. Key "a"
    // yields 1, "b" yields 3 and "c" yields null.
    return info->has(PREF_HAS_USER) ? info->user_value : info->default_value;
}

void put_pref(PrefNode& node) {
    pref_item_info& info = node.info();
    // For an iterating node the current entry is stored, not user_value, and it goes into the
    // node's own user value.
    if (info.has(PREF_ITERATING)) {
        store_current_entry(info);
    } else {
        // Storing nothing would leave a null in the property list, which no file can hold.
        if (info.user_value.is_null())
            return;
        // The root has no parent, so its value is only flagged, never stored anywhere.
        if (PrefNode* parent = node.parent()) {
            const cf::Value container = writable_user_container(parent->info());
            if (cf::Dictionary* dictionary = container.as_dictionary())
                dictionary->set(info.key, info.user_value);
        }
    }
    // The flags are set even when a non-dictionary container made the store a no-op.
    info.set(PREF_USER_WRITTEN | PREF_HAS_USER);
}

void del_pref(PrefNode& node) {
    pref_item_info& info = node.info();
    // Iterating: only the current entry goes, and the node's flags stay as they were.
    if (info.has(PREF_ITERATING)) {
        remove_current_entry(info);
        return;
    }
    info.clear(PREF_HAS_USER | PREF_HAS_CONTENT | PREF_USER_WRITTEN);
    if (PrefNode* parent = node.parent()) {
        // Uses current_user_container rather than the writable one, so deleting never creates a
        // parent value. With an iterating parent, the key is removed from the parent's current
        // entry.
        const cf::Value container = current_user_container(parent->info());
        if (cf::Dictionary* dictionary = container.as_dictionary())
            dictionary->remove(info.key);
    }
    info.user_value = cf::Value();
}

// With PREF_ITERATING cleared, put_pref treats the node as a plain one and stores its whole user
// value into the parent. The flag is set again afterwards, whatever it was before.
void put_top_pref(PrefNode& node) {
    node.info().clear(PREF_ITERATING);
    put_pref(node);
    node.info().set(PREF_ITERATING);
}

void del_top_pref(PrefNode& node) {
    node.info().clear(PREF_ITERATING);
    del_pref(node);
    node.info().set(PREF_ITERATING);
}

// The copies share objects with the array's elements; remove_current_entry's same_object search
// depends on that shared identity.
size_t do_array_from_array(const cf::Value& value, std::vector<cf::Value>& entries) {
    entries.clear();
    if (const cf::Array* array = value.as_array())
        entries.assign(array->begin(), array->end());
    return entries.size();
}

// keys[i] belongs to entries[i]; store_current_entry and remove_current_entry rely on this
// pairing.
size_t do_array_from_dict(const cf::Value& value, std::vector<std::string>& keys,
                          std::vector<cf::Value>& entries) {
    keys.clear();
    entries.clear();
    if (const cf::Dictionary* dictionary = value.as_dictionary()) {
        keys.reserve(dictionary->size());
        entries.reserve(dictionary->size());
        for (const auto& [key, entry] : *dictionary) {
            keys.push_back(key);
            entries.push_back(entry);
        }
    }
    return entries.size();
}

void call_children(PrefTree& tree, PrefNode& node, PassKind pass) {
    pref_item_info& info = node.info();
    const bool prepare_only = info.has(PREF_PREPARE_ONLY);
    bool any_content = false;
    for (const std::unique_ptr<PrefNode>& child : node.children()) {
        pref_item_info& child_info = child->info();
        // Assigning rather than setting wipes every other flag of the child, PREF_HAS_USER
        // included, before its handler runs.
        if (prepare_only)
            child_info.flags = PREF_PREPARE_ONLY;
        else
            child_info.clear(PREF_PREPARE_ONLY);
        if (pass == PassKind::Write) {
            // Content must come from this pass alone; a mark left from an earlier save would keep a
            // subtree that no longer holds anything.
            child_info.clear(PREF_HAS_CONTENT);
            run_handler(child_info.write_handler, tree, *child);
            any_content = any_content || child_info.has(PREF_HAS_CONTENT);
        } else {
            run_handler(child_info.read_handler, tree, *child);
            // Cleared after each read handler, so a prepare-only mark never outlasts the pass that
            // gave it.
            child_info.clear(PREF_PREPARE_ONLY);
        }
    }
    if (pass == PassKind::Read)
        return;

    if (any_content)
        info.set(PREF_HAS_CONTENT);
    else
        info.clear(PREF_HAS_CONTENT);
    // Example: if neither of a node's two children ends with PREF_HAS_CONTENT and the node had a
    // user value, the node is removed from its parent. If either child has content, the node
    // itself is stored.
    if (any_content)
        put_pref(node);
    else if (info.has(PREF_HAS_USER) && node.parent() != nullptr)
        del_pref(node);
}

// Compares keys only, so among nodes sharing a key the first in pre-order wins; a miss visits the
// whole subtree.
PrefNode* get_tree_ref(PrefNode& from, std::string_view key) {
    if (from.info().key == key)
        return &from;
    for (const std::unique_ptr<PrefNode>& child : from.children())
        if (PrefNode* found = get_tree_ref(*child, key))
            return found;
    return nullptr;
}

} // namespace corvane::pref_tree

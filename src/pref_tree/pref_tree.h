// The preference tree engine: a fixed tree of nodes that mirrors the shape of the agent's preference
// property list. Each node knows its key, the kind of value it holds and two handlers: a read handler
// (preferences to driver) and a write handler (driver to preferences). Reading or writing the whole
// preferences is one recursive pass over the tree (`call_children`). This module is the generic engine:
// value lookup with fall-back to the defaults, storing and deleting a node's value, snapshots of the
// entries of a collection, the recursive pass and lookup by key. The schema module builds the tree and
// supplies every handler.
//
// Ownership: a PrefTree owns its root node; every node owns its children and its `pref_item_info`. The
// value slots and entry arrays hold shared handles (cf::Value), so a container stored in the user's
// preferences is the same object the tree holds: storing into it changes the preferences directly. Values
// stay held until the next lookup of the same node replaces them. `data` never owns what it points at
// unless a handler stored a value rather than a pointer in it.
//
// State: the only process-wide state of the preferences store, the "restoring defaults" switch, is a
// member of PrefTree; while it is set every lookup ignores the user's preferences.
//
// Errors: none are reported. A missing parent container, a key missing on both sides or a container of
// an unexpected type makes a lookup yield none (a null Value), and the handlers skip the node.
//
// Callbacks: handlers run only from `call_children` (or when a handler calls another directly), in child
// order, synchronously. Handlers must not add or remove nodes of the tree while a pass runs.
#pragma once

#include "platform/cf/value.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::pref_tree {

class PrefTree;
class PrefNode;

// Kind of value a node holds.
enum class PrefType : int32_t { Dictionary = 0, Array = 1, String = 2, Number = 3 };

// Node flags.
inline constexpr uint32_t PREF_HAS_USER = 0x01;        // the node has a value in the user's preferences
inline constexpr uint32_t PREF_USER_WRITTEN = 0x02;    // its user value was created or stored in this pass
inline constexpr uint32_t PREF_HAS_DEFAULT_SET = 0x04; // application sets: the user has the "Default" set
inline constexpr uint32_t PREF_ITERATING = 0x08;       // processed entry by entry; the entry arrays are valid
inline constexpr uint32_t PREF_HAS_CONTENT = 0x10;     // after a write pass: something worth storing
inline constexpr uint32_t PREF_PREPARE_ONLY = 0x20;    // this read pass loads values and sends nothing

// Name of one flag bit ("PREF_HAS_USER", ...), or "" for a bit that has no name.
const char* pref_flag_name(uint32_t flag);
// Names of every set bit joined with "|" (unnamed bits as hexadecimal), or "0"; for logs and tests.
std::string pref_flags_text(uint32_t flags);

// A handler takes the tree (for its state) and the node it runs for.
using PrefHandler = std::function<void(PrefTree& tree, PrefNode& node)>;

enum class PassKind { Read, Write };

// The record every node carries.
struct pref_item_info {
    std::string key;
    PrefType type = PrefType::Dictionary;
    cf::Value default_value; // null: none
    cf::Value user_value;    // null: none
    std::vector<cf::Value> default_entries;
    std::vector<cf::Value> user_entries;
    std::vector<std::string> default_entry_keys;
    std::vector<std::string> user_entry_keys;
    size_t default_index = 0;
    size_t user_index = 0;
    size_t default_count = 0;
    size_t user_count = 0;
    PrefHandler write_handler;
    PrefHandler read_handler;
    // Scratch that a handler hands to its children: usually a pointer to storage the handler owns (a
    // response cursor, a record buffer), set by that handler. Read it back with `data_as<T>()`.
    std::any data;
    uint32_t flags = 0;

    [[nodiscard]] bool has(uint32_t bits) const { return (flags & bits) != 0; }
    void set(uint32_t bits) { flags |= bits; }
    void clear(uint32_t bits) { flags &= ~bits; }

    // The scratch as T: `data` holding a T* or a T; null when it holds anything else.
    template <typename T>
    [[nodiscard]] T* data_as() {
        if (T** pointer = std::any_cast<T*>(&data))
            return *pointer;
        return std::any_cast<T>(&data);
    }
};

class PrefNode {
public:
    explicit PrefNode(pref_item_info info) : info_(std::move(info)) {}
    PrefNode(const PrefNode&) = delete;
    PrefNode& operator=(const PrefNode&) = delete;

    [[nodiscard]] pref_item_info& info() { return info_; }
    [[nodiscard]] const pref_item_info& info() const { return info_; }
    [[nodiscard]] PrefNode* parent() const { return parent_; }
    [[nodiscard]] const std::vector<std::unique_ptr<PrefNode>>& children() const { return children_; }

    // Appends `child` as the last child and returns it.
    PrefNode& add_child(std::unique_ptr<PrefNode> child);

private:
    pref_item_info info_;
    PrefNode* parent_ = nullptr;
    std::vector<std::unique_ptr<PrefNode>> children_;
};

class PrefTree {
public:
    explicit PrefTree(std::unique_ptr<PrefNode> root) : root_(std::move(root)) {}

    [[nodiscard]] PrefNode& root() { return *root_; }

    [[nodiscard]] bool restoring_defaults() const { return restoring_defaults_; }
    void set_restoring_defaults(bool restoring) { restoring_defaults_ = restoring; }

private:
    std::unique_ptr<PrefNode> root_;
    bool restoring_defaults_ = false;
};

// Sets the tree's "restoring defaults" switch for the lifetime of the scope.
class RestoringDefaultsScope {
public:
    explicit RestoringDefaultsScope(PrefTree& tree) : tree_(tree), previous_(tree.restoring_defaults()) {
        tree_.set_restoring_defaults(true);
    }
    ~RestoringDefaultsScope() { tree_.set_restoring_defaults(previous_); }
    RestoringDefaultsScope(const RestoringDefaultsScope&) = delete;
    RestoringDefaultsScope& operator=(const RestoringDefaultsScope&) = delete;

private:
    PrefTree& tree_;
    bool previous_;
};

// A new node: both value slots empty, every array empty, counts and indices 0, no data.
std::unique_ptr<PrefNode> create_tree_object(PrefType type, std::string key, PrefHandler write_handler,
                                             PrefHandler read_handler, uint32_t flags);

pref_item_info& get_object_info(PrefNode& node);

struct InfoPointers {
    pref_item_info* parent; // null for the root
    pref_item_info* node;
};
InfoPointers setup_info_pointers(PrefNode& node);

// Replaces the user value by a new empty value of the node's type: a dictionary, an array, a string or
// the integer 0.
void create_user_entry(pref_item_info& info);

// The container a child of `info` finds its value in: the current entry when `info` iterates, else the
// whole value. Null when there is none.
cf::Value current_user_container(const pref_item_info& info);
cf::Value current_default_container(const pref_item_info& info);

// Looks the node's key up in its parent's containers, refreshing the node's user and default values and
// PREF_HAS_USER. Yields the user value when one applies, else the default value, else null.
cf::Value get_pref(const PrefTree& tree, PrefNode& node);

// Stores the node's user value into its parent's user container (creating the parent's user value when
// it has none yet), or, for an iterating node, its current user entry into its own user value.
void put_pref(PrefNode& node);
// Removes what `put_pref` stores.
void del_pref(PrefNode& node);
// The same for an iterating node's whole value rather than its current entry.
void put_top_pref(PrefNode& node);
void del_top_pref(PrefNode& node);

// Snapshots of a collection's elements, replacing the previous ones; a value of another type gives none.
// For a dictionary, keys and values in the dictionary's own order. Return the new count.
size_t do_array_from_array(const cf::Value& value, std::vector<cf::Value>& entries);
size_t do_array_from_dict(const cf::Value& value, std::vector<std::string>& keys,
                          std::vector<cf::Value>& entries);

// Runs every child's read or write handler in child order. After a write pass the node gets
// PREF_HAS_CONTENT when some child has it, and is stored or removed accordingly (the root is never
// removed).
void call_children(PrefTree& tree, PrefNode& node, PassKind pass);

// The first node, in depth-first pre-order from `from` (itself included), whose key is `key`.
PrefNode* get_tree_ref(PrefNode& from, std::string_view key);

} // namespace corvane::pref_tree

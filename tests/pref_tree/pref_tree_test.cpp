/*
 * Exercises the preference-tree engine: nodes made by create_tree_object carry a key, a type,
 * flags and optional write and read handlers, and call_children runs one pass over a node's
 * children. get_pref fills a node's user and default slots from its parent's slots, or from the
 * parent's current entries when the parent is iterating; put_pref and del_pref edit the parent's
 * user dictionary. The fixture's tree has scripted leaf handlers, so a write pass can be judged by
 * what stays in the root's user dictionary, and a read pass by the keys and flags it logs in
 * visiting order.
 */
#include "platform/cf/value.h"
#include "pref_tree/pref_tree.h"
#include "value_printer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::pref_tree {
namespace {

using cf::Value;

// Sets the entries in the order given; later tests rely on dictionaries keeping that order for
// their key lists.
Value dict(std::vector<std::pair<std::string, Value>> entries) {
    Value value = Value::dictionary();
    for (auto& [key, entry] : entries)
        value.as_dictionary()->set(key, entry);
    return value;
}

Value num(int64_t number) {
    return Value::integer(number);
}

// A small tree shaped like the agent's, with leaf write handlers that compare a scripted driver value
// with the preferences the way the schema's scalar nodes do.
//
//   TDPrefData
//     SystemWideData
//       ChordingSpeedData            (leaf)
//       AccelerationTableData
//         Tball2AccelTable / Thresholds
//         Mouse4AccelTable / Thresholds
//     PrefVersion                    (leaf)
class PrefTreeTest : public ::testing::Test {
protected:
    // The handlers capture this and reach driver_ and reads_ only when a pass runs, so building
    // the tree before those members exist is harmless.
    PrefTreeTest() : tree_(build()) {}

    std::unique_ptr<PrefNode> build() {
        // Looks the dictionary up first, so its slots are current before the children read from
        // them, then writes the children.
        auto dictionary_write = [](PrefTree& tree, PrefNode& node) {
            get_pref(tree, node);
            call_children(tree, node, PassKind::Write);
        };
        // Logs the key and flags as they stand on entry, then descends only if the dictionary
        // exists in the user or default values.
        auto dictionary_read = [this](PrefTree& tree, PrefNode& node) {
            reads_.push_back(node.info().key + ":" + pref_flags_text(node.info().flags));
            if (!get_pref(tree, node).is_null())
                call_children(tree, node, PassKind::Read);
        };
        // Acts like a scalar schema node against driver_. With no driver value it does nothing and
        // leaves no content mark. If the user already holds the driver value, the entry is kept.
        // If the driver value equals the default, any user entry is removed. Otherwise the driver
        // value is stored. Example: user 3, default 8, driver 8 removes the entry and leaves no
        // content.
        auto leaf_write = [this](PrefTree& tree, PrefNode& node) {
            auto found = driver_.find(node.info().key);
            if (found == driver_.end())
                return;
            get_pref(tree, node);
            pref_item_info& info = node.info();
            if (info.has(PREF_HAS_USER) && info.user_value == found->second) {
                info.set(PREF_HAS_CONTENT);
            } else if (info.default_value == found->second) {
                if (info.has(PREF_HAS_USER))
                    del_pref(node);
            } else {
                info.user_value = found->second;
                put_pref(node);
                info.set(PREF_HAS_CONTENT);
            }
        };
        auto leaf_read = [this](PrefTree& tree, PrefNode& node) {
            reads_.push_back(node.info().key + ":" + pref_flags_text(node.info().flags));
            get_pref(tree, node);
        };

        // The root has no handlers; tests start passes on it through call_children or write_pass.
        auto root = create_tree_object(PrefType::Dictionary, "TDPrefData", nullptr, nullptr, 0);
        PrefNode& system = root->add_child(
            create_tree_object(PrefType::Dictionary, "SystemWideData", dictionary_write, dictionary_read, 0));
        system.add_child(create_tree_object(PrefType::Number, "ChordingSpeedData", leaf_write, leaf_read, 0));
        PrefNode& tables = system.add_child(create_tree_object(PrefType::Dictionary, "AccelerationTableData",
                                                               dictionary_write, dictionary_read, 0));
        for (const char* name : {"Tball2AccelTable", "Mouse4AccelTable"}) {
            PrefNode& table = tables.add_child(
                create_tree_object(PrefType::Dictionary, name, dictionary_write, dictionary_read, 0));
            // Thresholds has no handlers, so passes skip it and it never appears in the read log.
            table.add_child(create_tree_object(PrefType::Array, "Thresholds", nullptr, nullptr, 0));
        }
        root->add_child(create_tree_object(PrefType::String, "PrefVersion", leaf_write, leaf_read, 0));
        return root;
    }

    // The root's slots as the loader fills them.
    void load(const Value& user, const Value& defaults) {
        // Puts the user and default dictionaries into the root's slots and resets its flags to
        // just PREF_HAS_USER when a user dictionary exists, dropping marks left by an earlier
        // pass.
        pref_item_info& root = tree_.root().info();
        root.user_value = user;
        root.default_value = defaults;
        root.flags = user.is_null() ? 0 : PREF_HAS_USER;
    }

    // Searches the whole tree in pre-order, so a duplicated key resolves to its first occurrence.
    PrefNode& node(std::string_view key) {
        PrefNode* found = get_tree_ref(tree_.root(), key);
        EXPECT_NE(found, nullptr) << key;
        return *found;
    }

    void write_pass() { call_children(tree_, tree_.root(), PassKind::Write); }

    PrefTree tree_;
    std::map<std::string, Value> driver_;
    std::vector<std::string> reads_;
};

// User value 3 and default 8 are placed under SystemWideData. The user value wins unless defaults
// are being restored, in which case only the default counts. PREF_HAS_USER is set exactly when the
// user value was used, and default_value is filled whenever the defaults hold the key.
TEST_F(PrefTreeTest, LookupPrefersUserUnlessRestoringDefaults) {
    struct Case {
        const char* name;
        bool in_user;
        bool in_defaults;
        bool restoring;
        Value expected;
        bool has_user;
    };
    const Case cases[] = {
        {"defaults only", false, true, false, num(8), false},
        {"both", true, true, false, num(3), true},
        {"both while restoring", true, true, true, num(8), false},
        {"user only", true, false, false, num(3), true},
        {"user only while restoring", true, false, true, Value(), false},
        {"neither", false, false, false, Value(), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Value user_system = test.in_user ? dict({{"ChordingSpeedData", num(3)}}) : dict({});
        Value default_system = test.in_defaults ? dict({{"ChordingSpeedData", num(8)}}) : dict({});
        load(dict({{"SystemWideData", user_system}}), dict({{"SystemWideData", default_system}}));
        tree_.set_restoring_defaults(test.restoring);

        // Fills SystemWideData's slots, which the leaf's own lookup reads from.
        get_pref(tree_, node("SystemWideData"));
        PrefNode& leaf = node("ChordingSpeedData");
        leaf.info().set(PREF_HAS_USER); // a stale mark from an earlier lookup must not survive
        EXPECT_EQ(get_pref(tree_, leaf), test.expected);
        EXPECT_EQ(leaf.info().has(PREF_HAS_USER), test.has_user);
        EXPECT_EQ(leaf.info().default_value, test.in_defaults ? num(8) : Value());
    }
}

// The scope turns restoring on for its lifetime and back off when it ends.
TEST_F(PrefTreeTest, RestoringDefaultsScopeSetsAndRestoresTheSwitch) {
    {
        RestoringDefaultsScope scope(tree_);
        EXPECT_TRUE(tree_.restoring_defaults());
    }
    EXPECT_FALSE(tree_.restoring_defaults());
}

// The root has no parent to look in, so its lookup yields nothing and leaves its loaded slots
// alone. A container that is not a dictionary is still returned as its node's value, but its
// children find nothing inside it.
TEST_F(PrefTreeTest, LookupYieldsNoneForTheRootAndForContainersThatAreNotDictionaries) {
    load(dict({{"SystemWideData", Value::string("damaged")}}), dict({{"SystemWideData", num(1)}}));
    EXPECT_TRUE(get_pref(tree_, tree_.root()).is_null());
    EXPECT_EQ(tree_.root().info().user_value.as_dictionary()->size(), 1u); // the root keeps its slots

    EXPECT_EQ(get_pref(tree_, node("SystemWideData")), Value::string("damaged"));
    EXPECT_TRUE(get_pref(tree_, node("ChordingSpeedData")).is_null());
}

// When the parent is iterating, a child reads from the entry at user_index and from the default
// entry at default_index, which is 0 here. Entry 1 ("Mail") has a user name. Entry 0's user
// dictionary is empty, so the default "" is used without PREF_HAS_USER.
TEST_F(PrefTreeTest, LookupInsideAnIteratingParentUsesTheCurrentEntries) {
    auto parent = create_tree_object(PrefType::Dictionary, "ApplicationSetData", nullptr, nullptr, 0);
    PrefNode& child =
        parent->add_child(create_tree_object(PrefType::String, "ApplicationName", nullptr, nullptr, 0));
    pref_item_info& sets = parent->info();
    sets.user_value =
        dict({{"Default", dict({})}, {"Mail", dict({{"ApplicationName", Value::string("Mail")}})}});
    sets.default_value = dict({{"Default", dict({{"ApplicationName", Value::string("")}})}});
    sets.user_count = do_array_from_dict(sets.user_value, sets.user_entry_keys, sets.user_entries);
    sets.default_count =
        do_array_from_dict(sets.default_value, sets.default_entry_keys, sets.default_entries);
    sets.set(PREF_HAS_USER | PREF_ITERATING);
    EXPECT_EQ(sets.user_entry_keys, (std::vector<std::string>{"Default", "Mail"}));
    EXPECT_EQ(sets.user_count, 2u);

    sets.user_index = 1;
    EXPECT_EQ(get_pref(tree_, child), Value::string("Mail"));
    sets.user_index = 0;
    EXPECT_EQ(get_pref(tree_, child), Value::string(""));
    EXPECT_FALSE(child.info().has(PREF_HAS_USER));
    // Past the entries: only the defaults apply.
    sets.user_index = 5; // past the entries: only the defaults apply
    EXPECT_EQ(get_pref(tree_, child), Value::string(""));
}

// The driver matches the default, so the leaf removes its user entry. SystemWideData is left with
// no content and is taken out of the root's dictionary. The root's dictionary is edited in place
// and stays, now empty.
TEST_F(PrefTreeTest, WritePassWithoutContentRemovesTheSubtreeButKeepsTheRoot) {
    Value user = dict({{"SystemWideData", dict({{"ChordingSpeedData", num(3)}})}});
    load(user, dict({{"SystemWideData", dict({{"ChordingSpeedData", num(8)}})}}));
    driver_["ChordingSpeedData"] = num(8); // back to the default

    write_pass();

    EXPECT_EQ(tree_.root().info().user_value, dict({}));
    EXPECT_TRUE(tree_.root().info().user_value.same_object(user));
    EXPECT_FALSE(node("SystemWideData").info().has(PREF_HAS_USER | PREF_HAS_CONTENT));
    EXPECT_FALSE(tree_.root().info().has(PREF_HAS_CONTENT));
}

// SystemWideData has no user dictionary, so storing 12 first creates one and appends it after
// PrefVersion. PrefVersion already matches the driver and counts as content, so the root is marked
// too.
TEST_F(PrefTreeTest, StoringIntoAParentWithoutUserValueCreatesItsDictionaryFirst) {
    Value user = dict({{"PrefVersion", Value::string("2.0.0")}});
    load(user, dict({{"SystemWideData", dict({{"ChordingSpeedData", num(8)}})}}));
    driver_["ChordingSpeedData"] = num(12);
    driver_["PrefVersion"] = Value::string("2.0.0");

    write_pass();

    EXPECT_EQ(user, dict({{"PrefVersion", Value::string("2.0.0")},
                          {"SystemWideData", dict({{"ChordingSpeedData", num(12)}})}}));
    EXPECT_TRUE(tree_.root().info().has(PREF_HAS_CONTENT));
    EXPECT_TRUE(node("SystemWideData").info().has(PREF_USER_WRITTEN | PREF_HAS_USER));
}

// Pass one stores 12. After reloading an empty dictionary, pass two must store it again rather
// than trust marks from pass one. With the driver value gone, pass three leaves the leaf silent,
// and the subtree is removed.
TEST_F(PrefTreeTest, WritePassesAreIndependentOfEachOther) {
    // A second save after the file lost the subtree stores it again, and a leaf that has nothing to say
    // in a later pass does not keep its subtree alive with an old content mark.
    Value defaults = dict({{"SystemWideData", dict({{"ChordingSpeedData", num(8)}})}});
    load(dict({}), defaults);
    driver_["ChordingSpeedData"] = num(12);
    write_pass();
    ASSERT_EQ(tree_.root().info().user_value,
              dict({{"SystemWideData", dict({{"ChordingSpeedData", num(12)}})}}));

    Value reloaded = dict({});
    load(reloaded, defaults);
    write_pass();
    EXPECT_EQ(reloaded, dict({{"SystemWideData", dict({{"ChordingSpeedData", num(12)}})}}));

    driver_.erase("ChordingSpeedData");
    write_pass();
    EXPECT_EQ(reloaded, dict({}));
}

// A string where a dictionary belongs is replaced by a new dictionary holding the stored leaf.
TEST_F(PrefTreeTest, StoringReplacesADamagedParentContainer) {
    Value user = dict({{"SystemWideData", Value::string("damaged")}});
    load(user, dict({}));
    driver_["ChordingSpeedData"] = num(12);

    write_pass();

    EXPECT_EQ(user, dict({{"SystemWideData", dict({{"ChordingSpeedData", num(12)}})}}));
}

// With PREF_PREPARE_ONLY on the root, every visited node enters its handler with only that flag,
// in pre-order, and afterwards holds neither it nor its earlier marks. Without the root's mark, a
// node's own PREF_PREPARE_ONLY is cleared before its handler, and its other marks stay.
TEST_F(PrefTreeTest, ReadPassRunsChildrenInOrderAndPassesPrepareOnlyDown) {
    load(dict({{"SystemWideData", dict({{"AccelerationTableData", dict({})}})}}),
         dict({{"PrefVersion", Value::string("2.0.0")}}));
    PrefNode& system = node("SystemWideData");
    system.info().flags = PREF_HAS_CONTENT | PREF_USER_WRITTEN;
    node("ChordingSpeedData").info().flags = PREF_HAS_USER | PREF_HAS_CONTENT;

    tree_.root().info().set(PREF_PREPARE_ONLY);
    call_children(tree_, tree_.root(), PassKind::Read);
    EXPECT_EQ(reads_, (std::vector<std::string>{
                          "SystemWideData:PREF_PREPARE_ONLY", "ChordingSpeedData:PREF_PREPARE_ONLY",
                          "AccelerationTableData:PREF_PREPARE_ONLY", "Tball2AccelTable:PREF_PREPARE_ONLY",
                          "Mouse4AccelTable:PREF_PREPARE_ONLY", "PrefVersion:PREF_PREPARE_ONLY"}));
    EXPECT_FALSE(system.info().has(PREF_PREPARE_ONLY));
    EXPECT_EQ(node("ChordingSpeedData").info().flags, 0u); // its old marks were dropped, not kept

    reads_.clear();
    tree_.root().info().clear(PREF_PREPARE_ONLY);
    node("PrefVersion").info().flags = PREF_PREPARE_ONLY | PREF_HAS_CONTENT;
    call_children(tree_, tree_.root(), PassKind::Read);
    EXPECT_EQ(reads_.front(), "SystemWideData:PREF_HAS_USER");
    EXPECT_EQ(reads_.back(), "PrefVersion:PREF_HAS_CONTENT");
}

// The search visits a node before its children and earlier siblings before later ones. A search
// that starts below the root covers only that node and its subtree, the node itself included.
TEST_F(PrefTreeTest, TreeRefFindsTheFirstNodeInPreOrder) {
    PrefNode* thresholds = get_tree_ref(tree_.root(), "Thresholds");
    ASSERT_NE(thresholds, nullptr);
    EXPECT_EQ(thresholds->parent()->info().key, "Tball2AccelTable");

    PrefNode& mouse4 = node("Mouse4AccelTable");
    EXPECT_EQ(get_tree_ref(mouse4, "Thresholds")->parent(), &mouse4);
    EXPECT_EQ(get_tree_ref(mouse4, "Mouse4AccelTable"), &mouse4);
    EXPECT_EQ(get_tree_ref(mouse4, "Tball2AccelTable"), nullptr);
    EXPECT_EQ(get_tree_ref(tree_.root(), "NoSuchKey"), nullptr);
}

// put_pref stores the current entry (index 0, "No modifiers") into the node's own user dictionary,
// beside "Shift". put_top_pref stores that whole dictionary into the parent, creating the parent's
// dictionary first. del_pref removes the entry and blanks its snapshot slot, so a later put_pref
// stores nothing. del_top_pref takes the whole value back out of the parent. PREF_ITERATING
// survives all four.
TEST_F(PrefTreeTest, IteratingNodeStoresAndRemovesEntriesAndItsWholeValue) {
    // A button dictionary keyed by modifiers, under a parent without a user value yet.
    auto buttons = create_tree_object(PrefType::Dictionary, "ButtonData", nullptr, nullptr, 0);
    PrefNode& button =
        buttons->add_child(create_tree_object(PrefType::Dictionary, "LeftButton", nullptr, nullptr, 0));
    pref_item_info& info = button.info();
    Value response = dict({{"Label", Value::string("Click")}});
    info.user_entry_keys = {"No modifiers"};
    info.user_entries = {response};
    info.user_value = dict({{"Shift", dict({})}});
    info.set(PREF_ITERATING);

    put_pref(button);
    EXPECT_EQ(info.user_value, dict({{"Shift", dict({})}, {"No modifiers", response}}));
    EXPECT_TRUE(info.has(PREF_HAS_USER | PREF_USER_WRITTEN));

    put_top_pref(button);
    EXPECT_TRUE(info.has(PREF_ITERATING));
    EXPECT_EQ(buttons->info().user_value, dict({{"LeftButton", info.user_value}}));
    EXPECT_TRUE(buttons->info().has(PREF_USER_WRITTEN));

    del_pref(button);
    EXPECT_EQ(info.user_value, dict({{"Shift", dict({})}}));
    EXPECT_TRUE(info.user_entries[0].is_null());
    EXPECT_EQ(info.user_entry_keys[0], "");
    put_pref(button); // a cleared entry stores nothing
    EXPECT_EQ(info.user_value, dict({{"Shift", dict({})}}));

    del_top_pref(button);
    EXPECT_TRUE(info.has(PREF_ITERATING));
    EXPECT_FALSE(info.has(PREF_HAS_USER));
    EXPECT_TRUE(info.user_value.is_null());
    EXPECT_EQ(buttons->info().user_value, dict({}));
}

// Whatever the old value was, the user slot becomes an empty value of the node's declared type.
TEST(PrefTreeEngine, UserEntryIsAnEmptyValueOfTheNodesType) {
    const std::pair<PrefType, Value> cases[] = {
        {PrefType::Dictionary, Value::dictionary()},
        {PrefType::Array, Value::array()},
        {PrefType::String, Value::string("")},
        {PrefType::Number, Value::integer(0)},
    };
    for (const auto& [type, expected] : cases) {
        pref_item_info info;
        info.type = type;
        info.user_value = Value::string("old");
        create_user_entry(info);
        EXPECT_EQ(info.user_value.type(), expected.type());
        EXPECT_EQ(info.user_value, expected);
    }
}

// Each snapshot call replaces the whole output and returns the count. Input of the wrong kind
// yields 0 and empties the outputs. Dictionary keys come out in the dictionary's order, and the
// entries share objects with the source rather than copies.
TEST(PrefTreeEngine, SnapshotsReplaceThePreviousEntries) {
    std::vector<Value> entries{num(1), num(2), num(3)};
    std::vector<std::string> keys{"x"};
    Value array = Value::array();
    array.as_array()->push_back(num(7));
    EXPECT_EQ(do_array_from_array(array, entries), 1u);
    EXPECT_EQ(entries, std::vector<Value>{num(7)});
    EXPECT_EQ(do_array_from_array(Value::string("not a list"), entries), 0u);
    EXPECT_TRUE(entries.empty());

    Value shared = dict({});
    EXPECT_EQ(do_array_from_dict(dict({{"b", num(1)}, {"a", shared}}), keys, entries), 2u);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(entries[1].same_object(shared));
    EXPECT_EQ(do_array_from_dict(array, keys, entries), 0u);
    EXPECT_TRUE(keys.empty());
}

// A new node keeps the flags it was given, has null slots, zero counts and indexes, and no data.
// setup_info_pointers gives its parent's info (null while detached) and its own. data_as returns
// the pointer only for the exact stored type.
TEST(PrefTreeEngine, NodesStartEmptyAndCarryTheirHandlers) {
    int runs = 0;
    auto node = create_tree_object(
        PrefType::Number, "ScrollSpeed", [&](PrefTree&, PrefNode&) { ++runs; }, nullptr, PREF_HAS_USER);
    auto [parent, info] = setup_info_pointers(*node);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(info, &get_object_info(*node));
    EXPECT_EQ(info->key, "ScrollSpeed");
    EXPECT_EQ(info->flags, PREF_HAS_USER);
    EXPECT_TRUE(info->user_value.is_null() && info->default_value.is_null());
    EXPECT_EQ(info->user_count + info->default_count + info->user_index + info->default_index, 0u);
    EXPECT_FALSE(info->data.has_value());

    int scratch = 4;
    info->data = &scratch;
    EXPECT_EQ(info->data_as<int>(), &scratch);
    EXPECT_EQ(info->data_as<long>(), nullptr);

    PrefTree tree(create_tree_object(PrefType::Dictionary, "TDPrefData", nullptr, nullptr, 0));
    PrefNode& child = tree.root().add_child(std::move(node));
    EXPECT_EQ(setup_info_pointers(child).parent, &tree.root().info());
    call_children(tree, tree.root(), PassKind::Write);
    // runs stays 1 because the write handler ran once and the read pass skipped the node, which
    // has no read handler.
    call_children(tree, tree.root(), PassKind::Read); // no read handler: skipped
    EXPECT_EQ(runs, 1);
}

// Unnamed bits such as 0x40 have no name. pref_flags_text joins the known names with "|", appends
// leftover bits in hex, and writes "0" for no flags.
TEST(PrefTreeEngine, FlagNames) {
    EXPECT_STREQ(pref_flag_name(PREF_HAS_DEFAULT_SET), "PREF_HAS_DEFAULT_SET");
    EXPECT_STREQ(pref_flag_name(0x40), "");
    EXPECT_EQ(pref_flags_text(PREF_HAS_USER | PREF_ITERATING | 0x100), "PREF_HAS_USER|PREF_ITERATING|0x100");
    EXPECT_EQ(pref_flags_text(0), "0");
}

} // namespace
} // namespace corvane::pref_tree

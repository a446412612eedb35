// The shipped default preferences and the agent's strings they rely on, checked against the schema.
#include "driverapi/transfer_block.h"
#include "platform/base/macroman.h"
#include "platform/cf/bundle.h"
#include "platform/cf/plist_io.h"
#include "platform/iokit/socket_backend.h"
#include "prefstore/pref_schema.h"
#include "prefstore/pref_store.h"
#include "responses/responses.h"
#include "test_support.h"
#include "value_printer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using cf::Value;
using cf::ValueType;
using pref_tree::PrefNode;

// Resource directory that holds the shipped defaults plist and the agent bundle.
const std::filesystem::path kMouseResources = CORVANE_MOUSE_RESOURCES;

// Returns the dictionary under kPrefDataKey. If the file cannot be read, it records the failure
// and returns a null value, so a caller's non-null check stops the test.
Value shipped_defaults() {
    auto file = cf::read_property_list_file(kMouseResources / "TrackDeck_Default.plist");
    EXPECT_TRUE(file.ok()) << file.error().context();
    return file.ok() ? file->as_dictionary()->get(kPrefDataKey) : Value();
}

// Both bounds are inclusive, and any value that is not an integer fails.
bool is_integer_in(const Value& value, int64_t low, int64_t high) {
    const auto number = value.as_integer();
    return number && *number >= low && *number <= high;
}

// Walks a value beside the tree node that handles it and names every key the tree does not know and
// every value of the wrong kind.
class SchemaCheck {
public:
    // One message per fault, each prefixed with the slash-separated path from TDPrefData, so a
    // test can compare the whole list against empty.
    std::vector<std::string> problems;

    // Picks the check by the node's shape. ApplicationSetData holds named sets, each checked
    // against the node's children. A dictionary node without children holds one response per
    // modifier key. A node with children is matched key by key. Anything else is a leaf checked by
    // its key.
    void node(const PrefNode& node, const Value& value, const std::string& path) {
        const std::string& key = node.info().key;
        if (key == kApplicationSetDataKey) {
            for_each_entry(value, path, [&](const Value& set, const std::string& set_path) {
                children(node, set, set_path);
            });
        } else if (node.children().empty() && node.info().type == pref_tree::PrefType::Dictionary) {
            for_each_entry(value, path, [&](const Value& response, const std::string& response_path) {
                this->response(response, response_path);
            });
        } else if (!node.children().empty()) {
            children(node, value, path);
        } else {
            leaf(key, value, path);
        }
    }

private:
    template <typename Each>
    void for_each_entry(const Value& value, const std::string& path, Each each) {
        const cf::Dictionary* dictionary = value.as_dictionary();
        if (dictionary == nullptr || dictionary->empty()) {
            problems.push_back(path + ": not a non-empty dictionary");
            return;
        }
        for (const auto& [key, entry] : *dictionary)
            each(entry, path + "/" + key);
    }

    // Every key in the value must name a child node. Unknown keys are reported and the rest are
    // still checked, so one run lists every fault.
    void children(const PrefNode& node, const Value& value, const std::string& path) {
        const cf::Dictionary* dictionary = value.as_dictionary();
        if (dictionary == nullptr) {
            problems.push_back(path + ": not a dictionary");
            return;
        }
        for (const auto& [key, entry] : *dictionary) {
            const PrefNode* child = nullptr;
            for (const auto& candidate : node.children())
                if (candidate->info().key == key)
                    child = candidate.get();
            if (child == nullptr)
                problems.push_back(path + "/" + key + ": unknown key");
            else
                this->node(*child, entry, path + "/" + key);
        }
    }

    // Each key has its own rule. Names and the version must be strings, the two scroll switches
    // booleans, and the chording speed within 0..0xFFFF. Thresholds must be kThresholdCount
    // numbers in 0..0xFFFF, and the multiplier rows kRowCount rows of kColumnCount numbers in
    // 0..0xFF. All other leaves must lie in 0..0xFF.
    void leaf(const std::string& key, const Value& value, const std::string& path) {
        bool good = false;
        if (key == kApplicationNameKey || key == kPrefVersionKey)
            good = value.as_string() != nullptr;
        else if (key == kClockWiseIsUpKey || key == kSwapScrollAxisKey)
            good = value.type() == ValueType::Boolean;
        else if (key == kChordingSpeedDataKey)
            good = is_integer_in(value, 0, 0xFFFF);
        else if (key == kThresholdsKey)
            good = numbers(value, accel_table::kThresholdCount, 0xFFFF);
        else if (key == kMultiplierRowsKey)
            good = rows(value);
        else
            good = is_integer_in(value, 0, 0xFF); // scroll speed, acceleration levels
        if (!good)
            problems.push_back(path + ": wrong kind of value");
    }

    // The size must match exactly and every element must lie in 0..high.
    static bool numbers(const Value& value, size_t count, int64_t high) {
        const cf::Array* array = value.as_array();
        if (array == nullptr || array->size() != count)
            return false;
        for (const Value& element : *array)
            if (!is_integer_in(element, 0, high))
                return false;
        return true;
    }

    static bool rows(const Value& value) {
        const cf::Array* array = value.as_array();
        if (array == nullptr || array->size() != accel_table::kRowCount)
            return false;
        for (const Value& row : *array)
            if (!numbers(row, accel_table::kColumnCount, 0xFF))
                return false;
        return true;
    }

    // A response may hold only a label, a flag name and a Response. The label must convert
    // strictly to Mac Roman, and its UTF-8 size must not exceed kMaxLabelBytes. Response must be a
    // one-entry dictionary naming a known kind, and a MenuResponse's items are checked as
    // responses in turn.
    void response(const Value& value, const std::string& path) {
        const cf::Dictionary* dictionary = value.as_dictionary();
        if (dictionary == nullptr) {
            problems.push_back(path + ": not a dictionary");
            return;
        }
        // std::less<> makes the set transparent, so contains can look up a key without building a
        // std::string.
        static const std::set<std::string, std::less<>> kKinds = {
            "StandardResponse", "MenuResponse", "LaunchURL", "Keystrokes",
            "MoreClicks",       "LaunchFile",   "PasteText"};
        for (const auto& [key, entry] : *dictionary) {
            if (key == responses::kButtonLabelKey) {
                const std::string* label = entry.as_string();
                if (label == nullptr ||
                    !base::macroman::from_utf8(*label, base::macroman::Conversion::Strict).ok() ||
                    label->size() > driverapi::kMaxLabelBytes)
                    problems.push_back(path + "/ButtonLabel: not a label of at most 31 bytes");
            } else if (key == responses::kResponseFlagsKey) {
                if (entry.as_string() == nullptr || !driverapi::response_flag_value(*entry.as_string()))
                    problems.push_back(path + "/ResponseFlags: not a flag name");
            } else if (key == responses::kResponseKey) {
                const cf::Dictionary* kind = entry.as_dictionary();
                if (kind == nullptr || kind->size() != 1 || !kKinds.contains(kind->entries().front().first))
                    problems.push_back(path + "/Response: not one known kind");
                else if (kind->entries().front().first == responses::kMenuResponseKind)
                    menu(kind->entries().front().second, path + "/Response/MenuResponse");
            } else {
                problems.push_back(path + "/" + key + ": unknown key");
            }
        }
    }

    // Menu items are numbered from 1 in their paths, and each item must itself be a full response.
    void menu(const Value& value, const std::string& path) {
        const cf::Array* items = value.as_array();
        if (items == nullptr || items->empty()) {
            problems.push_back(path + ": not a non-empty array");
            return;
        }
        for (size_t index = 0; index < items->size(); ++index)
            response(items->at(index), path + "/" + std::to_string(index + 1));
    }
};

// Preferences are kept entirely inside the temporary folder, and the schema context is built over
// a socket-backed driver channel, so the test touches no real user files.
class ShippedDefaultsTest : public ::testing::Test {
protected:
    test::TempDir folder;
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
    driverapi::DriverChannel channel{*services};
    cf::Preferences preferences{cf::PreferenceLocations{folder.path(), folder.path(), folder.path(), "host"}};
    SchemaContext context{channel, preferences, std::string(kPrefDomain)};
};

TEST_F(ShippedDefaultsTest, EveryKeyIsKnownAndEveryValueHasItsKind) {
    const Value defaults = shipped_defaults();
    ASSERT_NE(defaults.as_dictionary(), nullptr);
    // The real schema tree, so the check follows exactly the keys the agent reads.
    auto tree = create_pref_tree(context);
    SchemaCheck check;
    check.node(tree->root(), defaults, "TDPrefData");
    EXPECT_EQ(check.problems, std::vector<std::string>{});

    // What the file must hold, not merely may: one "Default" set first with every button of a set, the
    // preset buttons, the five levels and tables, and a layout the 3.0.0 conversion does not apply to.
    const cf::Dictionary& data = *defaults.as_dictionary();
    const Value sets = data.get(kApplicationSetDataKey);
    ASSERT_NE(sets.as_dictionary(), nullptr);
    // The key lists are compared as vectors, so the order in the file must match the expected
    // order as well as the contents.
    EXPECT_EQ(sets.as_dictionary()->keys(), std::vector<std::string>{"Default"});
    const Value set = sets.as_dictionary()->get(kDefaultSetName);
    const Value buttons = set.as_dictionary()->get(kButtonDataKey);
    EXPECT_EQ(buttons.as_dictionary()->keys(),
              std::vector<std::string>(kSetButtonKeys.begin(), kSetButtonKeys.end()));
    EXPECT_EQ(set.as_dictionary()->get(kScrollingDataKey).as_dictionary()->keys(),
              (std::vector<std::string>{"ScrollSpeed", "ClockWiseIsUp", "SwapScrollAxis"}));
    const Value system = data.get(kSystemWideDataKey);
    EXPECT_EQ(system.as_dictionary()->keys(),
              (std::vector<std::string>{"AccelerationData", "AccelerationTableData", "ChordingSpeedData",
                                        "GlobalButtonData"}));
    EXPECT_EQ(system.as_dictionary()->get(kGlobalButtonDataKey).as_dictionary()->keys(),
              std::vector<std::string>(kPresetButtonKeys.begin(), kPresetButtonKeys.end()));
    std::vector<std::string> level_keys;
    std::vector<std::string> table_keys;
    // The expected level and table keys follow kAccelerationClasses in order.
    for (const AccelerationClass& device : kAccelerationClasses) {
        level_keys.emplace_back(device.level_key);
        table_keys.emplace_back(device.table_key);
    }
    EXPECT_EQ(system.as_dictionary()->get(kAccelerationDataKey).as_dictionary()->keys(), level_keys);
    EXPECT_EQ(system.as_dictionary()->get(kAccelerationTableDataKey).as_dictionary()->keys(), table_keys);
    const std::string* version = data.get(kPrefVersionKey).as_string();
    ASSERT_NE(version, nullptr);
    EXPECT_NE(*version, kAssumedPrefVersion);
}

// Every response builds into blocks, and the blocks read back to exactly the file's dictionary, so a
// driver loaded with the defaults saves nothing for them.
TEST_F(ShippedDefaultsTest, EveryResponseBuildsAndReadsBackAsItself) {
    const Value defaults = shipped_defaults();
    ASSERT_NE(defaults.as_dictionary(), nullptr);
    const Value set_buttons = defaults.as_dictionary()
                                  ->get(kApplicationSetDataKey)
                                  .as_dictionary()
                                  ->get(kDefaultSetName)
                                  .as_dictionary()
                                  ->get(kButtonDataKey);
    const Value preset_buttons =
        defaults.as_dictionary()->get(kSystemWideDataKey).as_dictionary()->get(kGlobalButtonDataKey);

    // For each set button and each preset button, the "No modifiers" response is built into
    // transfer blocks in a 65536-byte buffer. The blocks are read back against the file's own
    // response, and what differs is written into an empty dictionary. That dictionary must stay
    // empty, stderr must stay silent and no blocks may be left unread.
    for (const Value& buttons : {set_buttons, preset_buttons}) {
        for (const auto& [key, button] : *buttons.as_dictionary()) {
            SCOPED_TRACE(key);
            const Value response = button.as_dictionary()->get(kNoModifiersKey);
            auto node =
                pref_tree::create_tree_object(pref_tree::PrefType::Dictionary, key, nullptr, nullptr, 0);
            std::vector<uint8_t> buffer(65536);
            driverapi::tdtransfer_block builder;
            driverapi::TDTransferStart(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
            responses::response_cursor cursor;
            cursor.header.button_id = *driverapi::button_id_for_key(key);
            cursor.builder = &builder;
            // The response code reaches the cursor, with its button id and builder, through the
            // node's data slot.
            node->info().data = &cursor;

            test::CapturedStderr errors;
            ASSERT_TRUE(responses::get_resp_data(*node, response, Value()));
            const uint32_t length = driverapi::TDTransferEnd(&builder);
            ASSERT_LE(length, buffer.size());
            // The reader is given the written bytes from offset 4, stopping 6 bytes short of the
            // length TDTransferEnd reported.
            responses::start_response_run(cursor, std::span(buffer).subspan(4, length - 6));
            const Value read_back = Value::dictionary();
            ASSERT_TRUE(responses::put_resp_data(*node, read_back, response).ok());
            EXPECT_EQ(errors.finish(), "");
            EXPECT_EQ(read_back, Value::dictionary()) << "what differs from the file";
            EXPECT_EQ(cursor.remaining, 0u) << "blocks left unread";
        }
    }
}

// The preset buttons' default menus name their items and reach the web page through the agent's strings.
TEST(ShippedAgentStrings, HoldTheDefaultMenuTexts) {
    // The menu texts come from the agent bundle in the resource directory, and from_bundle takes
    // the bundle by pointer.
    auto bundle = cf::Bundle::create(kMouseResources / "TrackDeck Background.app");
    ASSERT_TRUE(bundle.ok()) << bundle.error().context();
    const PresetMenuTexts texts = PresetMenuTexts::from_bundle(&*bundle);
    EXPECT_EQ(texts.home_page_name, "Home Page");
    EXPECT_EQ(texts.web_page_name, "Corvane Web Site");
    EXPECT_EQ(texts.web_page_url, "https://www.corvane.com/");
}

} // namespace
} // namespace corvane::prefstore

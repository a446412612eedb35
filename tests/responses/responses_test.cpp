/*
 * Tests the response code without a driver: a Button builds a response dictionary into transfer
 * blocks with get_resp_data, and reads blocks back into a dictionary with start_response_run
 * followed by put_resp_data through the same cursor. The helpers seal, dataspace and raw_block
 * make blocks by hand, malformed ones included, so the reading side can be fed input that the
 * builder never writes. The tests cover the block for each kind, a menu as a base block followed
 * by item blocks, the stderr message for each refused value, the problems check_response_value
 * reports, round trips of the shared cases, kind recognition from raw actions, leaving out what
 * equals the defaults, and refusing malformed runs without reading past them.
 */
#include "driverapi/response_block.h"
#include "driverapi/transfer_block.h"
#include "response_values.h"
#include "responses/responses.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::responses {
namespace {

using namespace corvane::responses::test;
using corvane::test::CapturedStderr;
using driverapi::act_item;

using driverapi::make_act_item;

// Dataspace strings are NUL-terminated; this adds the terminator, so "ab" becomes {'a', 'b', 0}.
std::vector<uint8_t> with_nul(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// A transfer block around `payload`, with its length and checksum.
std::vector<uint8_t> seal(const std::vector<uint8_t>& payload) {
    // The buffer is sized as the payload plus kTransferMinimumBlock, the builder's own overhead,
    // and the whole vector is returned as one block.
    std::vector<uint8_t> block(payload.size() + driverapi::kTransferMinimumBlock);
    driverapi::tdtransfer_block builder;
    // The three calls go in this order: start the builder on the buffer, add the payload, then end
    // the block.
    driverapi::TDTransferStart(&builder, block.data(), static_cast<uint32_t>(block.size()));
    driverapi::TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
    driverapi::TDTransferEnd(&builder);
    return block;
}

// Index, declared length, then the data, sealed as a block of its own; the declared length is a
// separate argument so that cases can make it disagree with the data.
std::vector<uint8_t> dataspace(int16_t ds_index, uint16_t ds_length, const std::vector<uint8_t>& data) {
    base::ByteWriter writer;
    writer.put_i16(ds_index).put_u16(ds_length).put_bytes(data);
    return seal(writer.bytes());
}

// One hand-made response block. The defaults give button 0, no modifiers, menu index 0, the label
// "Raw" and no actions, and tests use designated initializers to override only what a case needs.
struct RawBlock {
    uint8_t button_id = 0;
    uint8_t mods = 0;
    int16_t menu_index = 0;
    std::string label = "Raw";
    uint16_t flags = 0;
    std::vector<act_item> actions = {};
    std::optional<uint16_t> num_actions = {}; // default: the actions' count
    // Only the declared count; the tail must supply the blocks, and tests set the two apart to
    // reach the reader's error paths.
    uint16_t num_dataspaces = 0;
    std::vector<uint8_t> tail = {}; // bytes after the actions: dataspace blocks
};

std::vector<uint8_t> raw_block(const RawBlock& raw) {
    driverapi::response_block_header header;
    header.button_id = raw.button_id;
    header.mods = raw.mods;
    header.menu_index = raw.menu_index;
    // Copies the label's bytes into the header's name field with no terminator added, so a label
    // that fills the field, like the 32 'n's below, carries no NUL.
    std::copy(raw.label.begin(), raw.label.end(), header.action_list_info.name_str.begin());
    header.action_list_info.flags = raw.flags;
    // An explicit num_actions replaces the real count, so a header can claim more actions than
    // follow it.
    header.num_actions = raw.num_actions.value_or(static_cast<uint16_t>(raw.actions.size()));
    header.num_dataspaces = raw.num_dataspaces;
    base::ByteWriter writer;
    // Header, then each action, then the tail, all inside one sealed block.
    header.write_to(writer);
    for (const act_item& item : raw.actions)
        item.write_to(writer);
    writer.put_bytes(raw.tail);
    return seal(writer.bytes());
}

// Drops the last byte, which leaves a block shorter than the length it records.
std::vector<uint8_t> without_last(std::vector<uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
}

// Joins sealed blocks into one run, the form the reader walks block by block.
std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> blocks) {
    std::vector<uint8_t> run;
    for (const auto& block : blocks)
        run.insert(run.end(), block.begin(), block.end());
    return run;
}

// A button node with its cursor and a builder of room enough.
class Button {
public:
    // The builder is started on the button's own buffer and attached to the cursor, and the node
    // points at that cursor, so get_resp_data writes into buffer_ and put_resp_data reads through
    // the same cursor.
    explicit Button(uint8_t button_id = 0, uint8_t mods = 0) {
        driverapi::TDTransferStart(&builder_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        cursor.builder = &builder_;
        cursor.header.button_id = button_id;
        cursor.header.mods = mods;
        node.info().data = &cursor;
    }

    // Returns get_resp_data's result, which is false when the response is refused.
    bool build(const Value& response, const Value& defaults = {}) {
        return get_resp_data(node, response, defaults);
    }

    // The committed blocks.
    [[nodiscard]] std::vector<uint8_t> blocks() const {
        // Skips the leading kTransferLengthBytes of the buffer and stops at builder_.used, the end
        // of what has been written so far.
        return {buffer_.begin() + driverapi::kTransferLengthBytes, buffer_.begin() + builder_.used};
    }
    [[nodiscard]] std::vector<driverapi::response_block> parsed() const {
        // Parses a copy of the committed bytes; a parse stop fails the test with its context, and
        // run.blocks is returned either way.
        const auto bytes = blocks();
        auto run = driverapi::read_response_blocks(bytes);
        EXPECT_FALSE(run.stop) << run.stop->context();
        return run.blocks;
    }

    // Reads the response of the first block of `run` into a new dictionary.
    Value read(const std::vector<uint8_t>& run, const Value& defaults = {}, base::Status* status = nullptr) {
        // Points the cursor at the run; put_resp_data then reads the first block, and for a menu
        // its items, leaving cursor.remaining at the count of unread bytes.
        start_response_run(cursor, run);
        Value destination = Value::dictionary();
        const base::Status result = put_resp_data(node, destination, defaults);
        // A caller that passes status checks the result itself; otherwise a failed read fails the
        // test here.
        if (status != nullptr)
            *status = result;
        else
            EXPECT_TRUE(result.ok()) << result.error().context();
        return destination;
    }

    response_cursor cursor;
    pref_tree::PrefNode node{pref_tree::pref_item_info{}};

private:
    // Enough room for every response these tests build.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(16384);
    driverapi::tdtransfer_block builder_;
};

TEST(Responses, BuildsOneBlockForEachKind) {
    struct Case {
        const char* name;
        uint8_t button_id;
        uint8_t mods;
        Value response;
        Value defaults;
        std::string label; // as the block carries it
        uint16_t flags;
        std::vector<act_item> actions;
        std::vector<std::vector<uint8_t>> dataspaces = {};
    };
    const Case cases[] = {
        {"standard with the default label",
         0,
         0x02,
         dict({{"Response", dict({{"StandardResponse", str("Drag")}})}}),
         response("Grab", "Default", "StandardResponse", str("Click")),
         "Grab",
         0,
         {make_act_item(0x0001, 0, 1), make_act_item(0x0002, 0, 8)}},
        {"more clicks with nothing set",
         1,
         0,
         response("M", "None", "MoreClicks", dict({})),
         {},
         "M",
         0,
         {make_act_item(0x0001, 0, 1), make_act_item(0x0002, 0, 2)}},
        {"more clicks with everything set",
         2,
         0,
         response("M", "None", "MoreClicks",
                  dict({{"Modifiers", str("Shift")},
                        {"ClickID", str("RightClick")},
                        {"Double", boolean(true)},
                        {"Drag", boolean(true)}})),
         {},
         "M",
         0,
         {make_act_item(0x0004, 0, 1, 0x01), make_act_item(0x0008, 0, 1, 0x01),
          make_act_item(0x0004, 0, 1, 0x01), make_act_item(0x0008, 0, 8, 0x01)}},
        // "CapsLock" is not a click modifier, so the names end there.
        {"more clicks on button 5",
         3,
         0,
         response("M", "None", "MoreClicks",
                  dict({{"Modifiers", str("cmd+CapsLock+Shift")}, {"ClickID", str("Button5Click")}})),
         {},
         "M",
         0,
         {make_act_item(0x0040, 5, 1, 0x08), make_act_item(0x0080, 5, 2, 0x08)}},
        {"more clicks of an unknown button",
         3,
         0,
         response("M", "None", "MoreClicks",
                  dict({{"ClickID", str("Button9Click")}, {"Double", str("yes")}})),
         {},
         "M",
         0,
         {make_act_item(0x0001, 0, 1), make_act_item(0x0002, 0, 2)}},
        {"keystrokes",
         4,
         0x10,
         response("K", "None", "Keystrokes", arr({str("cmd+shift+z"), str("Shift+Num +"), str("F1")})),
         {},
         "K",
         0,
         {make_act_item(0x0200, 6, 2, 0x09), make_act_item(0x0200, 69, 2, 0x01),
          make_act_item(0x0200, 122, 2, 0)}},
        {"keystrokes on a preset button",
         18,
         0,
         response("K", "None", "Keystrokes", arr({str("Esc")})),
         {},
         "K",
         0x0004,
         {make_act_item(0x0200, 53, 2)}},
        {"no keystrokes", 5, 0, response("K", "None", "Keystrokes", arr({})), {}, "K", 0, {}},
        {"launch URL",
         6,
         0,
         response("U", "Global", "LaunchURL", str("http://caf\xC3\xA9/")),
         {},
         "U",
         0,
         {make_act_item(0x7F00, 0, 2)},
         {with_nul("http://caf\x8E/")}},
        {"empty URL",
         7,
         0,
         response("U", "None", "LaunchURL", str("")),
         {},
         "U",
         0,
         {make_act_item(0x7F00, 0, 2)},
         {{0}}},
        {"paste text",
         8,
         0,
         response("T", "None", "PasteText", str("caf\xC3\xA9")),
         {},
         "T",
         0,
         {make_act_item(0x7700, 0, 2)},
         {with_nul("caf\xC3\xA9")}},
        {"launch file",
         20,
         0,
         response("F", "None", "LaunchFile", bytes({1, 0, 2})),
         {},
         "F",
         0x0004,
         {make_act_item(0x7E00, 0, 2)},
         {{1, 0, 2}}},
        {"long label",
         9,
         0,
         response("\xE2\x80\xA6" + std::string(40, 'x'), "None", "StandardResponse", str("HomePage")),
         {},
         "\xC9" + std::string(30, 'x'),
         0,
         {make_act_item(0x5200, 0, 1)}},
    };
    // Each case builds on a fresh button and must produce exactly one block whose header copies
    // the button and modifiers and keeps menu index 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button button(c.button_id, c.mods);
        ASSERT_TRUE(button.build(c.response, c.defaults));
        const auto blocks = button.parsed();
        ASSERT_EQ(blocks.size(), 1u);
        const auto& block = blocks.front();
        EXPECT_EQ(block.header.button_id, c.button_id);
        EXPECT_EQ(block.header.mods, c.mods);
        EXPECT_EQ(block.header.menu_index, 0);
        // This is the label as the block carries it: it comes from the defaults when the response
        // has none, and the long one is converted and cut, its three-byte lead and 40 x's becoming
        // one byte and 30 x's.
        EXPECT_EQ(block.header.action_list_info.name(), c.label);
        // These flags follow the button, not ResponseFlags: "Global" on button 6 gives 0, while
        // buttons 18 and 20 give 0x0004 under "None".
        EXPECT_EQ(block.header.action_list_info.flags, c.flags);
        EXPECT_EQ(block.header.action_list_info.short_cut, 0xFF);
        EXPECT_EQ(block.actions, c.actions);
        ASSERT_EQ(block.dataspaces.size(), c.dataspaces.size());
        for (size_t index = 0; index < c.dataspaces.size(); ++index) {
            // Every dataspace the builder writes in these cases has index 0.
            EXPECT_EQ(block.dataspaces[index].ds_index, 0);
            EXPECT_EQ(block.dataspaces[index].data, c.dataspaces[index]);
        }
    }
}

TEST(Responses, BuildsAMenuAsABaseBlockAndItsItems) {
    Button preset(19, 0x01);
    // Captures stderr so the refusal of the nested menu item can be checked once the build is
    // done.
    CapturedStderr captured;
    ASSERT_TRUE(
        preset.build(response("Menu", "None", "MenuResponse",
                              arr({response("One", "None", "StandardResponse", str("Click")),
                                   response("Inner", "None", "MenuResponse",
                                            arr({response("X", "None", "StandardResponse", str("Click"))})),
                                   response("Web", "None", "LaunchURL", str("http://x/"))}))));
    // The nested menu item is refused with a message, yet the build as a whole succeeds.
    EXPECT_EQ(captured.finish(),
              "TrackDeck Background: Invalid Menu Response - A menu item cannot be a menu\n");

    const auto blocks = preset.parsed();
    ASSERT_EQ(blocks.size(), 3u);
    // On this button the base block has an empty name and flags 0x8006, and its one action carries
    // 3, the count of items including the refused one.
    EXPECT_EQ(blocks[0].header.menu_index, 0);
    EXPECT_EQ(blocks[0].header.action_list_info.name(), "");
    EXPECT_EQ(blocks[0].header.action_list_info.flags, 0x8006);
    EXPECT_EQ(blocks[0].actions, (std::vector{make_act_item(0x2000, 3, 1)}));
    // The refused item leaves a gap: the items around it keep their own indexes.
    EXPECT_EQ(blocks[1].header.menu_index, 1);
    EXPECT_EQ(blocks[1].header.action_list_info.name(), "One");
    EXPECT_EQ(blocks[1].header.action_list_info.flags, 0x0004);
    EXPECT_EQ(blocks[2].header.menu_index, 3);
    EXPECT_EQ(blocks[2].header.action_list_info.name(), "Web");
    EXPECT_EQ(blocks[2].dataspaces.size(), 1u);
    for (const auto& block : blocks) {
        EXPECT_EQ(block.header.button_id, 19);
        EXPECT_EQ(block.header.mods, 0x01);
    }
    // The cursor's header is left as the base block's: menu index 0 with the menu's own label
    // "Menu", even though the block written carries an empty name.
    EXPECT_EQ(preset.cursor.header.menu_index, 0);
    EXPECT_EQ(preset.cursor.header.action_list_info.name(), "Menu");

    // On button 2 the menu keeps its label and flags 0, and an empty item list still yields the
    // base block, its action carrying 0.
    Button plain(2);
    ASSERT_TRUE(plain.build(response("Tools", "None", "MenuResponse", arr({}))));
    const auto base = plain.parsed();
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base[0].header.action_list_info.name(), "Tools");
    EXPECT_EQ(base[0].header.action_list_info.flags, 0);
    EXPECT_EQ(base[0].actions, (std::vector{make_act_item(0x2000, 0, 1)}));
}

TEST(Responses, RefusesAValueOfTheWrongKindWithItsMessage) {
    // 256 items, one more than the 255 a menu accepts, to reach the too-many message.
    Value too_many = Value::array();
    for (int index = 0; index < 256; ++index)
        too_many.as_array()->push_back(response("I", "None", "StandardResponse", str("Click")));
    struct Case {
        const char* kind;
        Value value;
        const char* message;
    };
    const Case cases[] = {
        {"StandardResponse", Value::integer(5),
         "TrackDeck Background: Invalid Simple Response - Not a CFString\n"},
        {"StandardResponse", str("Jump"), "TrackDeck Background: Couldn't find standard response\n"},
        {"MenuResponse", str("x"), "TrackDeck Background: Invalid Menu Response - Not a CFArray\n"},
        {"MenuResponse", too_many, "TrackDeck Background: Invalid Menu Response - More than 255 items\n"},
        {"LaunchURL", bytes({1}), "TrackDeck Background: Invalid Launch URL Response - Not a CFString\n"},
        {"LaunchURL", str("http://\xE4\xBE\x8B.jp/"),
         "TrackDeck Background: Cannot convert URL string to C string\n"},
        {"Keystrokes", str("A"), "TrackDeck Background: Invalid Keystroke Response - Not an array\n"},
        {"Keystrokes", arr({str("A"), Value::integer(3)}),
         "TrackDeck Background: Invalid Keystroke Response - Not a string\n"},
        {"Keystrokes", arr({str("A"), str("Cmd")}),
         "TrackDeck Background: Invalid Keystroke Response - Not a keystroke: \n"},
        {"MoreClicks", arr({}), "TrackDeck Background: Invalid More Clicks Response - Not a Dictionary\n"},
        {"LaunchFile", str("/tmp/file"),
         "TrackDeck Background: Invalid Launch File Response - Not a CFData\n"},
        {"PasteText", Value::integer(1), "TrackDeck Background: Invalid Text Response - Not a string\n"},
        {"PasteText", str("\xFF"), "TrackDeck Background: Cannot convert Paste Text string to UTF8\n"},
    };
    // Each refusal returns false, prints its one-line message with the program prefix, and commits
    // no block, so nothing of the refused response reaches the buffer.
    for (const Case& c : cases) {
        Button button;
        CapturedStderr captured;
        EXPECT_FALSE(button.build(response("L", "None", c.kind, c.value)));
        EXPECT_EQ(captured.finish(), c.message);
        EXPECT_TRUE(button.blocks().empty()) << c.message;
    }
}

TEST(Responses, BuildsNothingSilentlyWithoutALabelFlagsOrResponse) {
    const Value kind = dict({{"StandardResponse", str("Click")}});
    // No label, no flags, no Response, a label of the wrong type, an empty or unknown kind, or a
    // value that is not a dictionary: unlike the wrong-kind values above, each of these is refused
    // with no message.
    const Value cases[] = {
        dict({{"ResponseFlags", str("None")}, {"Response", kind}}),
        dict({{"ButtonLabel", str("L")}, {"Response", kind}}),
        dict({{"ButtonLabel", str("L")}, {"ResponseFlags", str("None")}}),
        dict({{"ButtonLabel", Value::integer(1)}, {"ResponseFlags", str("None")}, {"Response", kind}}),
        dict({{"ButtonLabel", str("L")}, {"ResponseFlags", str("None")}, {"Response", dict({})}}),
        dict({{"ButtonLabel", str("L")},
              {"ResponseFlags", str("None")},
              {"Response", dict({{"Teleport", str("x")}})}}),
        str("not a dictionary"),
    };
    for (const Value& response : cases) {
        Button button;
        CapturedStderr captured;
        EXPECT_FALSE(button.build(response, Value()));
        EXPECT_EQ(captured.finish(), "");
        EXPECT_TRUE(button.blocks().empty());
    }
    // What the response lacks comes from the defaults, key by key.
    Button button;
    // The response supplies only Response; the label and flags come from the defaults, so the
    // block's name is "D".
    EXPECT_TRUE(button.build(dict({{"Response", kind}}),
                             dict({{"ButtonLabel", str("D")}, {"ResponseFlags", str("None")}})));
    EXPECT_EQ(button.parsed().at(0).header.action_list_info.name(), "D");
}

TEST(Responses, ACheckNamesWhatTheFileGetsWrong) {
    struct Case {
        Value response;
        std::vector<std::string> problems;
        bool usable;
    };
    const Value click = dict({{"StandardResponse", str("Click")}});
    // check_response_value lists every problem in order and says whether the response can still be
    // used. A label or flags of the wrong type falls back to its default and stays usable, a bad
    // Response or kind does not, and a bad menu item only drops that item, numbered from 1.
    const Case cases[] = {
        {response("L", "None", "LaunchURL", str("http://x/")), {}, true},
        {dict({{"Response", click}}), {}, true},
        {response("L", "None", "LaunchUrl", str("http://x/")),
         {"unknown response kind \"LaunchUrl\"; the button's default response applies"},
         false},
        {dict({{"ButtonLabel", Value::integer(1)}, {"ResponseFlags", arr({})}, {"Response", click}}),
         {"ButtonLabel is an integer, not a string; its default applies",
          "ResponseFlags is an array, not a string; its default applies"},
         true},
        {dict({{"Response", str("Click")}}),
         {"Response is a string, not a dictionary; the button's default response applies"},
         false},
        {str("Click"),
         {"the response is a string, not a dictionary; the button's default response applies"},
         false},
        {response("M", "None", "MenuResponse",
                  arr({response("A", "None", "StandardResponse", str("Click")),
                       response("B", "None", "Teleport", str("x"))})),
         {"menu item 2: unknown response kind \"Teleport\"; the item is left out"},
         true},
    };
    for (const Case& test : cases) {
        const ResponseCheck check = check_response_value(test.response);
        EXPECT_EQ(check.problems, test.problems);
        EXPECT_EQ(check.usable, test.usable);
    }
}

TEST(Responses, RoundTripsEveryKindThroughBlocks) {
    for (const RoundTripCase& c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        Button button(c.button_id, c.mods);
        // The same defaults go to building and to reading back; the read leaves out whatever
        // equals them.
        ASSERT_TRUE(button.build(c.original, c.defaults));
        Value destination = Value::dictionary();
        const auto blocks = button.blocks();
        // The run is the button's own committed blocks, so a menu's item blocks follow its base
        // block here just as they would in the driver.
        start_response_run(button.cursor, blocks);
        ASSERT_TRUE(put_resp_data(button.node, destination, c.defaults).ok());
        EXPECT_EQ(destination, c.expected);
        EXPECT_EQ(button.cursor.remaining, 0u) << "every block of the response is consumed";
        // PREF_HAS_CONTENT must be set exactly when the read leaves something in the dictionary.
        EXPECT_EQ(button.node.info().has(pref_tree::PREF_HAS_CONTENT), !c.expected.as_dictionary()->empty());
    }
}

TEST(Responses, RecognisesKindsInOrderAndFallsBackToClick) {
    struct Case {
        const char* name;
        std::vector<act_item> actions;
        Value expected; // the "Response" entry, or null when none is stored
        const char* message;
    };
    // Among these rows: a standard response is recognised from its actions alone; two actions that
    // disagree in button or kind fall back to the Click standard response with a message; modifier
    // byte 0x90, named CapsLock and Hard in the cases, reads back as CapsLock for a keystroke but
    // gives no modifiers string for a click; and a key code above 127 gives no keystroke string.
    const Case cases[] = {
        {"no actions", {}, dict({{"StandardResponse", str("DoNothing")}}), ""},
        {"application menu, act_seq not compared",
         {make_act_item(0x7200, 1, 2)},
         dict({{"StandardResponse", str("ApplicationMenu")}}),
         ""},
        {"scroll up",
         {make_act_item(0x3000, 8, 1), make_act_item(0x3000, 8, 2)},
         dict({{"StandardResponse", str("ScrollUp")}}),
         ""},
        {"a click with Shift",
         {make_act_item(0x0001, 0, 1, 0x01), make_act_item(0x0002, 0, 2, 0x01)},
         dict({{"MoreClicks", dict({{"Modifiers", str("Shift")},
                                    {"ClickID", str("Click")},
                                    {"Double", boolean(false)},
                                    {"Drag", boolean(false)}})}}),
         ""},
        {"a middle double click",
         {make_act_item(0x0010, 0, 1), make_act_item(0x0020, 0, 1), make_act_item(0x0010, 0, 1),
          make_act_item(0x0020, 0, 2)},
         dict({{"MoreClicks", dict({{"ClickID", str("MiddleClick")},
                                    {"Double", boolean(true)},
                                    {"Drag", boolean(false)}})}}),
         ""},
        {"a latched button 4 click with Ctrl",
         {make_act_item(0x0040, 4, 1, 0x02), make_act_item(0x0080, 4, 8, 0x02)},
         dict({{"MoreClicks", dict({{"Modifiers", str("Ctrl")},
                                    {"ClickID", str("Button4Click")},
                                    {"Double", boolean(false)},
                                    {"Drag", boolean(true)}})}}),
         ""},
        {"keystrokes with CapsLock and Hard",
         {make_act_item(0x0200, 0, 2, 0x90)},
         dict({{"Keystrokes", arr({str("CapsLock+A")})}}),
         ""},
        {"button clicks on different buttons",
         {make_act_item(0x0040, 4, 1), make_act_item(0x0080, 5, 2)},
         dict({{"StandardResponse", str("Click")}}),
         "TrackDeck Background: Cannot make standard prefs - no matching response"},
        {"press and release of different buttons",
         {make_act_item(0x0001, 0, 1), make_act_item(0x0008, 0, 2)},
         dict({{"StandardResponse", str("Click")}}),
         "TrackDeck Background: Cannot make standard prefs - no matching response"},
        {"a click with only CapsLock and Hard",
         {make_act_item(0x0001, 0, 1, 0x90), make_act_item(0x0002, 0, 2, 0x90)},
         Value(),
         "TrackDeck Background: Cannot make more clicks prefs - no modifiers string"},
        {"a key code above 127",
         {make_act_item(0x0200, 1, 2), make_act_item(0x0200, 128, 2)},
         Value(),
         "TrackDeck Background: Cannot make keystroke prefs - no string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button button;
        // Every case uses one hand-made block with flags 0x0003 and label "Raw", so only the
        // actions vary.
        const auto run = raw_block({.flags = 0x0003, .actions = c.actions});
        CapturedStderr captured;
        // The read succeeds even when recognition fails: two cases fall back to Click with a
        // message, and two store no Response at all.
        const Value saved = button.read(run);
        EXPECT_EQ(captured.finish(), c.message);
        // When expected is null, no Response may be stored, which get reports as a null Value.
        EXPECT_EQ(saved.as_dictionary()->get("Response"), c.expected.is_null() ? Value() : c.expected);
        EXPECT_EQ(saved.as_dictionary()->get("ButtonLabel"), str("Raw"));
        EXPECT_FALSE(saved.as_dictionary()->contains("ResponseFlags")) << "0x0003 has no name";
        EXPECT_EQ(button.cursor.remaining, 0u);
    }
}

TEST(Responses, LeavesOutWhatEqualsTheDefaults) {
    // drag matches these defaults in every key; click differs only in the last argument of its
    // second action, 8 against 2, which is what separates Drag from Click here.
    const Value defaults = response("Grab", "None", "StandardResponse", str("Drag"));
    const auto drag =
        raw_block({.label = "Grab", .actions = {make_act_item(0x0001, 0, 1), make_act_item(0x0002, 0, 8)}});
    const auto click =
        raw_block({.label = "Grab", .actions = {make_act_item(0x0001, 0, 1), make_act_item(0x0002, 0, 2)}});
    Button button;

    // What the destination held before is replaced or removed, key by key.
    start_response_run(button.cursor, drag);
    // The destination starts with other keys and with the content flag set, to show that the read
    // replaces and removes rather than merges.
    Value destination = response("Old", "Global", "PasteText", str("old"));
    button.node.info().set(pref_tree::PREF_HAS_CONTENT);
    ASSERT_TRUE(put_resp_data(button.node, destination, defaults).ok());
    // Every key of the drag block equals its default, so all the old keys are removed and the
    // content flag is cleared.
    EXPECT_EQ(destination, dict({}));
    EXPECT_FALSE(button.node.info().has(pref_tree::PREF_HAS_CONTENT));

    start_response_run(button.cursor, click);
    ASSERT_TRUE(put_resp_data(button.node, destination, defaults).ok());
    // Only Response differs from the defaults, so only Response is written, and the content flag
    // is set again.
    EXPECT_EQ(destination, dict({{"Response", dict({{"StandardResponse", str("Click")}})}}));
    EXPECT_TRUE(button.node.info().has(pref_tree::PREF_HAS_CONTENT));

    // A default "Response" of more than one entry never matches.
    const Value two_kinds =
        dict({{"Response", dict({{"StandardResponse", str("Drag")}, {"PasteText", str("x")}})}});
    EXPECT_EQ(button.read(drag, two_kinds).as_dictionary()->get("Response"),
              dict({{"StandardResponse", str("Drag")}}));
}

TEST(Responses, RefusesMalformedBlocksWithoutReadingPastThem) {
    const act_item url = make_act_item(0x7F00, 0, 2);
    // A valid block with no actions, the base for the cut-short and bad-checksum cases.
    const auto header_only = raw_block({});
    std::vector<uint8_t> bad_checksum = header_only;
    // Flips one bit of byte 10, inside the block, which the reader must catch as a bad checksum
    // while the length still reads as valid.
    bad_checksum[10] ^= 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> run;
    };
    const Case invalid[] = {
        {"an empty run", {}},
        {"a header cut short", seal(std::vector<uint8_t>(43, 0))},
        {"a run shorter than its block", without_last(header_only)},
        {"fewer actions than counted", raw_block({.actions = {url, url}, .num_actions = 3})},
        {"a bad checksum", bad_checksum},
        {"a length below the smallest block", {3, 0, 0, 0, 0, 0}},
    };
    // Unlike the dataspace failures below, these fail the whole run: put_resp_data returns
    // kParamErr, prints nothing and leaves the destination as it was.
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.name);
        Button button;
        CapturedStderr captured;
        // Order matters: start_response_run points the cursor at the run before put_resp_data
        // reads from it.
        start_response_run(button.cursor, c.run);
        Value destination = response("Kept", "None", "StandardResponse", str("Click"));
        EXPECT_EQ(put_resp_data(button.node, destination, Value()).code(), base::kParamErr);
        EXPECT_EQ(captured.finish(), "");
        EXPECT_EQ(destination, response("Kept", "None", "StandardResponse", str("Click")));
        EXPECT_EQ(button.cursor.remaining, c.run.size()) << "the cursor does not move";
    }

    struct DataspaceCase {
        const char* name;
        RawBlock block;
        const char* message;
    };
    const DataspaceCase dataspaces[] = {
        {"URL lengths disagree",
         {.actions = {url}, .num_dataspaces = 1, .tail = dataspace(0, 9, with_nul("http://"))},
         "TrackDeck Background: Cannot make Launch URL prefs - mismatched dataspace length"},
        {"URL action names a dataspace that is not there",
         {.actions = {make_act_item(0x7F00, 3, 2)},
          .num_dataspaces = 1,
          .tail = dataspace(0, 3, with_nul("ab"))},
         "TrackDeck Background: Cannot make Launch URL prefs - invalid dataspace block"},
        {"URL without a dataspace",
         {.actions = {url}},
         "TrackDeck Background: Cannot make Launch URL prefs - invalid dataspace block"},
        {"URL dataspace counted but absent",
         {.actions = {url}, .num_dataspaces = 1},
         "TrackDeck Background: Cannot make Launch URL prefs - invalid dataspace block"},
        {"URL dataspace shorter than its header",
         {.actions = {url}, .num_dataspaces = 1, .tail = seal({0, 0})},
         "TrackDeck Background: Cannot make Launch URL prefs - invalid dataspace block"},
        {"unterminated URL",
         {.actions = {url}, .num_dataspaces = 1, .tail = dataspace(0, 3, {'a', 'b', 'c'})},
         "TrackDeck Background: Cannot make Launch URL prefs - no string"},
        {"text lengths disagree",
         {.actions = {make_act_item(0x7700, 0, 2)},
          .num_dataspaces = 1,
          .tail = dataspace(0, 1, with_nul("ab"))},
         "TrackDeck Background: Cannot make paste text prefs - mismatched dataspace length"},
        {"text that is not UTF-8",
         {.actions = {make_act_item(0x7700, 0, 2)}, .num_dataspaces = 1, .tail = dataspace(0, 2, {0xC3, 0})},
         "TrackDeck Background: Cannot make paste text prefs - no string"},
        {"unterminated text",
         {.actions = {make_act_item(0x7700, 0, 2)}, .num_dataspaces = 1, .tail = dataspace(0, 1, {'a'})},
         "TrackDeck Background: Cannot make paste text prefs - no string"},
        {"text dataspace cut short",
         {.actions = {make_act_item(0x7700, 0, 2)},
          .num_dataspaces = 1,
          .tail = without_last(dataspace(0, 2, {'a', 0}))},
         "TrackDeck Background: Cannot make paste text prefs - invalid dataspace block"},
        {"file lengths disagree",
         {.actions = {make_act_item(0x7E00, 0, 2)}, .num_dataspaces = 1, .tail = dataspace(0, 0, {1, 2})},
         "TrackDeck Background: Cannot make launch file prefs - mismatched dataspace length"},
        {"file dataspace missing",
         {.actions = {make_act_item(0x7E00, 0, 2)}},
         "TrackDeck Background: Cannot make launch file prefs - invalid dataspace block"},
    };
    for (const DataspaceCase& c : dataspaces) {
        SCOPED_TRACE(c.name);
        Button button;
        const auto run = raw_block(c.block);
        CapturedStderr captured;
        const Value saved = button.read(run);
        EXPECT_EQ(captured.finish(), c.message);
        EXPECT_FALSE(saved.as_dictionary()->contains("Response"));
        EXPECT_EQ(button.cursor.remaining, 0u) << "the refused block is stepped over";
    }

    // Strings stop at their first NUL; the label at the end of its field when it has none.
    Button button;
    // The declared length 4 matches the four data bytes, so the length check passes and only the
    // cut at the first NUL applies.
    const Value saved = button.read(raw_block({.label = std::string(32, 'n'),
                                               .actions = {url},
                                               .num_dataspaces = 1,
                                               .tail = dataspace(0, 4, {'a', 0, 'b', 0})}));
    EXPECT_EQ(saved.as_dictionary()->get("ButtonLabel"), str(std::string(32, 'n')));
    EXPECT_EQ(saved.as_dictionary()->get("Response"), dict({{"LaunchURL", str("a")}}));
}

TEST(Responses, ReadsAMenuUpToItsLastValidItem) {
    // base(count) makes button 2's menu block, whose action claims count items; item(index) makes
    // an item block with a HomePage action, read back as home.
    const auto base = [](uint16_t count) {
        return raw_block({.button_id = 2, .label = "Menu", .actions = {make_act_item(0x2000, count, 1)}});
    };
    const auto item = [](int16_t index, uint8_t button_id = 2) {
        return raw_block({.button_id = button_id,
                          .menu_index = index,
                          .label = "Item",
                          .actions = {make_act_item(0x5200, 0, 1)}});
    };
    const Value home = response("Item", "None", "StandardResponse", str("HomePage"));
    // A block of button 3, where reading the menu must stop.
    const auto other_button = raw_block({.button_id = 3, .actions = {make_act_item(0x7200, 1, 1)}});
    std::vector<uint8_t> corrupt = item(2);
    // Flipping the last byte spoils this item block, so reading the menu stops before it.
    corrupt.back() ^= 1;
    // An item block whose action is itself a menu, which is refused as an item.
    const auto nested =
        raw_block({.button_id = 2, .menu_index = 2, .actions = {make_act_item(0x2000, 1, 1)}});

    struct Case {
        const char* name;
        std::vector<uint8_t> run;
        Value items;
        size_t left; // bytes of the run not consumed
        const char* message;
    };
    // The menu keeps items up to the first block that is not a valid item of this button. A run
    // that ends early just ends the list, and a block of another button or a corrupt block is left
    // unread, its size counted in left. A nested menu is skipped with a message and reading goes
    // on to item 3.
    const Case cases[] = {
        {"every item", joined({base(2), item(1), item(2)}), arr({home, home}), 0, ""},
        {"the run ends early", joined({base(3), item(1), item(2)}), arr({home, home}), 0, ""},
        {"another button's block follows", joined({base(2), item(1), other_button}), arr({home}),
         other_button.size(), ""},
        {"an invalid item", joined({base(2), item(1), corrupt}), arr({home}), corrupt.size(), ""},
        {"an item that is a menu", joined({base(3), item(1), nested, item(3)}), arr({home, home}), 0,
         "TrackDeck Background: Cannot make menu prefs - a menu item cannot be a menu\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button button;
        CapturedStderr captured;
        const Value saved = button.read(c.run);
        EXPECT_EQ(captured.finish(), c.message);
        // Every case reads back the same label and flags and differs only in its item list.
        EXPECT_EQ(saved, response("Menu", "None", "MenuResponse", c.items));
        EXPECT_EQ(button.cursor.remaining, c.left);
    }
}

} // namespace
} // namespace corvane::responses

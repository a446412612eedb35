/*
 * Unit tests for the response-block codec: builders that measure and write sealed transfer blocks,
 * a reader that checks one block or a run of them, an encoder that turns a parsed block back into
 * bytes, name and key lookup tables, and a text dump. Most tests make bytes with the builders
 * through build(), then read them back with read_response_block or read_response_blocks, so
 * builders, reader and encoder are checked against each other as well as against byte layouts
 * written out by hand. Hand-made bytes come from header_bytes, dataspace_payload and sealed, which
 * lets the reader and dump tests produce blocks the builders would refuse to make. Every reader
 * refusal carries base::kParamErr and a context string the tests match exactly.
 */
#include "driverapi/response_block.h"
#include "driverapi/response_dump.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::driverapi {
namespace {

using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Builder = std::function<uint32_t(uint8_t* buffer, uint32_t capacity)>;

// Joins byte pieces in order; used to lay a header, action items and nested dataspace blocks end
// to end.
Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Copies the characters only; callers that need a terminating NUL append '\0' to the string first.
Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A transfer block around `payload`, checksum included.
Bytes sealed(const Bytes& payload) {
    // Six bytes of framing: the 4-byte length field in front and the 2-byte checksum behind, so a
    // 7-byte payload gives a 13-byte block.
    Bytes block(payload.size() + 6);
    tdtransfer_block builder;
    TDTransferStart(&builder, block.data(), static_cast<uint32_t>(block.size()));
    TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
    // TDTransferEnd returns the finished block length; any value other than payload plus 6 means
    // the payload did not fit.
    EXPECT_EQ(TDTransferEnd(&builder), block.size());
    return block;
}

// Measures, then builds into exactly that much room; both calls must agree on the length.
Bytes build(const Builder& builder) {
    // A null buffer with zero capacity asks only for the length.
    const uint32_t length = builder(nullptr, 0);
    // The 0xEE fill makes any byte the builder skipped show up in comparisons.
    Bytes bytes(length, 0xEE);
    EXPECT_EQ(builder(bytes.data(), length), length);
    return bytes;
}

// Strips the framing from a block and returns its payload, validating the length and checksum on
// the way.
Bytes payload_of(const Bytes& block) {
    uint32_t length = 0;
    const uint8_t* contents = TDTransferValidate(block.data(), static_cast<uint32_t>(block.size()), &length);
    EXPECT_NE(contents, nullptr);
    // On a failed validation the test has already recorded the failure; an empty result keeps the
    // caller from reading through a null pointer.
    return contents == nullptr ? Bytes{} : Bytes(contents, contents + length);
}

// A 44-byte header: button 5, no modifiers, menu index 0, empty label, no flags, no shortcut.
Bytes header_bytes(uint16_t num_actions, uint16_t num_dataspaces) {
    // Offsets 40 and 42 hold the action and dataspace counts as little-endian 16-bit values, and
    // the caller picks them freely, so a header can declare counts that disagree with what follows
    // it.
    Bytes header(44, 0);
    header[0] = 5;
    header[36] = 0xFF;
    header[40] = static_cast<uint8_t>(num_actions);
    header[41] = static_cast<uint8_t>(num_actions >> 8);
    header[42] = static_cast<uint8_t>(num_dataspaces);
    header[43] = static_cast<uint8_t>(num_dataspaces >> 8);
    return header;
}

// ds_length is its own argument so tests can declare a length that disagrees with the data;
// ds_index goes through uint16_t, so -1 is written as two 0xFF bytes.
Bytes dataspace_payload(int16_t ds_index, uint16_t ds_length, const Bytes& data) {
    return concat(
        {{static_cast<uint8_t>(ds_index), static_cast<uint8_t>(static_cast<uint16_t>(ds_index) >> 8),
          static_cast<uint8_t>(ds_length), static_cast<uint8_t>(ds_length >> 8)},
         data});
}

// Builds one action item from the four fields the tests vary; ch12 and mods default to 0.
act_item action(int16_t act, uint8_t act_seq, uint16_t ch12 = 0, uint16_t mods = 0) {
    act_item item;
    item.act = act;
    item.act_seq = act_seq;
    item.ch12 = ch12;
    item.mods = mods;
    return item;
}

// Checks the action-list builder against a layout written out by hand: 4-byte length, 44-byte
// header, one 16-byte item per action, 2-byte checksum.
TEST(ResponseBlockBuilders, ActionListBlockMatchesItsByteLayout) {
    act_item keystroke = action(ACT_KEYSTROKE, kActSeqDown, 0x0108, kModCmd);
    keystroke.extra_info = 0x11223344; // carried through
    keystroke.reserved = 0x55;         // written as 0
    keystroke.next = 0x12345678;       // written as 0
    const std::vector<act_item> actions = {keystroke, action(ACT_LEFT_UP, kActSeqUp)};
    const Bytes block = build([&](uint8_t* buffer, uint32_t capacity) {
        return build_actlist_response_block(buffer, capacity, kModShift | kModCmd, kB4Button, 2, actions,
                                            "Copy");
    });
    // 4 + 44 + 2 * 16 + 2 = 82, which is also the little-endian length field checked next, so that
    // field counts the whole block, itself and the checksum included.
    ASSERT_EQ(block.size(), 4u + 44 + 32 + 2);
    EXPECT_THAT(Bytes(block.begin(), block.begin() + 4), ElementsAreArray(Bytes{82, 0, 0, 0}));

    // Header bytes in order: button, mods, menu index 2, a zero byte, then the label "Copy"
    // zero-filled up to the shortcut byte at offset 36.
    Bytes expected = {3, 0x09, 2, 0, 'C', 'o', 'p', 'y'};
    expected.resize(36, 0);
    // In the keystroke item extra_info 0x11223344 appears little-endian as 44 33 22 11; the second
    // item carries only its act_seq and act.
    expected = concat({expected,
                       {0xFF, 0, 0, 0, 2, 0, 0, 0},
                       {0x08, 0, 0x08, 0x01, 1, 0, 0x00, 0x02, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0},
                       {0, 0, 0, 0, 2, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_THAT(payload_of(block), ElementsAreArray(expected));
}

// With no actions the block is 4 + 44 + 2 = 50 bytes and both count fields are 0.
TEST(ResponseBlockBuilders, NoActionsIsAHeaderOnlyBlock) {
    const Bytes block = build([](uint8_t* buffer, uint32_t capacity) {
        return build_actlist_response_block(buffer, capacity, 0, kLeftButton, 0, {}, "Do Nothing");
    });
    EXPECT_EQ(block.size(), 50u);
    Bytes expected = concat({{0, 0, 0, 0}, text_bytes("Do Nothing")});
    expected.resize(36, 0);
    expected = concat({expected, {0xFF, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_THAT(payload_of(block), ElementsAreArray(expected));
}

// The label field is 32 bytes at payload offsets 4 through 35; the builder copies at most 31
// bytes, stops at the first NUL and zero-fills the rest, so in every case below the field ends
// with a NUL.
TEST(ResponseBlockBuilders, LabelKeepsAtMostThirtyOneBytesUpToItsNul) {
    const struct {
        std::string name;
        std::string stored;
    } cases[] = {
        {"", ""},
        {"Paste", "Paste"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(32, 'b'), std::string(31, 'b')},
        {std::string(40, 'c'), std::string(31, 'c')},
        {std::string("ab\0cd", 5), "ab"},
        {"caf\x8E", "caf\x8E"}, // already in the 8-bit encoding: taken as bytes
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Bytes block = build([&](uint8_t* buffer, uint32_t capacity) {
            return build_actlist_response_block(buffer, capacity, 0, 1, 0, {}, test.name);
        });
        const Bytes payload = payload_of(block);
        Bytes expected_field = text_bytes(test.stored);
        expected_field.resize(32, 0);
        // Only the label field is compared; the rest of the header is covered by other tests.
        EXPECT_THAT(Bytes(payload.begin() + 4, payload.begin() + 36), ElementsAreArray(expected_field));
    }
}

// Each builder runs twice through build() to show its output is stable, then is called with
// buffers that are too small.
TEST(ResponseBlockBuilders, MeasureThenBuildWritesIdenticalBytesAndNeverPassesCapacity) {
    const std::vector<act_item> actions = {action(ACT_LAUNCH_URL, kActSeqUp, 0)};
    const Bytes url = text_bytes(std::string("http://example.com/") + '\0');
    const std::vector<Builder> builders = {
        [&](uint8_t* buffer, uint32_t capacity) {
            return build_actlist_response_block(buffer, capacity, 0, 0, 0, actions, "Click");
        },
        [&](uint8_t* buffer, uint32_t capacity) { return build_dataspace_block(buffer, capacity, url, 300); },
        [&](uint8_t* buffer, uint32_t capacity) {
            return build_dataspace_response_block(buffer, capacity, 0, 19, 1, actions, url, 0, "Home");
        },
        [&](uint8_t* buffer, uint32_t capacity) {
            return build_menu_response_block(buffer, capacity, 0, 2, 4, "Menu");
        },
    };
    for (std::size_t index = 0; index < builders.size(); ++index) {
        SCOPED_TRACE(index);
        const Builder& builder = builders[index];
        const Bytes first = build(builder);
        EXPECT_EQ(build(builder), first);

        // Too little room, down to none: the full length comes back and nothing lands past the capacity.
        for (const uint32_t capacity : {0u, 3u, 4u, 48u, static_cast<uint32_t>(first.size() - 1)}) {
            // A capacity at or above the full size is not a short buffer: the 30-byte standalone
            // dataspace block (4 + 4 + 20 + 2) skips 48, while the larger blocks test it.
            if (capacity >= first.size())
                continue;
            // Eight spare bytes past the full size let the check below catch a write that runs
            // beyond the stated capacity.
            Bytes buffer(first.size() + 8, 0xEE);
            // A short buffer still gets the full length back, so a caller can retry with the right
            // size.
            EXPECT_EQ(builder(buffer.data(), capacity), first.size());
            EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(),
                                    [](uint8_t byte) { return byte == 0xEE; }));
            // Whatever partial bytes were written, the buffer must not pass as a valid transfer
            // block.
            EXPECT_EQ(TDTransferValidate(buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr),
                      nullptr);
        }
    }
}

// Flags depend on builder and button: in these cases action-list and dataspace blocks on buttons
// 18, 21 and 23 get 0x0004, other buttons none, and a menu block on button 19 gets 0x8006 while
// one on button 2 gets none; the shortcut byte reads 0xFF every time.
TEST(ResponseBlockBuilders, FlagsFollowTheButton) {
    const std::vector<act_item> keys = {action(ACT_KEYSTROKE, kActSeqDown, 0x00),
                                        action(ACT_KEYSTROKE, kActSeqUp, 0x00)};
    const Bytes text = {'x', 0};
    enum class Kind { ActionList, Dataspace, Menu };
    const struct {
        Kind kind;
        uint8_t button_id;
        uint16_t flags;
    } cases[] = {
        {Kind::ActionList, 3, 0x0000},  {Kind::ActionList, 17, 0x0000}, {Kind::ActionList, 18, 0x0004},
        {Kind::ActionList, 23, 0x0004}, {Kind::ActionList, 24, 0x0000}, {Kind::Dataspace, 0, 0x0000},
        {Kind::Dataspace, 21, 0x0004},  {Kind::Menu, 2, 0x0000},        {Kind::Menu, 19, 0x8006},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.button_id));
        const Bytes block = build([&](uint8_t* buffer, uint32_t capacity) {
            switch (test.kind) {
            case Kind::ActionList:
                return build_actlist_response_block(buffer, capacity, 0, test.button_id, 0, keys, "Keys");
            case Kind::Dataspace:
                return build_dataspace_response_block(buffer, capacity, 0, test.button_id, 0, keys, text, 0,
                                                      "Text");
            case Kind::Menu:
                return build_menu_response_block(buffer, capacity, 0, test.button_id, 2, "");
            }
            // None of the three enum values reaches this; it gives the lambda a return on every
            // path.
            return 0u;
        });
        // Reading the block back checks that it is well formed and exposes the header fields to
        // compare.
        auto parsed = read_response_block(block);
        ASSERT_TRUE(parsed.ok()) << parsed.error().context();
        EXPECT_EQ(parsed->block.header.action_list_info.flags, test.flags);
        EXPECT_EQ(parsed->block.header.action_list_info.short_cut, 0xFF);
    }
}

// The URL is 31 characters, so its data is 32 bytes with the NUL and the standalone block is 4 + 4
// + 32 + 2 = 42 bytes.
TEST(ResponseBlockBuilders, UrlDataspaceHoldsTheTextAndItsNul) {
    const std::string url = "https://corvane.example/support";
    const Bytes data = text_bytes(url + '\0');
    const Bytes dataspace = build(
        [&](uint8_t* buffer, uint32_t capacity) { return build_dataspace_block(buffer, capacity, data, 0); });
    ASSERT_EQ(dataspace.size(), 4 + 4 + (url.size() + 1) + 2);
    EXPECT_THAT(payload_of(dataspace),
                ElementsAreArray(dataspace_payload(0, static_cast<uint16_t>(data.size()), data)));

    // Nested after the actions, the dataspace block is byte for byte the standalone one.
    const std::vector<act_item> actions = {action(ACT_LAUNCH_URL, kActSeqUp, 0)};
    // Button 6, menu index 0, ds_index 0 for the nested dataspace.
    const Bytes block = build([&](uint8_t* buffer, uint32_t capacity) {
        return build_dataspace_response_block(buffer, capacity, 0, 6, 0, actions, data, 0, "Support");
    });
    const Bytes payload = payload_of(block);
    // The payload is the 44-byte header, one 16-byte action and the 42-byte dataspace block, which
    // therefore starts at offset 60.
    ASSERT_EQ(payload.size(), 44 + 16 + dataspace.size());
    // Offset 42 is the low byte of the dataspace count.
    EXPECT_EQ(payload[42], 1);
    EXPECT_THAT(Bytes(payload.begin() + 60, payload.end()), ElementsAreArray(dataspace));
    auto parsed = read_response_block(block);
    ASSERT_TRUE(parsed.ok());
    // text_before_nul drops the stored NUL, giving back the original URL.
    EXPECT_EQ(text_before_nul(parsed->block.dataspaces.at(0).data), url);
}

// The limit is 65535 both for a dataspace's byte count and for the number of actions, matching
// their 16-bit fields; 65535 data bytes is still accepted and measures 4 + 4 + 65535 + 2 = 65545.
TEST(ResponseBlockBuilders, OversizedCountsAreRefusedWithoutABlock) {
    const Bytes largest(65535, 'a');
    const Bytes too_long(65536, 'a');
    const std::vector<act_item> too_many(65536, action(ACT_LEFT_DOWN, kActSeqDown));
    const std::vector<act_item> one = {action(ACT_PASTE_TEXT, kActSeqUp, 0)};
    EXPECT_EQ(build_dataspace_block(nullptr, 0, largest, 0), 4u + 4 + 65535 + 2);

    const struct {
        Builder builder;
        std::string message;
    } cases[] = {
        {[&](uint8_t* buffer, uint32_t capacity) {
             return build_dataspace_block(buffer, capacity, too_long, 0);
         },
         "Dataspace block not built: a dataspace of 65536 bytes exceeds the limit of 65535\n"},
        {[&](uint8_t* buffer, uint32_t capacity) {
             return build_dataspace_response_block(buffer, capacity, 0, 0, 0, one, too_long, 0, "Paste");
         },
         "Response block not built: a dataspace of 65536 bytes exceeds the limit of 65535\n"},
        {[&](uint8_t* buffer, uint32_t capacity) {
             return build_actlist_response_block(buffer, capacity, 0, 0, 0, too_many, "Many");
         },
         "Response block not built: 65536 actions exceed the limit of 65535\n"},
    };
    for (const auto& test : cases) {
        // A refused build writes nothing, so the 0xEE fill must survive.
        Bytes buffer(64, 0xEE);
        test::CapturedStderr captured;
        // A return of 0 means refused; the reason goes to stderr with a prefix naming the kind of
        // block that was not built.
        EXPECT_EQ(test.builder(buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
        EXPECT_EQ(captured.finish(), test.message);
        EXPECT_EQ(buffer, Bytes(64, 0xEE));
    }
}

// A menu of three items on a preset button, as the agent sends it: the base block and one block per item.
TEST(ResponseBlockReader, MenuRunReadsBackAndEncodesToTheSameBytes) {
    // The base block carries the menu; items 1 to 3 each carry their own response on the same
    // button 19.
    const std::vector<act_item> click = {action(ACT_LEFT_DOWN, kActSeqDown), action(ACT_LEFT_UP, kActSeqUp)};
    const std::vector<act_item> url_action = {action(ACT_LAUNCH_URL, kActSeqUp, 0)};
    const Bytes url = text_bytes(std::string("http://a.example/") + '\0');
    const std::vector<Bytes> blocks = {
        build([](uint8_t* buffer, uint32_t capacity) {
            return build_menu_response_block(buffer, capacity, 0, 19, 3, "");
        }),
        build([&](uint8_t* buffer, uint32_t capacity) {
            return build_actlist_response_block(buffer, capacity, 0, 19, 1, click, "Click");
        }),
        build([&](uint8_t* buffer, uint32_t capacity) {
            return build_dataspace_response_block(buffer, capacity, 0, 19, 2, url_action, url, 0, "Site");
        }),
        build([](uint8_t* buffer, uint32_t capacity) {
            return build_actlist_response_block(buffer, capacity, 0, 19, 3, {}, "Nothing");
        }),
    };
    Bytes run;
    for (const Bytes& block : blocks)
        run.insert(run.end(), block.begin(), block.end());

    // The four blocks are read as one run, and length must cover every byte of it.
    const ResponseRun read = read_response_blocks(run);
    EXPECT_FALSE(read.stop.has_value());
    EXPECT_EQ(read.length, run.size());
    ASSERT_EQ(read.blocks.size(), 4u);

    const response_block& base = read.blocks[0];
    EXPECT_EQ(base.header.button_id, 19);
    EXPECT_EQ(base.header.menu_index, 0);
    EXPECT_EQ(base.header.action_list_info.flags, kResponseFlagIsPreset);
    EXPECT_EQ(base.header.action_list_info.name(), "");
    ASSERT_EQ(base.actions.size(), 1u);
    // The menu builder stores one ACT_MENU action whose ch12 is the item count, 3 here.
    EXPECT_EQ(base.actions[0], action(ACT_MENU, kActSeqDown, 3));
    for (int item = 1; item <= 3; ++item) {
        SCOPED_TRACE(item);
        EXPECT_EQ(read.blocks[item].header.menu_index, item);
        // Items on the preset button get kResponseFlagGlobal, while the base block gets
        // kResponseFlagIsPreset.
        EXPECT_EQ(read.blocks[item].header.action_list_info.flags, kResponseFlagGlobal);
    }
    EXPECT_EQ(read.blocks[1].actions, click);
    EXPECT_EQ(read.blocks[2].dataspaces, (std::vector<dataspace_block>{{0, url}}));
    EXPECT_EQ(read.blocks[3].header.num_actions, 0);

    // Re-encoding each parsed block must reproduce the builder's bytes exactly.
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        auto encoded = encode_response_block(read.blocks[index]);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(*encoded, blocks[index]) << "block " << index;
    }
}

// Fields the builders cannot express, such as reserved bytes, a next link and a stale num_actions,
// must not change the bytes, so the encoded block equals the builder call with the same content.
TEST(ResponseBlockReader, EncoderWritesWhatTheBuildersWrite) {
    response_block block;
    block.header.button_id = 20;
    block.header.mods = kModOption;
    block.header.menu_index = 1;
    block.header.action_list_info.name_str.fill('z'); // no NUL at all: cut to 31 bytes
    block.header.action_list_info.reserved = 9;
    block.header.action_list_info.flags = kResponseFlagGlobal;
    block.header.num_actions = 40; // the vectors' sizes win
    block.actions = {action(ACT_PASTE_TEXT, kActSeqUp, 0)};
    block.actions[0].next = 77;
    block.dataspaces = {{0, {'h', 'i', 0}}};

    auto encoded = encode_response_block(block);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, build([&](uint8_t* buffer, uint32_t capacity) {
        return build_dataspace_response_block(buffer, capacity, kModOption, 20, 1, block.actions,
                                              block.dataspaces[0].data, 0, std::string(31, 'z'));
    }));

    // One oversized dataspace refuses the whole block with kParamErr, and the context carries the
    // reason without the builder's "not built" prefix.
    block.dataspaces.push_back({300, Bytes(65536, 0)});
    auto refused = encode_response_block(block);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), base::kParamErr);
    EXPECT_EQ(refused.error().context(), "a dataspace of 65536 bytes exceeds the limit of 65535");
}

// Each case breaks one rule of the block layout; the reason names the first rule the reader finds
// broken, and a nested dataspace failure is prefixed with its position, "dataspace i of n".
TEST(ResponseBlockReader, HostileBlocksAreRefusedWithTheirReason) {
    const Bytes action_bytes(16, 0);
    // A 13-byte dataspace block: 4 framing bytes, the 4-byte dataspace header, 3 data bytes and 2
    // checksum bytes.
    const Bytes good_dataspace = sealed(dataspace_payload(0, 3, {'a', 'b', 0}));
    const Bytes header_only = sealed(header_bytes(0, 0));
    Bytes bad_checksum = header_only;
    // Byte 10 lies in the label, so the length field stays intact and only the checksum check can
    // fail.
    bad_checksum[10] ^= 1;
    Bytes corrupt_dataspace = good_dataspace;
    // Byte 8 is the first data byte of the dataspace, so only its inner checksum breaks.
    corrupt_dataspace[8] ^= 1;

    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "response block truncated: 0 bytes, a block needs at least 6"},
        {"cut transfer block", Bytes(header_only.begin(), header_only.end() - 1),
         "response block length field 50 exceeds the 49 bytes available"},
        {"length field 5", {5, 0, 0, 0, 0x21, 0x43}, "response block length field 5 is below 6"},
        {"bad checksum", bad_checksum, "response block bad checksum"},
        {"truncated header", sealed(Bytes(43, 0)),
         "response block payload of 43 bytes is shorter than its 44-byte header"},
        {"actions missing", sealed(concat({header_bytes(2, 0), action_bytes})),
         "response block declares 2 actions but holds 16 bytes after its header"},
        {"action count overflow", sealed(concat({header_bytes(0xFFFF, 0), action_bytes})),
         "response block declares 65535 actions but holds 16 bytes after its header"},
        {"action bytes left over", sealed(concat({header_bytes(0, 0), action_bytes})),
         "response block has 16 bytes after its last dataspace"},
        {"dataspace missing", sealed(header_bytes(0, 1)),
         "response block dataspace 1 of 1: dataspace block truncated: 0 bytes, a block needs at least 6"},
        {"dataspace count overflow", sealed(concat({header_bytes(0, 0xFFFF), good_dataspace})),
         "response block dataspace 2 of 65535: dataspace block truncated: 0 bytes, a block needs at least 6"},
        {"dataspace checksum", sealed(concat({header_bytes(0, 1), corrupt_dataspace})),
         "response block dataspace 1 of 1: dataspace block bad checksum"},
        {"dataspace header short", sealed(concat({header_bytes(0, 1), sealed({1, 0, 3})})),
         "response block dataspace 1 of 1: dataspace block payload of 3 bytes has no room for its 4-byte "
         "header"},
        {"ds_length too long",
         sealed(concat({header_bytes(0, 1), sealed(dataspace_payload(0, 4, {'a', 'b', 0}))})),
         "response block dataspace 1 of 1: dataspace block ds_length 4 disagrees with its 3 data bytes"},
        {"ds_length too short",
         sealed(concat({header_bytes(0, 1), sealed(dataspace_payload(0, 2, {'a', 'b', 0}))})),
         "response block dataspace 1 of 1: dataspace block ds_length 2 disagrees with its 3 data bytes"},
        {"dataspace longer than its block",
         sealed(concat({header_bytes(0, 1), Bytes(good_dataspace.begin(), good_dataspace.end() - 1)})),
         "response block dataspace 1 of 1: dataspace block length field 13 exceeds the 12 bytes available"},
        {"bytes after the dataspace", sealed(concat({header_bytes(0, 1), good_dataspace, {0}})),
         "response block has 1 bytes after its last dataspace"},
    };
    // In the cut case the length field still says 50 while 49 bytes are present, and with a
    // dataspace count of 65535 the reader gets through one good dataspace before finding 0 bytes
    // for the second.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto parsed = read_response_block(test.bytes);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.code(), base::kParamErr);
        EXPECT_EQ(parsed.error().context(), test.reason);
    }

    // One action and one dataspace matching their counts is accepted; length is the whole outer
    // block, 4 + 44 + 16 + 13 + 2 = 79 bytes.
    const auto fine = read_response_block(sealed(concat({header_bytes(1, 1), action_bytes, good_dataspace})));
    ASSERT_TRUE(fine.ok()) << fine.error().context();
    EXPECT_EQ(fine->length, 4 + 44 + 16 + good_dataspace.size() + 2);
}

// Blocks are read one after another until one fails; the blocks before it are kept and length
// covers only them.
TEST(ResponseBlockReader, InvalidBlockEndsTheRun) {
    const Bytes good = sealed(header_bytes(0, 0));
    Bytes bad = good;
    // Byte 20 sits inside the label, so block #3 fails on its checksum and the good block after it
    // is never read.
    bad[20] ^= 0x40;
    const Bytes run = concat({good, good, bad, good});

    const ResponseRun read = read_response_blocks(run);
    EXPECT_EQ(read.blocks.size(), 2u);
    // Two 50-byte blocks, so length is 100 and ends where the bad block begins.
    EXPECT_EQ(read.length, 2 * good.size());
    ASSERT_TRUE(read.stop.has_value());
    EXPECT_EQ(read.stop->code(), base::kParamErr);
    EXPECT_EQ(read.stop->context(), "block #3: response block bad checksum");

    // A block running past the end of the bytes ends the run too.
    const Bytes cut(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(good.size() + 10));
    // 60 bytes hold the first 50-byte block and 10 bytes of the second, whose length field still
    // says 50.
    const ResponseRun short_run = read_response_blocks(cut);
    EXPECT_EQ(short_run.blocks.size(), 1u);
    ASSERT_TRUE(short_run.stop.has_value());
    EXPECT_EQ(short_run.stop->context(),
              "block #2: response block length field 50 exceeds the 10 bytes available");

    // An empty run is a complete run: no blocks and no stop.
    const ResponseRun empty = read_response_blocks({});
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_FALSE(empty.stop.has_value());
}

// The tables work both ways: each flag name maps to its value and back, and button keys map to ids
// and back.
TEST(ResponseTables, NamesAndKeysLookUpBothWays) {
    for (const auto& [name, value] : kResponseFlagNames) {
        EXPECT_EQ(response_flag_value(name), value);
        EXPECT_EQ(response_flag_name(value), name);
    }
    EXPECT_EQ(response_flag_value("IsPreset"), 0x8006);
    // Lowercase "global" finds no flag, and 0x0006 has no name of its own.
    EXPECT_EQ(response_flag_value("global"), std::nullopt);
    EXPECT_EQ(response_flag_name(0x0006), std::nullopt);

    const struct {
        int id;
        const char* key;
        bool preset;
    } buttons[] = {{0, "LeftButton", false},   {5, "BackChordButton", false}, {6, "ButtonID_6", false},
                   {16, "ButtonID_16", false}, {17, "WheelButton", false},    {18, "PresetButton1", true},
                   {23, "PresetButton6", true}};
    // Ids 6 and 16 use the generic ButtonID_n key, 17 has the name WheelButton so ButtonID_17 is
    // not accepted, and 18 and 23 count as preset while 17 and 24 do not.
    for (const auto& button : buttons) {
        EXPECT_EQ(button_key(button.id), button.key);
        EXPECT_EQ(button_id_for_key(button.key), button.id);
        EXPECT_EQ(is_preset_button(button.id), button.preset);
    }
    EXPECT_EQ(button_key(24), std::nullopt);
    EXPECT_EQ(button_key(-1), std::nullopt);
    EXPECT_EQ(button_id_for_key("ButtonID_17"), std::nullopt);
    EXPECT_FALSE(is_preset_button(24));

    // The text ends at the first NUL, or at the end of the bytes when there is none.
    EXPECT_EQ(text_before_nul(Bytes{'a', 'b', 0, 'c'}), "ab");
    EXPECT_EQ(text_before_nul(Bytes{'a', 'b'}), "ab");
    EXPECT_EQ(text_before_nul(Bytes{}), "");
}

// ---- Dump ----

Bytes set_response_request(const std::vector<Bytes>& blocks) {
    // The 1024-byte buffer holds the small test blocks; request code 27 is what the dump prints as
    // API code.
    Bytes request(1024);
    tdtransfer_block builder;
    TDTransferStartWithRequest(&builder, request.data(), static_cast<uint32_t>(request.size()), 27);
    for (const Bytes& block : blocks)
        TDTransferAdd(&builder, block.data(), static_cast<uint32_t>(block.size()));
    // The buffer shrinks to the length TDTransferEnd reports.
    request.resize(TDTransferEnd(&builder));
    return request;
}

// One request with three blocks: a dataspace response on button 19 at menu index 1, a menu base
// block, and an action list whose 40-byte label shows up cut to 31 bytes.
TEST(ResponseDump, SetResponseRequestText) {
    const std::vector<act_item> url_action = {action(ACT_LAUNCH_URL, kActSeqUp, 0)};
    act_item keystroke = action(ACT_KEYSTROKE, kActSeqDown, 0x23, kModCmd | kModShift);
    keystroke.extra_info = 0xABCDEF01;
    const Bytes url = text_bytes(std::string("http://example.com/a") + '\0');
    const Bytes request = set_response_request({
        build([&](uint8_t* buffer, uint32_t capacity) {
            return build_dataspace_response_block(buffer, capacity, 0, 19, 1, url_action, url, 0, "Home");
        }),
        build([](uint8_t* buffer, uint32_t capacity) {
            return build_menu_response_block(buffer, capacity, 0, 19, 3, "");
        }),
        build([&](uint8_t* buffer, uint32_t capacity) {
            return build_actlist_response_block(buffer, capacity, kModHard | kModCtrl, 2, 0,
                                                std::vector<act_item>{keystroke}, std::string(40, 'L'));
        }),
    });

    // ds_length=21 is the 20-character URL plus its NUL; data bytes print in hex, sixteen to a
    // line.
    const std::string expected =
        "    API code = 27\n"
        "    Response Block #1:\n"
        "        Button ID=19, Mods=0x0, Menuidx=1\n"
        "        Response Name: Home\n"
        "        Response Flags=0x4, Shortcut ID=255\n"
        "        Num Actions=1, Num Dataspaces = 1\n"
        "        Action #1: act=32512, act_seq=2, ch12=0x0, mods=0x0, extra_info=0x0\n"
        "        Dataspace #1: ds_index=0, ds_length=21\n"
        "            < 68 74 74 70 3a 2f 2f 65 78 61 6d 70 6c 65 2e 63 \n"
        "              6f 6d 2f 61  0  >\n"
        "    Response Block #2:\n"
        "        Button ID=19, Mods=0x0, Menuidx=0\n"
        "        Response Name: \n"
        "        Response Flags=0x8006, Shortcut ID=255\n"
        "        Num Actions=1, Num Dataspaces = 0\n"
        "        Action #1: act=8192, act_seq=1, ch12=0x3, mods=0x0, extra_info=0x0\n"
        "    Response Block #3:\n"
        "        Button ID=2, Mods=0x82, Menuidx=0\n"
        "        Response Name: " +
        std::string(31, 'L') +
        "\n"
        "        Response Flags=0x0, Shortcut ID=255\n"
        "        Num Actions=1, Num Dataspaces = 0\n"
        "        Action #1: act=512, act_seq=1, ch12=0x23, mods=0x9, extra_info=0xabcdef01\n";
    std::string text;
    append_set_response_request(text, request);
    EXPECT_EQ(text, expected);

    // display_set_response_request writes to stderr the same text append_set_response_request
    // builds.
    test::CapturedStderr captured;
    display_set_response_request(request);
    EXPECT_EQ(captured.finish(), expected);

    Bytes broken = request;
    // With one byte of the request flipped it fails validation, so the dump prints a single
    // invalid line and no block.
    broken[5] ^= 1;
    text.clear();
    append_set_response_request(text, broken);
    EXPECT_EQ(text, "    Response request invalid\n");
}

// The dump reports a damaged payload by printing what it can read and a line naming the damage.
TEST(ResponseDump, DamagedBlocksAreDescribed) {
    // Gives the four header lines that a header_bytes payload with these counts prints.
    const auto head = [](int actions, int dataspaces) {
        return "        Button ID=5, Mods=0x0, Menuidx=0\n"
               "        Response Name: \n"
               "        Response Flags=0x0, Shortcut ID=255\n"
               "        Num Actions=" +
               std::to_string(actions) + ", Num Dataspaces = " + std::to_string(dataspaces) + "\n";
    };
    // ds_index 7 and exactly 3 data bytes with no NUL, so the data prints as 61 62 63.
    const Bytes good_dataspace = sealed(dataspace_payload(7, 3, {'a', 'b', 'c'}));
    Bytes corrupt_dataspace = good_dataspace;
    // Byte 6 is the low byte of ds_length, so the checksum no longer matches.
    corrupt_dataspace[6] ^= 1;
    Bytes long_label = header_bytes(0, 0);
    // The dump prints all 32 label bytes when no NUL ends them, where the builders keep at most
    // 31.
    std::fill(long_label.begin() + 4, long_label.begin() + 36, 'N'); // no NUL within the label's 32 bytes

    const struct {
        const char* name;
        Bytes payload;
        std::string text;
    } cases[] = {
        {"short", Bytes(10, 0), "        Buffer length (10) less than block header size\n"},
        {"label without NUL", long_label,
         "        Button ID=5, Mods=0x0, Menuidx=0\n"
         "        Response Name: " +
             std::string(32, 'N') +
             "\n"
             "        Response Flags=0x0, Shortcut ID=255\n"
             "        Num Actions=0, Num Dataspaces = 0\n"},
        {"actions missing", concat({header_bytes(2, 0), Bytes(16, 0)}),
         head(2, 0) + "        Remaining Buffer length (16) less than action list size\n"},
        {"extra after actions", concat({header_bytes(0, 0), {1, 2, 3}}),
         head(0, 0) + "        Extra space (3 bytes) in response block\n"},
        {"invalid dataspace", concat({header_bytes(0, 2), corrupt_dataspace, good_dataspace}),
         head(0, 2) + "        Dataspace #1: <invalid>\n        Extra space (26 bytes) in response block\n"},
        {"dataspace missing", concat({header_bytes(0, 2), good_dataspace}),
         head(0, 2) + "        Dataspace #1: ds_index=7, ds_length=3\n"
                      "            < 61 62 63  >\n"
                      "        Dataspace #2: <invalid>\n"},
        {"dataspace header short", concat({header_bytes(0, 1), sealed({1, 2})}),
         head(0, 1) + "        Dataspace #1: Buffer too small (2) for header\n"},
        {"ds_length mismatch",
         concat({header_bytes(0, 1), sealed(dataspace_payload(-1, 5, {'a', 'b', 'c'}))}),
         head(0, 1) + "        Dataspace #1: ds_index=-1, ds_length=5\n"
                      "            Remaining block length (3) mismatches ds_length.\n"
                      "            < 61 62 63  >\n"},
        {"empty dataspace", concat({header_bytes(0, 1), sealed(dataspace_payload(300, 0, {}))}),
         head(0, 1) + "        Dataspace #1: ds_index=300, ds_length=0\n            <  >\n"},
    };
    // append_response_block takes a bare payload, not a sealed block, so these cases carry no
    // outer framing.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::string text;
        // For "invalid dataspace" the dump stops at the bad first dataspace, so both 13-byte
        // dataspace blocks count as the 26 extra bytes; "ds_length mismatch" still prints its data
        // after the warning.
        append_response_block(text, test.payload);
        EXPECT_EQ(text, test.text);
    }

    // A run stops at its first invalid block.
    const Bytes good = sealed(header_bytes(0, 0));
    std::string text;
    // Three bytes cannot hold a block, so the run dump marks block #2 invalid and stops there.
    append_response_blocks(text, concat({good, {9, 0, 0}}));
    EXPECT_EQ(text, "    Response Block #1:\n" + head(0, 0) + "    Response Block #2: <invalid>\n");

    // The display functions print to stderr what the matching append functions build.
    test::CapturedStderr captured;
    display_response_block(Bytes(3, 0));
    display_response_blocks(good);
    EXPECT_EQ(captured.finish(),
              "        Buffer length (3) less than block header size\n    Response Block #1:\n" + head(0, 0));
}

} // namespace
} // namespace corvane::driverapi

// The mouse driver's state answering requests directly: for each family of requests, good payloads change
// the state as they should and bad ones get their negative result and change nothing at all.
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/base/packed.h"
#include "simdrivers/mouse/mouse_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::simdrivers::mouse {
namespace {

using base::ByteWriter;
using driverapi::act_item;
using driverapi::driver_message;
// The claim and release codes as the u16 action field of the active-user record (item 98), which
// follows the 32-bit uid and comes before a reserved u16.
constexpr auto kClaim = static_cast<uint16_t>(driverapi::ActiveUserAction::Claim);
constexpr auto kRelease = static_cast<uint16_t>(driverapi::ActiveUserAction::Release);
using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Payload pieces.

Bytes cat(std::initializer_list<Bytes> pieces) {
    // Joins the pieces in the order given. An empty list yields an empty payload, which several
    // requests below must receive.
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Only the characters, with no terminating zero. Callers append u8(0) wherever the driver expects
// a zero-terminated string.
Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

Bytes u8(uint8_t value) {
    return {value};
}
// Encodes in ByteWriter's byte order, so every multi-byte field here matches what the other
// driverapi writers produce.
Bytes u16(uint16_t value) {
    ByteWriter writer;
    writer.put_u16(value);
    return std::move(writer).take();
}
Bytes u32(uint32_t value) {
    ByteWriter writer;
    writer.put_u32(value);
    return std::move(writer).take();
}
// Keeps the two's-complement bit pattern. For example, i16(-1) becomes the bytes of 0xFFFF, which
// lets the tests send negative counts, IDs and indices.
Bytes i16(int16_t value) {
    return u16(static_cast<uint16_t>(value));
}
Bytes i32(int32_t value) {
    return u32(static_cast<uint32_t>(value));
}

// The serialized button address that begins most per-button requests. With mods and menu index
// left at 0 it names a button's base response. The "39 bytes" case below shows that this address
// takes 4 bytes.
Bytes address(uint8_t button, uint8_t mods = 0, int16_t menu_index = 0) {
    ByteWriter writer;
    driverapi::ButtonAddress{button, mods, menu_index}.write_to(writer);
    return std::move(writer).take();
}

// The 8-byte header of item and cache requests: a u32 length, a u16 index, a direction byte and a
// reserved byte. The reserved byte must be 0, and the "a short header" case sends 7 bytes to fall
// one short.
Bytes item_header(uint32_t length, uint16_t index, uint8_t direction, uint8_t reserved = 0) {
    ByteWriter writer;
    driverapi::ItemHeader{length, index, direction, reserved}.write_to(writer);
    return std::move(writer).take();
}
// The direction values as the tests use them. Both 0 and 3 are refused.
constexpr uint8_t kRead = 2;
constexpr uint8_t kWrite = 1;

// The dataspace header. For allocation, id -2 asks for the next global ID (256 up) and -1 for a
// local one (0 up). In data access, access 0 writes and 1 reads. The tests show it is 8 bytes by
// refusing a 6-byte one.
Bytes ds_header(int16_t id, uint16_t length = 0, uint32_t access = 0) {
    ByteWriter writer;
    driverapi::DataSpaceHeader{id, length, access}.write_to(writer);
    return std::move(writer).take();
}

// Builds one action. The defaults give a down-sequence action with no key code or modifiers, and
// fields left unset keep act_item's own defaults.
act_item action(int16_t act, uint16_t ch12 = 0, uint8_t seq = driverapi::kActSeqDown, uint16_t mods = 0) {
    act_item item;
    item.act = act;
    item.ch12 = ch12;
    item.act_seq = seq;
    item.mods = mods;
    return item;
}

// An action list: a u16 count taken from the number of items, then each item's own record. The
// "257 actions" case shows a record takes 16 bytes.
Bytes actions(std::initializer_list<act_item> items) {
    ByteWriter writer;
    writer.put_u16(static_cast<uint16_t>(items.size()));
    for (const act_item& item : items)
        item.write_to(writer);
    return std::move(writer).take();
}

// A label record for action names. The defaults, empty name, flags 0 and shortcut 0xFF, are
// exactly what the driver returns for an address whose name was never set.
Bytes label_record(std::string_view name, uint16_t flags = 0, uint8_t short_cut = 0xFF) {
    driverapi::action_list_info info;
    std::copy(name.begin(), name.end(), info.name_str.begin());
    info.short_cut = short_cut;
    info.flags = flags;
    ByteWriter writer;
    info.write_to(writer);
    return std::move(writer).take();
}

// The label and name pairs used by the set requests, each zero-terminated. The second string is
// the one sets are matched by.
Bytes names(std::string_view label, std::string_view name) {
    return cat({text(label), u8(0), text(name), u8(0)});
}

// The frontmost-application payload: a u32 length that counts the terminating zero, then the name
// and its zero. For example, "abc" gives length 4 and then 4 bytes.
Bytes switch_name(std::string_view name) {
    return cat({u32(static_cast<uint32_t>(name.size() + 1)), text(name), u8(0)});
}

// Response blocks, built as the agent builds them.
Bytes list_block(uint8_t button, std::initializer_list<act_item> items, std::string_view name = "Click",
                 uint8_t menu_index = 0, uint8_t mods = 0) {
    // Calls the builder twice. The first call, with a null buffer and size 0, only returns the
    // size needed. The second fills a buffer of exactly that size. The builder takes mods before
    // button and menu index.
    const std::vector<act_item> list(items);
    Bytes block(driverapi::build_actlist_response_block(nullptr, 0, mods, button, menu_index, list, name));
    driverapi::build_actlist_response_block(block.data(), static_cast<uint32_t>(block.size()), mods, button,
                                            menu_index, list, name);
    return block;
}

Bytes url_block(uint8_t button, std::string_view url, uint8_t menu_index = 0,
                int16_t act = driverapi::ACT_LAUNCH_URL) {
    // A single up-sequence action, by default a URL launch, that reads the local dataspace 0
    // carried in the block. Its data is the URL with its zero. The same helper builds paste-text
    // blocks by passing another act.
    const std::vector<act_item> list = {action(act, 0, driverapi::kActSeqUp)};
    Bytes data = cat({text(url), u8(0)});
    Bytes block(
        driverapi::build_dataspace_response_block(nullptr, 0, 0, button, menu_index, list, data, 0, "Site"));
    driverapi::build_dataspace_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button,
                                              menu_index, list, data, 0, "Site");
    return block;
}

// A menu block names how many items the button's pop-up menu has. The items themselves come as
// separate blocks at menu indices 1 and up.
Bytes menu_block(uint8_t button, uint16_t items, std::string_view name = "Menu") {
    Bytes block(driverapi::build_menu_response_block(nullptr, 0, 0, button, items, name));
    driverapi::build_menu_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button, items,
                                         name);
    return block;
}

// An 80-byte device descriptor. It holds two 10-byte padded ID strings, then type, kind, unique
// ID, buttons and wheel flag, with zero padding after 44 bytes. The unterminated variant fills all
// 10 product bytes, so no zero ends that string.
Bytes descriptor(uint32_t unique_id, uint32_t has_wheel = 1, bool terminated = true) {
    ByteWriter writer;
    writer.put_padded(terminated ? std::string_view("0x1234") : std::string_view("0123456789"), 10);
    writer.put_padded(std::string_view("0x5678"), 10);
    // The test below reads these values back as "type 1, kind 1, buttons 4" along with the given
    // unique ID and wheel flag.
    writer.put_i32(0).put_i16(1).put_i16(1).put_u32(unique_id).put_i32(0).put_i32(4).put_u32(has_wheel);
    writer.put_zeros(80 - writer.size());
    return std::move(writer).take();
}

// The caller is {session, uid}. The agent runs as root on session 1, and the pane as uid 501 on
// session 2. SetUp checks that sessions are numbered from 1 in the order they are opened.
constexpr Caller kAgent{1, 0};
constexpr Caller kPane{2, 501};

// One request in a run: its label for failure output, request code, payload, expected result, and
// optionally the exact reply payload. A reply left unset is not compared. The caller defaults to
// the agent.
struct Step {
    std::string what;
    uint32_t code;
    Bytes payload;
    int16_t result;
    std::optional<Bytes> reply = std::nullopt;
    Caller caller = kAgent;
};

class MouseStateTest : public ::testing::Test {
protected:
    // Opens both sessions. The root agent then claims uid 501 as the active user through global
    // item 98, so the pane's requests are allowed, and the claim's message is drained so each test
    // starts with an empty message queue.
    void SetUp() override {
        ASSERT_EQ(state.open_session(kAgent.uid), kAgent.session);
        ASSERT_EQ(state.open_session(kPane.uid), kPane.session);
        // The pane's user is the active user, so both may use the driver.
        ASSERT_EQ(call(driverapi::kRequestAccessGlobalData,
                       cat({item_header(8, 98, kWrite), i32(kPane.uid), u16(kClaim), u16(0)}))
                      .result,
                  kResultDone);
        (void)state.take_messages();
    }
    // Sends one request to the state exactly as a client connection would, with no side channel.
    Reply call(uint32_t code, const Bytes& payload, const Caller& caller = kAgent) {
        return state.carry_out(caller, code, payload);
    }
    // The whole state as the dump shows it, without the request counts every request moves.
    std::vector<std::string> snapshot() const {
        // Each excluded line starts with one of these prefixes. rfind at position 0 is a prefix
        // test. Those counters move on every request, or on every refused one, so keeping them
        // would make every refusal look like a change.
        std::vector<std::string> lines;
        state.describe(lines);
        std::erase_if(lines, [](const std::string& line) {
            return line.rfind("requests by code", 0) == 0 ||
                   line.rfind("not permitted for another user", 0) == 0;
        });
        return lines;
    }
    // Each step in order: its result and reply; a negative result must leave the state as it was.
    void run(const std::vector<Step>& steps) {
        // A refusal is checked three ways: the expected negative result, an empty reply payload,
        // and a snapshot equal to the one taken just before the request.
        for (const Step& step : steps) {
            const auto before = snapshot();
            const Reply reply = call(step.code, step.payload, step.caller);
            EXPECT_EQ(reply.result, step.result) << step.what;
            if (step.reply) {
                EXPECT_EQ(reply.payload, *step.reply) << step.what;
            }
            if (step.result < 0) {
                EXPECT_TRUE(reply.payload.empty()) << step.what;
                EXPECT_EQ(snapshot(), before) << step.what << " changed the state";
            }
        }
    }

    MouseState state;
};

TEST_F(MouseStateTest, MouseInformationIsItsRecordWithAPositiveResultWithOrWithoutMice) {
    // Reads the mouse information record and requires it to be exactly mouse_version_info::kSize
    // bytes before parsing it.
    auto read = [&] {
        const Reply reply = call(driverapi::kRequestGetMouseInfo, {});
        EXPECT_EQ(reply.result, kResultDone);
        EXPECT_EQ(reply.payload.size(), driverapi::mouse_version_info::kSize);
        base::ByteReader reader(reply.payload);
        return driverapi::mouse_version_info::read_from(reader);
    };
    // With nothing attached, the record has size 180, version 0x0300, stage 0x01 and no mice.
    auto info = read();
    EXPECT_EQ(info.size, 180);
    EXPECT_EQ(info.version, 0x0300);
    EXPECT_EQ(info.stage, 0x01);
    EXPECT_EQ(info.num_mice, 0);

    // A scroll-wheel mouse shows capabilities 0x400 below. Attaching a unique ID a second time
    // fails with a message and adds nothing.
    ASSERT_TRUE(state.attach_mouse(21, driverapi::kMouseCapabilityScrollWheel).ok());
    ASSERT_TRUE(state.attach_mouse(7, 0).ok());
    EXPECT_EQ(state.attach_mouse(7, 0).error().context(), "a mouse with unique id 7 is attached already");
    // Version and stage are set directly on the state and show up in the next record read.
    state.set_version(0x0412);
    state.set_stage(0xC3);
    info = read();
    EXPECT_EQ(info.version, 0x0412);
    EXPECT_EQ(info.stage, 0xC3);
    // Mice are listed in attach order, and driver_reserved_0 numbers them from 1.
    ASSERT_EQ(info.num_mice, 2);
    EXPECT_EQ(info.mice[0].unique_id, 21u);
    EXPECT_EQ(info.mice[0].capabilities, 0x400u);
    EXPECT_EQ(info.mice[0].driver_reserved_0, 1);
    EXPECT_EQ(info.mice[1].unique_id, 7u);
    EXPECT_EQ(info.mice[1].driver_reserved_0, 2);

    // A second detach of the same ID fails. After it, one mouse (7) remains, so six more reach the
    // limit of 7 and an eighth is refused.
    ASSERT_TRUE(state.detach_mouse(21).ok());
    EXPECT_EQ(state.detach_mouse(21).error().context(), "no mouse with unique id 21 is attached");
    for (uint32_t id = 100; id < 106; ++id)
        ASSERT_TRUE(state.attach_mouse(id, 0).ok());
    EXPECT_EQ(state.attach_mouse(200, 0).error().context(), "the driver has 7 mice already");
    EXPECT_EQ(read().num_mice, 7);
    // Every change of the mice is told at once.
    const auto messages = state.take_messages();
    // Nine messages: two attaches, one detach and six attaches. Failed attaches, version and stage
    // post none. The first is a mice-changed message with value 0.
    EXPECT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages.front(), (Message{driver_message(kCodeMiceChanged), 0}));

    // This request takes no payload, so even a single byte is refused.
    run({{"a payload", driverapi::kRequestGetMouseInfo, {0}, kResultBadPayload}});
}

TEST_F(MouseStateTest, DescriptorTableIsTakenWholeOrNotAtAll) {
    // The result of a good table is its count. Each refusal below, including one that is
    // well-formed up to its last descriptor, must leave the two-descriptor table untouched.
    run({
        {"two descriptors", driverapi::kRequestInitializeDriver, cat({i16(2), descriptor(21), descriptor(5)}),
         2},
        {"a negative count", driverapi::kRequestInitializeDriver, i16(-1), kResultBadPayload},
        {"more than 256", driverapi::kRequestInitializeDriver, i16(257), kResultBadPayload},
        {"a count without its descriptors", driverapi::kRequestInitializeDriver, cat({i16(2), descriptor(1)}),
         kResultBadPayload},
        {"a product ID without its zero", driverapi::kRequestInitializeDriver,
         cat({i16(2), descriptor(1), descriptor(2, 1, false)}), kResultBadPayload},
        {"a wheel flag of 2", driverapi::kRequestInitializeDriver, cat({i16(1), descriptor(1, 2)}),
         kResultBadPayload},
        {"no count", driverapi::kRequestInitializeDriver, {1}, kResultBadPayload},
    });
    // Descriptors are numbered from 1, and unique ID 21 prints as 0x15.
    const auto lines = snapshot();
    EXPECT_THAT(lines, ::testing::Contains("device descriptors: 2"));
    EXPECT_THAT(lines,
                ::testing::Contains("descriptor 1: unique id 0x15, product \"0x1234\", vendor \"0x5678\", "
                                    "type 1, kind 1, buttons 4, wheel 1"));
    // A count of 0 is valid and empties the table, giving result 0.
    run({{"an empty table", driverapi::kRequestInitializeDriver, i16(0), 0}});
    EXPECT_THAT(snapshot(), ::testing::Contains("device descriptors: 0"));
}

TEST_F(MouseStateTest, DataItemsHaveTheirExactLengths) {
    // Pairs of global item index and the only length that item accepts. Reads and writes of any
    // other length are refused.
    const std::pair<uint8_t, std::size_t> global[] = {{2, 5},    {9, 4},    {13, 2},  {16, 4},   {37, 12},
                                                      {73, 2},   {90, 4},   {91, 88}, {93, 132}, {94, 132},
                                                      {95, 132}, {96, 132}, {97, 132}};
    for (const auto& [index, length] : global) {
        // Byte at is index + at + 1, so each item's value differs from zeros and from the other
        // items. Item 13, for example, gets 14 and 15.
        Bytes value(length);
        for (std::size_t at = 0; at < length; ++at)
            value[at] = static_cast<uint8_t>(index + at + 1);
        // The first i16 of item 91 is its entry count, and a count above 7 is refused. It is set
        // to 7 so the otherwise patterned value is accepted.
        if (index == 91) {
            value[0] = 7; // a table of 7 entries
            value[1] = 0;
        }
        const std::string name = "item " + std::to_string(index);
        // An item never written reads as zeros of its full length. A write replies with an empty
        // payload, and a read returns exactly what was written.
        run({
            {name + " reads as zeros", driverapi::kRequestAccessGlobalData,
             item_header(static_cast<uint32_t>(length), index, kRead), kResultDone, Bytes(length)},
            {name + " written", driverapi::kRequestAccessGlobalData,
             cat({item_header(static_cast<uint32_t>(length), index, kWrite), value}), kResultDone, Bytes{}},
            {name + " read back", driverapi::kRequestAccessGlobalData,
             item_header(static_cast<uint32_t>(length), index, kRead), kResultDone, value},
        });
    }
    // Items 8, 17 and 72 belong to the set and are reached through the application-data request
    // instead. They are filled with 0x5A.
    for (const auto& [index, length] : {std::pair<uint8_t, std::size_t>{8, 2}, {17, 434}, {72, 4}}) {
        const Bytes value(length, 0x5A);
        run({{"app item " + std::to_string(index), driverapi::kRequestAccessAppData,
              cat({item_header(static_cast<uint32_t>(length), index, kWrite), value}), kResultDone},
             {"app item read back", driverapi::kRequestAccessAppData,
              item_header(static_cast<uint32_t>(length), index, kRead), kResultDone, value}});
    }
    // A wrong length, direction, reserved byte or header size gives a bad payload. An index the
    // request doesn't know gives not found, including a global index sent as a set item and the
    // reverse.
    run({
        {"a length one short", driverapi::kRequestAccessGlobalData, item_header(4, 2, kRead),
         kResultBadPayload},
        {"a length one long", driverapi::kRequestAccessGlobalData,
         cat({item_header(3, 13, kWrite), Bytes(3)}), kResultBadPayload},
        {"an unknown item", driverapi::kRequestAccessGlobalData, item_header(4, 3, kRead), kResultNotFound},
        {"a set item as global", driverapi::kRequestAccessGlobalData, item_header(4, 72, kRead),
         kResultNotFound},
        {"a global item as set item", driverapi::kRequestAccessAppData, item_header(2, 13, kRead),
         kResultNotFound},
        {"direction 3", driverapi::kRequestAccessGlobalData, item_header(2, 13, 3), kResultBadPayload},
        {"a reserved byte", driverapi::kRequestAccessGlobalData, item_header(2, 13, kRead, 1),
         kResultBadPayload},
        {"an index past 8 bits", driverapi::kRequestAccessGlobalData, item_header(2, 0x10D, kRead),
         kResultBadPayload},
        {"a read with data", driverapi::kRequestAccessGlobalData, cat({item_header(2, 13, kRead), Bytes(2)}),
         kResultBadPayload},
        {"a write without its data", driverapi::kRequestAccessGlobalData,
         cat({item_header(2, 13, kWrite), Bytes(1)}), kResultBadPayload},
        {"a short header", driverapi::kRequestAccessGlobalData, Bytes(7), kResultBadPayload},
        {"reading the active user", driverapi::kRequestAccessGlobalData, item_header(8, 98, kRead),
         kResultNotPermitted},
        {"a low-battery table of 8", driverapi::kRequestAccessGlobalData,
         cat({item_header(88, 91, kWrite), i16(8), Bytes(86)}), kResultBadPayload},
    });
}

TEST(MouseStateUsers, ClaimsAreTakenFromTheUserOrRootAndToldToEverySubscriber) {
    // One claim attempt: peer is the caller's uid and uid the one claimed. fallback chooses how a
    // claim of uid 1 is treated. active is the active user expected afterwards.
    struct Case {
        const char* what;
        uid_t peer;
        int32_t uid;
        uint16_t action;
        FallbackUser fallback;
        int16_t result;
        std::optional<uid_t> active;
        uint16_t reserved = 0;
    };
    const Case cases[] = {
        {"root for a user", 0, 501, kClaim, FallbackUser::Refused, kResultDone, 501},
        {"the user for itself", 501, 501, kClaim, FallbackUser::Refused, kResultDone, 501},
        {"a user for another", 501, 502, kClaim, FallbackUser::Refused, kResultNotPermitted, std::nullopt},
        {"a user for root", 501, 0, kClaim, FallbackUser::Refused, kResultNotPermitted, std::nullopt},
        {"uid 1 without the option", 501, 1, kClaim, FallbackUser::Refused, kResultNotPermitted,
         std::nullopt},
        {"uid 1 with the option", 501, 1, kClaim, FallbackUser::Accepted, kResultDone, 1},
        {"another user with the option", 501, 502, kClaim, FallbackUser::Accepted, kResultNotPermitted,
         std::nullopt},
        {"action 3", 0, 501, 3, FallbackUser::Refused, kResultBadPayload, std::nullopt},
        {"a negative uid", 0, -2, kClaim, FallbackUser::Refused, kResultBadPayload, std::nullopt},
        {"reserved bytes", 0, 501, kClaim, FallbackUser::Refused, kResultBadPayload, std::nullopt, 1},
    };
    for (const Case& test : cases) {
        // Each case gets a fresh state, so no earlier claim affects it.
        MouseState state(MouseOptions{test.fallback, nullptr, nullptr});
        // The 8-byte record matches the header's length of 8: an i32 uid, a u16 action and a
        // reserved u16 that must be 0.
        const Bytes record = cat({i32(test.uid), u16(test.action), u16(test.reserved)});
        const Reply reply = state.carry_out(Caller{1, test.peer}, driverapi::kRequestAccessGlobalData,
                                            cat({item_header(8, 98, kWrite), record}));
        EXPECT_EQ(reply.result, test.result) << test.what;
        EXPECT_EQ(state.active_user(), test.active) << test.what;
        const auto messages = state.take_messages();
        // Only an accepted claim posts a message: one user-identity message whose value is the
        // claimed uid. A refusal posts nothing.
        if (test.result == kResultDone) {
            EXPECT_THAT(messages, ElementsAre(Message{driver_message(kCodeUserIdentity),
                                                      static_cast<uint64_t>(test.uid)}))
                << test.what;
        } else {
            EXPECT_TRUE(messages.empty()) << test.what;
        }
    }

    // A release by the user itself leaves the driver without one; nobody else may release it.
    MouseState state;
    auto write = [&](uid_t peer, int32_t uid, uint16_t action) {
        return state
            .carry_out(Caller{1, peer}, driverapi::kRequestAccessGlobalData,
                       cat({item_header(8, 98, kWrite), i32(uid), u16(action), u16(0)}))
            .result;
    };
    EXPECT_EQ(write(501, 501, kClaim), kResultDone);
    // Uid 502 may not release uid 501's claim, and the active user stays 501.
    EXPECT_EQ(write(502, 501, kRelease), kResultNotPermitted);
    EXPECT_EQ(state.active_user(), 501u);
    EXPECT_EQ(write(501, 501, kClaim), kResultDone) << "a repeated claim is told again";
    // A release by the user itself leaves no active user and, unlike a claim, posts no message.
    // That is why only the two claims appear below.
    EXPECT_EQ(write(501, 501, kRelease), kResultDone);
    EXPECT_EQ(state.active_user(), std::nullopt);
    EXPECT_THAT(state.take_messages(), ElementsAre(Message{driver_message(kCodeUserIdentity), 501},
                                                   Message{driver_message(kCodeUserIdentity), 501}));
    std::vector<std::string> lines;
    state.describe(lines);
    // The counters match the calls above: two accepted claims, the one refused release from uid
    // 502, and one release.
    EXPECT_THAT(lines,
                ::testing::Contains("active user: none (claims accepted 2, refused 1, releases 1; uid 1 "
                                    "from any peer refused)"));
}

TEST_F(MouseStateTest, DataspacesAreAllocatedAccessedAndFreed) {
    // Global IDs are given from 256 up and local ones from 0 up. An explicit ID is taken as it is,
    // unless it is already in use.
    run({
        {"a global one", driverapi::kRequestAllocateSpace, ds_header(-2, 10), 256},
        {"the next global one", driverapi::kRequestAllocateSpace, ds_header(-2, 5), 257},
        {"a local one", driverapi::kRequestAllocateSpace, ds_header(-1, 4), 0},
        {"a chosen global ID", driverapi::kRequestAllocateSpace, ds_header(300, 3), 300},
        {"a chosen local ID", driverapi::kRequestAllocateSpace, ds_header(5, 1), 5},
        {"an ID in use", driverapi::kRequestAllocateSpace, ds_header(300, 3), kResultInUse},
        {"its size", driverapi::kRequestGetDataSize, ds_header(256), 10},
        {"written", driverapi::kRequestAccessData, cat({ds_header(256, 5, 0), text("hello")}), kResultDone,
         Bytes{}},
        {"read back", driverapi::kRequestAccessData, ds_header(256, 5, 1), kResultDone, text("hello")},
        {"read whole", driverapi::kRequestAccessData, ds_header(256, 10, 1), kResultDone,
         cat({text("hello"), Bytes(5)})},
        {"read past its end", driverapi::kRequestAccessData, ds_header(256, 11, 1), kResultBadPayload},
        {"written past its end", driverapi::kRequestAccessData, cat({ds_header(257, 6, 0), Bytes(6)}),
         kResultBadPayload},
        {"a write of another length", driverapi::kRequestAccessData, cat({ds_header(256, 5, 0), Bytes(4)}),
         kResultBadPayload},
        {"a read of one not allocated", driverapi::kRequestAccessData, ds_header(258, 1, 1), kResultNotFound},
        {"freed", driverapi::kRequestDeallocateSpace, ds_header(257), kResultDone},
        {"its size once freed", driverapi::kRequestGetDataSize, ds_header(257), kResultNotFound},
        {"freed twice", driverapi::kRequestDeallocateSpace, ds_header(257), kResultNotFound},
        {"every local one", driverapi::kRequestDeallocateSpace, ds_header(-1), kResultDone},
        {"a local one after that", driverapi::kRequestGetDataSize, ds_header(5), kResultNotFound},
        {"a global one after that", driverapi::kRequestGetDataSize, ds_header(300), 3},
        {"allocation index -3", driverapi::kRequestAllocateSpace, ds_header(-3, 1), kResultBadPayload},
        {"ID 320", driverapi::kRequestAllocateSpace, ds_header(320, 1), kResultBadPayload},
        {"size 0", driverapi::kRequestAllocateSpace, ds_header(-2, 0), kResultBadPayload},
        {"a size that would read as a failure", driverapi::kRequestAllocateSpace, ds_header(-2, 32768),
         kResultBadPayload},
        {"a reserved word", driverapi::kRequestAllocateSpace, ds_header(-2, 4, 1), kResultBadPayload},
        {"freeing every global one", driverapi::kRequestDeallocateSpace, ds_header(-2), kResultBadPayload},
        {"a size request with a length", driverapi::kRequestGetDataSize, ds_header(256, 1),
         kResultBadPayload},
        {"a short header", driverapi::kRequestGetDataSize, Bytes(6), kResultBadPayload},
    });
    // 256 and 300 exist and 257 was freed. The loop shows allocation takes the lowest free ID and
    // skips 300, and its 62 allocations make 64 global dataspaces, the 256 to 319 range.
    for (int id = 257; id <= 319; ++id) {
        if (id != 300) {
            ASSERT_EQ(call(driverapi::kRequestAllocateSpace, ds_header(-2, 1)).result, id);
        }
    }
    run({{"the 65th global one", driverapi::kRequestAllocateSpace, ds_header(-2, 1), kResultNoRoom}});
}

TEST_F(MouseStateTest, ActionListsAndNamesAreKeptPerAddress) {
    // The link field is set on the list sent, but the list read back has next as 0 while
    // extra_info is kept. Stored lists drop links and replies carry none.
    act_item linked = action(driverapi::ACT_LEFT_UP, 0, driverapi::kActSeqUp);
    linked.next = 0xDEADBEEF;
    linked.extra_info = 7;
    act_item stored = linked;
    stored.next = 0;
    const Bytes click = actions({action(driverapi::ACT_LEFT_DOWN), linked});
    const Bytes click_reply = actions({action(driverapi::ACT_LEFT_DOWN), stored});
    // An action list's size request returns its action count. An unset name reads as the default
    // record and not as not found. Menu item lists are kept under their own menu index.
    run({
        {"no list yet", driverapi::kRequestGetActionList, address(2), kResultNotFound},
        {"no size yet", driverapi::kRequestGetActionListSize, address(2), kResultNotFound},
        {"a list", driverapi::kRequestSetActionList, cat({address(2), click}), kResultDone},
        {"its size", driverapi::kRequestGetActionListSize, address(2), 2},
        {"the list, links as 0", driverapi::kRequestGetActionList, address(2), kResultDone, click_reply},
        {"its name, not set", driverapi::kRequestGetActionName, address(2), kResultDone, label_record("")},
        {"a name", driverapi::kRequestSetActionName, cat({address(2), label_record("Click", 4, 0)}),
         kResultDone},
        {"the name", driverapi::kRequestGetActionName, address(2), kResultDone, label_record("Click", 4, 0)},
        {"a menu item's list", driverapi::kRequestSetMenuActionList,
         cat({address(2, 0, 3), actions({action(driverapi::ACT_HOME_PAGE, 0, driverapi::kActSeqUp)})}),
         kResultDone},
        {"its size", driverapi::kRequestGetMenuActionListSize, address(2, 0, 3), 1},
        {"under other modifiers", driverapi::kRequestGetActionList, address(2, 1), kResultNotFound},
        {"an empty list", driverapi::kRequestSetActionList, cat({address(3, 0x88), actions({})}),
         kResultDone},
        {"its size", driverapi::kRequestGetActionListSize, address(3, 0x88), 0},
        {"button 24", driverapi::kRequestSetActionList, cat({address(24), click}), kResultBadPayload},
        {"modifier bit 0x20", driverapi::kRequestGetActionList, address(2, 0x20), kResultBadPayload},
        {"a menu index for request 12", driverapi::kRequestSetActionList, cat({address(2, 0, 1), click}),
         kResultBadPayload},
        {"a menu index for request 5", driverapi::kRequestGetActionList, address(2, 0, 3), kResultBadPayload},
        {"menu index 256", driverapi::kRequestSetMenuActionList, cat({address(2, 0, 256), click}),
         kResultBadPayload},
        {"a count past its actions", driverapi::kRequestSetActionList, cat({address(2), u16(3), Bytes(32)}),
         kResultBadPayload},
        {"257 actions", driverapi::kRequestSetActionList, cat({address(2), u16(257), Bytes(257 * 16)}),
         kResultBadPayload},
        {"an unknown action", driverapi::kRequestSetActionList, cat({address(2), actions({action(0x1234)})}),
         kResultBadPayload},
        {"act_seq 3", driverapi::kRequestSetActionList, cat({address(2), actions({action(1, 0, 3)})}),
         kResultBadPayload},
        {"key code 128", driverapi::kRequestSetActionList,
         cat({address(2), actions({action(driverapi::ACT_KEYSTROKE, 128)})}), kResultBadPayload},
        {"button number 3", driverapi::kRequestSetActionList,
         cat({address(2), actions({action(driverapi::ACT_BUTTON_DOWN, 3)})}), kResultBadPayload},
        {"scroll kind 5", driverapi::kRequestSetActionList,
         cat({address(2), actions({action(driverapi::ACT_SCROLL, 5)})}), kResultBadPayload},
        {"dataspace 320", driverapi::kRequestSetActionList,
         cat({address(2), actions({action(driverapi::ACT_LAUNCH_URL, 320)})}), kResultBadPayload},
        {"a menu inside a menu", driverapi::kRequestSetMenuActionList,
         cat({address(2, 0, 1), actions({action(driverapi::ACT_MENU, 2)})}), kResultBadPayload},
        {"a menu beside another action", driverapi::kRequestSetActionList,
         cat({address(2), actions({action(driverapi::ACT_MENU, 2), action(driverapi::ACT_LEFT_DOWN)})}),
         kResultBadPayload},
        {"a label without its zero", driverapi::kRequestSetActionName,
         cat({address(2), Bytes(32, 'a'), u8(0xFF), u8(0), u16(0)}), kResultBadPayload},
        {"a reserved label byte", driverapi::kRequestSetActionName,
         [] {
             // Byte 33 is the reserved byte after the shortcut at 32, and it must stay 0.
             Bytes record = label_record("Click");
             record[33] = 1;
             return cat({address(2), record});
         }(),
         kResultBadPayload},
        {"a name request of 39 bytes", driverapi::kRequestSetActionName, cat({address(2), Bytes(35)}),
         kResultBadPayload},
        {"a list request without its count", driverapi::kRequestSetActionList, address(2), kResultBadPayload},
    });
}

TEST_F(MouseStateTest, ResponseBlocksRoundTripAndABaseBlockReplacesTheWholeButton) {
    // Button 19's pop-up menu has an empty name and 3 items. Item 1 launches a URL, item 2 goes
    // home and item 3 sends a keystroke. The last block is a base block for the same button under
    // mods 1.
    const Bytes menu = menu_block(19, 3, "");
    const Bytes item1 = url_block(19, "http://corvane.example/", 1);
    const Bytes item2 =
        list_block(19, {action(driverapi::ACT_HOME_PAGE, 0, driverapi::kActSeqUp)}, "Home", 2);
    const Bytes item3 = list_block(19, {action(driverapi::ACT_KEYSTROKE, 12, 1, 0x108)}, "Quit", 3);
    const Bytes shifted = list_block(19, {action(driverapi::ACT_LEFT_DOWN)}, "Shifted", 0, 1);
    const Bytes plain = list_block(19, {action(driverapi::ACT_RIGHT_DOWN)}, "Right");
    // Setting responses returns how many blocks were taken. A full response of a button returns
    // its base and menu item blocks under mods 0, concatenated in that order, with their count as
    // the result.
    run({
        {"a menu and its items", driverapi::kRequestSetResponses, cat({menu, item1, item2, item3, shifted}),
         5},
        {"the button's blocks", driverapi::kRequestGetFullResponse, address(19), 4,
         cat({menu, item1, item2, item3})},
        {"one item", driverapi::kRequestGetSingleResponse, address(19, 0, 2), kResultDone, item2},
        {"the range under mods 0", driverapi::kRequestGetResponses,
         cat({u8(18), u8(20), u8(0), u8(0), u32(0)}), 4, cat({menu, item1, item2, item3})},
        {"the range under every mods", driverapi::kRequestGetResponses,
         cat({u8(18), u8(20), u8(0), u8(0), u32(1)}), 5, cat({menu, item1, item2, item3, shifted})},
        {"a range without responses", driverapi::kRequestGetResponses,
         cat({u8(0), u8(17), u8(0), u8(0), u32(1)}), 0, Bytes{}},
        {"the item's list", driverapi::kRequestGetMenuActionList, address(19, 0, 2), kResultDone,
         actions({action(driverapi::ACT_HOME_PAGE, 0, driverapi::kActSeqUp)})},
        {"a plain base block", driverapi::kRequestSetResponses, plain, 1},
        {"the button now", driverapi::kRequestGetFullResponse, address(19), 1, plain},
        {"the other modifiers kept", driverapi::kRequestGetSingleResponse, address(19, 1), kResultDone,
         shifted},
        {"no such address", driverapi::kRequestGetSingleResponse, address(19, 0, 1), kResultNotFound},
        {"a full response of an item", driverapi::kRequestGetFullResponse, address(19, 0, 1),
         kResultBadPayload},
        {"a range backwards", driverapi::kRequestGetResponses, cat({u8(5), u8(4), u8(0), u8(0), u32(0)}),
         kResultBadPayload},
        {"a range past the last button", driverapi::kRequestGetResponses,
         cat({u8(0), u8(25), u8(0), u8(0), u32(0)}), 1, plain},
        {"a range from button 24", driverapi::kRequestGetResponses,
         cat({u8(24), u8(25), u8(0), u8(0), u32(0)}), kResultBadPayload},
    });

    // One bit flipped inside the block.
    Bytes damaged = item2;
    damaged[10] ^= 1;
    // A block may carry local dataspaces only: global ones live in the driver.
    const std::vector<act_item> global_list = {action(driverapi::ACT_LAUNCH_URL, 256, driverapi::kActSeqUp)};
    const Bytes global_data = cat({text("http://x/"), u8(0)});
    Bytes carries_global(
        driverapi::build_dataspace_response_block(nullptr, 0, 0, 20, 0, global_list, global_data, 256, "G"));
    driverapi::build_dataspace_response_block(carries_global.data(),
                                              static_cast<uint32_t>(carries_global.size()), 0, 20, 0,
                                              global_list, global_data, 256, "G");
    // A good block followed by a bad one is refused as a whole. The snapshot check in run shows
    // that not even the good first block was stored.
    run({
        {"a good block, then a damaged one", driverapi::kRequestSetResponses,
         cat({url_block(20, "http://a/"), damaged}), kResultBadPayload},
        {"a block carrying a global dataspace", driverapi::kRequestSetResponses, carries_global,
         kResultBadPayload},
        {"a block for button 30", driverapi::kRequestSetResponses, list_block(30, {}), kResultBadPayload},
        {"a block with an unknown action", driverapi::kRequestSetResponses, list_block(2, {action(0x0100)}),
         kResultBadPayload},
        {"no blocks", driverapi::kRequestSetResponses, {}, kResultBadPayload},
        {"trailing bytes", driverapi::kRequestSetResponses, cat({plain, Bytes(3)}), kResultBadPayload},
    });
}

TEST_F(MouseStateTest, ABlockHandedOutCarriesTheGlobalDataspacesItsActionsName) {
    const std::vector<act_item> launch = {action(driverapi::ACT_LAUNCH_URL, 256, driverapi::kActSeqUp)};
    const Bytes url = cat({text("http://g/"), u8(0)});
    Bytes with_copy(driverapi::build_dataspace_response_block(nullptr, 0, 0, 20, 0, launch, url, 256, "G"));
    driverapi::build_dataspace_response_block(with_copy.data(), static_cast<uint32_t>(with_copy.size()), 0,
                                              20, 0, launch, url, 256, "G");
    // The stored block itself carries no dataspace. When it is handed out, the global dataspace
    // its action names is embedded in it, so the reply equals a block built with a copy of
    // dataspace 256.
    run({
        {"a global dataspace", driverapi::kRequestAllocateSpace, ds_header(256, 10), 256},
        {"its URL", driverapi::kRequestAccessData, cat({ds_header(256, 10, 0), url}), kResultDone, Bytes{}},
        {"a response naming it", driverapi::kRequestSetResponses, list_block(20, {launch[0]}, "G"), 1},
        {"handed out with a copy", driverapi::kRequestGetSingleResponse, address(20), kResultDone, with_copy},
        {"also in a range", driverapi::kRequestGetResponses, cat({u8(20), u8(20), u8(0), u8(0), u32(0)}), 1,
         with_copy},
        {"freed", driverapi::kRequestDeallocateSpace, ds_header(256), kResultDone},
        {"no copy of what is gone", driverapi::kRequestGetSingleResponse, address(20), kResultDone,
         list_block(20, {launch[0]}, "G")},
    });
}

// A response that names a local dataspace allocated in the set (as an action list set on its own does)
// is handed out with a copy of it too.
TEST_F(MouseStateTest, ABlockHandedOutCarriesTheSetsLocalDataspaceItsActionNames) {
    const std::vector<act_item> launch = {action(driverapi::ACT_LAUNCH_URL, 0, driverapi::kActSeqUp)};
    const Bytes url = cat({text("http://l/"), u8(0)});
    Bytes with_copy(driverapi::build_dataspace_response_block(nullptr, 0, 0, 21, 0, launch, url, 0, "L"));
    driverapi::build_dataspace_response_block(with_copy.data(), static_cast<uint32_t>(with_copy.size()), 0,
                                              21, 0, launch, url, 0, "L");
    // As with globals, the set's local dataspace 0 is copied into the block when handed out and
    // left out once freed.
    run({
        {"a local dataspace", driverapi::kRequestAllocateSpace, ds_header(-1, 10), 0},
        {"its URL", driverapi::kRequestAccessData, cat({ds_header(0, 10, 0), url}), kResultDone, Bytes{}},
        {"a response naming it", driverapi::kRequestSetResponses, list_block(21, {launch[0]}, "L"), 1},
        {"handed out with a copy", driverapi::kRequestGetSingleResponse, address(21), kResultDone, with_copy},
        {"freed", driverapi::kRequestDeallocateSpace, ds_header(0), kResultDone},
        {"no copy of what is gone", driverapi::kRequestGetSingleResponse, address(21), kResultDone,
         list_block(21, {launch[0]}, "L")},
    });
}

TEST_F(MouseStateTest, SetsAreMatchedByNameAndEditedPerConnection) {
    // Set 0 always exists with label and name "Default". A connection that has chosen no set edits
    // set 0.
    run({
        {"set 0", driverapi::kRequestGetAppName, i16(0), kResultDone, names("Default", "Default")},
        {"no set 1", driverapi::kRequestGetAppName, i16(1), kResultNotFound},
        {"edits the default set",
         driverapi::kRequestQueryEditApp,
         {},
         kResultDone,
         names("Default", "Default")},
        {"an editor at work", driverapi::kRequestInControlPanel, u8(1), kResultDone},
        {"a new set", driverapi::kRequestCurrentEditApp, names("Safari", "Safari"), kResultDone},
        {"set 1", driverapi::kRequestGetAppName, i16(1), kResultDone, names("Safari", "Safari")},
        {"the agent edits it", driverapi::kRequestQueryEditApp, {}, kResultDone, names("Safari", "Safari")},
        {"the pane does not",
         driverapi::kRequestQueryEditApp,
         {},
         kResultDone,
         names("Default", "Default"),
         kPane},
        {"a list in set 1", driverapi::kRequestSetActionList, cat({address(2), actions({action(1)})}),
         kResultDone},
        {"a local dataspace in set 1", driverapi::kRequestAllocateSpace, ds_header(-1, 4), 0},
        {"an item of set 1", driverapi::kRequestAccessAppData,
         cat({item_header(4, 72, kWrite), u32(0x01020304)}), kResultDone},
        {"the pane reads the active set", driverapi::kRequestGetActionList, address(2), kResultNotFound,
         std::nullopt, kPane},
        {"and its items", driverapi::kRequestAccessAppData, item_header(4, 72, kRead), kResultDone, u32(0),
         kPane},
        {"Safari comes to the front", driverapi::kRequestSwitchApp, switch_name("Safari"), 1},
        {"the pane reads set 1 now", driverapi::kRequestGetActionListSize, address(2), 1, std::nullopt,
         kPane},
        {"and its local dataspace", driverapi::kRequestGetDataSize, ds_header(0), 4, std::nullopt, kPane},
        {"Mail comes to the front", driverapi::kRequestSwitchApp, switch_name("Mail"), 0},
        {"the default set's local dataspaces", driverapi::kRequestGetDataSize, ds_header(0), kResultNotFound,
         std::nullopt, kPane},
        {"relabelled", driverapi::kRequestCurrentEditApp, names("Browser", "Safari"), kResultDone},
        {"set 1 relabelled", driverapi::kRequestGetAppName, i16(1), kResultDone, names("Browser", "Safari")},
        {"two empty strings", driverapi::kRequestCurrentEditApp, names("", ""), kResultDone},
        {"the default set", driverapi::kRequestQueryEditApp, {}, kResultDone, names("Default", "Default")},
        {"back to set 1", driverapi::kRequestCurrentEditApp, names("Browser", "Safari"), kResultDone},
        {"the default set by its names", driverapi::kRequestCurrentEditApp, names("Default", "Default"),
         kResultDone},
        {"a second set", driverapi::kRequestCurrentEditApp, names("Mail", "Mail"), kResultDone},
        {"the default set cannot go", driverapi::kRequestDeleteAppName, cat({text("Default"), u8(0)}),
         kResultNotPermitted},
        {"nor by an empty name", driverapi::kRequestDeleteAppName, u8(0), kResultNotPermitted},
        {"no such set", driverapi::kRequestDeleteAppName, cat({text("Nope"), u8(0)}), kResultNotFound},
        {"set 1 goes", driverapi::kRequestDeleteAppName, cat({text("Safari"), u8(0)}), kResultDone},
        {"Mail moved down", driverapi::kRequestGetAppName, i16(1), kResultDone, names("Mail", "Mail")},
        {"no set 2", driverapi::kRequestGetAppName, i16(2), kResultNotFound},
        {"a label of 32 bytes", driverapi::kRequestCurrentEditApp, names(std::string(32, 'a'), "A"),
         kResultBadPayload},
        {"a name of 128 bytes", driverapi::kRequestCurrentEditApp, names("A", std::string(128, 'a')),
         kResultBadPayload},
        {"a name without its zero", driverapi::kRequestCurrentEditApp, cat({text("A"), u8(0), text("A")}),
         kResultBadPayload},
        {"a zero inside the name", driverapi::kRequestCurrentEditApp,
         cat({names("A", "A"), text("B"), u8(0)}), kResultBadPayload},
        {"a label without a name", driverapi::kRequestCurrentEditApp, names("A", ""), kResultBadPayload},
        {"no label at all", driverapi::kRequestCurrentEditApp, text("A"), kResultBadPayload},
        {"flag 2", driverapi::kRequestInControlPanel, u8(2), kResultBadPayload},
        {"a negative index", driverapi::kRequestGetAppName, i16(-1), kResultBadPayload},
        {"a length that disagrees", driverapi::kRequestSwitchApp, cat({u32(9), text("Safari"), u8(0)}),
         kResultBadPayload},
        {"a frontmost name without its zero", driverapi::kRequestSwitchApp, cat({u32(6), text("Safari")}),
         kResultBadPayload},
        {"a query with a payload", driverapi::kRequestQueryEditApp, u8(0), kResultBadPayload},
    });
    // Creates sets until there are kMaxSets. Each new name returns 1, and one set more is refused
    // as no room.
    for (std::size_t count = state.set_count(); count < kMaxSets; ++count)
        ASSERT_EQ(call(driverapi::kRequestCurrentEditApp, names("S", "S" + std::to_string(count))).result, 1);
    run({{"the 65th set", driverapi::kRequestCurrentEditApp, names("S", "one more"), kResultNoRoom}});
}

TEST_F(MouseStateTest, ClosingAConnectionEndsItsEdits) {
    // A third session gets ID 3. As a pane user it marks an editor at work and creates set 1 for
    // its own edits.
    const uint64_t session = state.open_session(501);
    const Caller pane{session, 501};
    ASSERT_EQ(call(driverapi::kRequestInControlPanel, u8(1), pane).result, 1);
    ASSERT_EQ(call(driverapi::kRequestCurrentEditApp, names("Safari", "Safari"), pane).result, 1);
    std::vector<std::string> lines;
    state.describe_session(session, lines);
    EXPECT_THAT(lines, ElementsAre("session 3: uid 501, settings editor at work, edits set 1, requests 2, "
                                   "negative results 0"));
    // The refusal counts in the session's totals, and its reason is kept as the session's last
    // negative result.
    ASSERT_EQ(call(driverapi::kRequestDeleteAppName, u8(0), pane).result, kResultNotPermitted);
    lines.clear();
    state.describe_session(session, lines);
    EXPECT_THAT(lines, ElementsAre("session 3: uid 501, settings editor at work, edits set 1, requests 3, "
                                   "negative results 1",
                                   "last negative result: request 20 (DeleteAppName): the default set cannot "
                                   "be deleted"));
    // Closing the session drops its editor flag and its edited set, leaving two sessions and no
    // editor at work.
    state.close_session(session);
    lines.clear();
    state.describe(lines);
    EXPECT_THAT(lines, ::testing::Contains("sessions: 2, settings editors at work 0"));
    // A request on the closed session's ID starts without the old edit, so it edits set 0 again.
    EXPECT_EQ(call(driverapi::kRequestQueryEditApp, {}, Caller{session, 501}).payload,
              names("Default", "Default"))
        << "a new connection starts afresh";
}

TEST_F(MouseStateTest, CacheDataIsKeptPerSet) {
    // The cache request's index is the set. A cache-size request takes a u16 set index and replies
    // with a u32 size. A write replies with the cache's new size.
    run({
        {"an empty cache", driverapi::kRequestGetCacheSize, u16(0), kResultDone, u32(0)},
        {"written", driverapi::kRequestAccessCacheData, cat({item_header(6, 0, kWrite), text("abcdef")}),
         kResultDone, u32(6)},
        {"its size", driverapi::kRequestGetCacheSize, u16(0), kResultDone, u32(6)},
        {"its first bytes", driverapi::kRequestAccessCacheData, item_header(4, 0, kRead), kResultDone,
         cat({text("abcd"), u32(6)})},
        {"past its end", driverapi::kRequestAccessCacheData, item_header(7, 0, kRead), kResultBadPayload},
        {"replaced", driverapi::kRequestAccessCacheData, cat({item_header(2, 0, kWrite), text("xy")}),
         kResultDone, u32(2)},
        {"its size now", driverapi::kRequestGetCacheSize, u16(0), kResultDone, u32(2)},
        {"no set 1", driverapi::kRequestGetCacheSize, u16(1), kResultNotFound},
        {"no set 1 to write", driverapi::kRequestAccessCacheData, cat({item_header(1, 1, kWrite), u8(1)}),
         kResultNotFound},
        {"a negative set", driverapi::kRequestAccessCacheData, item_header(0, 0xFFFF, kRead),
         kResultBadPayload},
        {"direction 0", driverapi::kRequestAccessCacheData, item_header(0, 0, 0), kResultBadPayload},
        {"a write of another length", driverapi::kRequestAccessCacheData,
         cat({item_header(3, 0, kWrite), u8(1)}), kResultBadPayload},
        {"a size request of 3 bytes", driverapi::kRequestGetCacheSize, Bytes(3), kResultBadPayload},
    });
}

TEST_F(MouseStateTest, PressQueuesUserLevelEventsAndTheQueueIsReadInOrder) {
    const std::string url = "http://corvane.example/";
    // Button 2 launches a URL, button 0 clicks, button 4 drags with a latched second half, and
    // button 5 pastes text from its dataspace.
    ASSERT_EQ(call(driverapi::kRequestSetResponses,
                   cat({url_block(2, url), list_block(0, {action(1), action(2, 0, 2)}),
                        list_block(4, {action(1), action(2, 0, driverapi::kActSeqLatched)}, "Drag"),
                        url_block(5, "text", 0, driverapi::ACT_PASTE_TEXT)}))
                  .result,
              4);
    // press returns a trace of what it did. The URL of 23 characters plus its zero is queued as a
    // 24-byte event read from the block's dataspace 0, and one events-queued message is posted.
    auto pressed = state.press(2, 0);
    ASSERT_TRUE(pressed.ok());
    EXPECT_THAT(*pressed,
                ElementsAre("set 0 \"Default\": button 2 mods 0x0 menu index 0 \"Site\", 1 actions",
                            "  ACT_LAUNCH_URL (up): queued event 2 with 24 bytes from dataspace 0"));
    EXPECT_THAT(state.take_messages(), ElementsAre(Message{driver_message(kCodeEventsQueued), 0}));

    // Driver-level actions are done in the driver and queue nothing, so no message is posted.
    pressed = state.press(0, 0);
    EXPECT_THAT(*pressed,
                ElementsAre("set 0 \"Default\": button 0 mods 0x0 menu index 0 \"Click\", 2 actions",
                            "  ACT_LEFT_DOWN (down): ch12 0x0, mods 0x0: done in the driver",
                            "  ACT_LEFT_UP (up): ch12 0x0, mods 0x0: done in the driver"));
    EXPECT_FALSE(state.has_messages()) << "nothing queued, nothing posted";
    // A latched action is not performed but kept. The button's next press performs only that half.
    EXPECT_THAT(*state.press(4, 0),
                ElementsAre("set 0 \"Default\": button 4 mods 0x0 menu index 0 \"Drag\", 2 actions",
                            "  ACT_LEFT_DOWN (down): ch12 0x0, mods 0x0: done in the driver",
                            "  ACT_LEFT_UP (latched): kept for the button's next press"));
    EXPECT_THAT(*state.press(4, 0),
                ElementsAre("button 4: the latched half of its last press",
                            "  ACT_LEFT_UP (latched): ch12 0x0, mods 0x0: done in the driver"));
    // A button with no response traces that and still succeeds. A button past 23 is an error.
    EXPECT_THAT(*state.press(6, 0), ElementsAre("button 6 mods 0x0: no response"));
    EXPECT_EQ(state.press(24, 0).error().context(), "cannot press button 24");

    // The active set's response wins; without one, the default set's is performed.
    ASSERT_EQ(call(driverapi::kRequestInControlPanel, u8(1)).result, 1);
    ASSERT_EQ(call(driverapi::kRequestCurrentEditApp, names("Mail", "Mail")).result, 1);
    ASSERT_EQ(call(driverapi::kRequestSetResponses, url_block(2, "http://mail/")).result, 1);
    ASSERT_EQ(call(driverapi::kRequestSwitchApp, switch_name("Mail")).result, 1);
    // Button 2 uses set 1's response. Set 1 has none for button 5, so set 0's is performed.
    EXPECT_EQ(state.press(2, 0)->front(),
              "set 1 \"Mail\": button 2 mods 0x0 menu index 0 \"Site\", 1 actions");
    EXPECT_EQ(state.press(5, 0)->front(),
              "set 0 \"Default\": button 5 mods 0x0 menu index 0 \"Site\", 1 actions");
    // This response names global dataspace 256, which was never allocated, so its press queues
    // nothing.
    ASSERT_EQ(call(driverapi::kRequestSetResponses,
                   list_block(7, {action(driverapi::ACT_PASTE_TEXT, 256, 2)}, "Paste"))
                  .result,
              1);
    EXPECT_THAT(*state.press(7, 0),
                ElementsAre("set 1 \"Mail\": button 7 mods 0x0 menu index 0 \"Paste\", 1 actions",
                            "  ACT_PASTE_TEXT (up): dataspace 256 is missing; nothing queued"));

    // Request 28 gives the events in order, then type 0; an event leaves only once its reply was delivered.
    const Step steps[] = {
        {"the URL", driverapi::kRequestGetNextBackgroundEvent, {}, kEventLaunchUrl, cat({text(url), u8(0)})},
        {"the mail URL",
         driverapi::kRequestGetNextBackgroundEvent,
         {},
         kEventLaunchUrl,
         cat({text("http://mail/"), u8(0)})},
        {"the text",
         driverapi::kRequestGetNextBackgroundEvent,
         {},
         kEventPasteText,
         cat({text("text"), u8(0)})},
        {"empty", driverapi::kRequestGetNextBackgroundEvent, {}, kEventNone, Bytes{}},
    };
    // The reply is marked as taking an event, but the event leaves the queue only once
    // reply_delivered is called with it.
    const Reply undelivered = call(driverapi::kRequestGetNextBackgroundEvent, {});
    EXPECT_EQ(undelivered.effect, ReplyEffect::TakesEvent);
    EXPECT_EQ(state.events().size(), 3u) << "a reply that did not reach the client takes nothing";
    for (const Step& step : steps) {
        const Reply reply = call(step.code, step.payload);
        EXPECT_EQ(reply.result, step.result) << step.what;
        EXPECT_EQ(reply.payload, *step.reply) << step.what;
        // Delivering each reply removes its event, so the fourth request finds the queue empty and
        // gets kEventNone with no payload.
        state.reply_delivered(reply);
    }
    run({{"a payload", driverapi::kRequestGetNextBackgroundEvent, u8(0), kResultBadPayload}});
}

// A real button: its press performs the down half, its release the up half of the same response, and the
// performer the driver was given carries out every driver-level action.
TEST(MouseStatePhasesTest, PressAndReleasePerformTheirHalvesThroughThePerformer) {
    // The performer is given in the options and records every driver-level action it is handed, in
    // order.
    auto performer = std::make_shared<RecordingPerformer>();
    MouseState state(MouseOptions{FallbackUser::Refused, nullptr, performer});
    // Session 1, uid 0. This test opens no other session and claims no active user.
    const Caller agent{state.open_session(0), 0};
    ASSERT_EQ(
        state
            .carry_out(agent, driverapi::kRequestSetResponses,
                       cat({list_block(0, {action(driverapi::ACT_RIGHT_DOWN),
                                           action(driverapi::ACT_RIGHT_UP, 0, 2)}),
                            list_block(4, {action(1), action(2, 0, driverapi::kActSeqLatched)}, "Drag")}))
            .result,
        2);
    using enum PressPhase;
    // A Down phase performs only the down half, and the trace is marked "(down)".
    EXPECT_THAT(*state.press(0, 0, Down),
                ElementsAre("set 0 \"Default\": button 0 mods 0x0 menu index 0 \"Click\", 2 actions (down)",
                            "  ACT_RIGHT_DOWN (down): ch12 0x0, mods 0x0: done in the driver"));
    // The set changes while the button is down: the release still ends what the press began.
    ASSERT_EQ(state.carry_out(agent, driverapi::kRequestSetResponses, list_block(0, {action(1)})).result, 1);
    EXPECT_THAT(*state.press(0, 0, Up),
                ElementsAre("set 0 \"Default\": button 0 mods 0x0 menu index 0 \"Click\", 2 actions (up)",
                            "  ACT_RIGHT_UP (up): ch12 0x0, mods 0x0: done in the driver"));
    // An Up with no pending press performs nothing and returns an empty trace.
    EXPECT_THAT(*state.press(0, 0, Up), ElementsAre()) << "a release without a press";

    // A drag: the press holds the left button, its release nothing, the next press lets go.
    EXPECT_EQ(state.press(4, 0, Down)->size(), 3U);
    EXPECT_THAT(*state.press(4, 0, Up),
                ElementsAre("set 0 \"Default\": button 4 mods 0x0 menu index 0 \"Drag\", 2 actions (up)"));
    // The press after a drag's release performs the latched half alone.
    EXPECT_THAT(*state.press(4, 0, Down),
                ElementsAre("button 4: the latched half of its last press",
                            "  ACT_LEFT_UP (latched): ch12 0x0, mods 0x0: done in the driver"));
    EXPECT_THAT(*state.press(4, 0, Up), ElementsAre());

    // The performer saw four actions: both halves of the right click, then the drag's press and
    // its latched release.
    std::vector<int16_t> acts;
    for (const act_item& item : performer->performed())
        acts.push_back(item.act);
    EXPECT_THAT(acts, ElementsAre(driverapi::ACT_RIGHT_DOWN, driverapi::ACT_RIGHT_UP,
                                  driverapi::ACT_LEFT_DOWN, driverapi::ACT_LEFT_UP));
    // response_actions reflects the replacement, whose list has one action. A button with no
    // response gives nullptr.
    ASSERT_NE(state.response_actions(0, 0), nullptr);
    EXPECT_EQ(state.response_actions(0, 0)->size(), 1U);
    EXPECT_EQ(state.response_actions(9, 0), nullptr);
}

TEST_F(MouseStateTest, PopupMenuIsListedAndItsItemsPerformed) {
    // Button 19's menu has 3 items, but only items 1 and 3 have responses. Button 1 shows the
    // application menu.
    ASSERT_EQ(call(driverapi::kRequestSetResponses,
                   cat({menu_block(19, 3, "Presets"), url_block(19, "http://one/", 1),
                        list_block(19, {action(driverapi::ACT_HOME_PAGE, 0, 2)}, "Home", 3),
                        list_block(1, {action(driverapi::ACT_APP_MENU, 1)}, "Apps")}))
                  .result,
              4);
    // Before any menu button is pressed, the menu requests all find nothing.
    run({{"no menu yet", driverapi::kRequestCheckMenuSize, {}, kResultNotFound},
         {"no names yet", driverapi::kRequestGetMenuNames, i16(4), kResultNotFound},
         {"nothing to execute", driverapi::kRequestExecuteMenuItems, i16(1), kResultNotFound}});

    // Pressing the menu button queues event 13 with no payload and leaves a 3-item menu pending.
    // It also sets item 73 to 1, its pending-request bit.
    EXPECT_THAT(*state.press(19, 0),
                ElementsAre("set 0 \"Default\": button 19 mods 0x0 menu index 0 \"Presets\", 1 actions",
                            "  ACT_MENU (down): queued event 13 with 0 bytes, a menu of 3 items pending"));
    EXPECT_EQ(state.global_item(73), u16(1));
    auto name = [](std::string_view label) {
        Bytes bytes(32);
        std::copy(label.begin(), label.end(), bytes.begin());
        return bytes;
    };
    // The count is the number of names, 4, followed by the button. The names are 32 bytes each:
    // items 1 to 3, with the empty item 2 as an empty name, then the menu's own name. Two u32s
    // close the reply, the first being the button.
    run({
        {"the count", driverapi::kRequestCheckMenuSize, {}, kResultDone, cat({u16(4), u16(19)})},
        {"every name", driverapi::kRequestGetMenuNames, i16(10), 4,
         cat({name("Site"), name(""), name("Home"), name("Presets"), u32(19), u32(0)})},
        {"two names", driverapi::kRequestGetMenuNames, i16(2), 2,
         cat({name("Site"), name(""), u32(19), u32(0)})},
        {"a negative maximum", driverapi::kRequestGetMenuNames, i16(-1), kResultBadPayload},
        {"item 0", driverapi::kRequestExecuteMenuItems, i16(0), kResultBadPayload},
        {"item 4", driverapi::kRequestExecuteMenuItems, i16(4), kResultBadPayload},
        {"item 1", driverapi::kRequestExecuteMenuItems, i16(1), kResultDone},
    });
    EXPECT_EQ(state.events().back(),
              (BackgroundEvent{kEventLaunchUrl, cat({text("http://one/"), u8(0)}), kPane.uid}));
    // choose_menu_item runs an item on the control side. Item 2 has no response, and numbers
    // outside 1 to 3 are errors.
    EXPECT_THAT(*state.choose_menu_item(2), ElementsAre("pop-up menu item 2: no response"));
    EXPECT_EQ(state.choose_menu_item(4).error().context(), "the pop-up menu has items 1 to 3");
    // Clearing is accepted even with no menu left. After it, nothing is pending for the menu
    // requests or for choose_menu_item.
    run({{"cleared", driverapi::kRequestClearAllMenuLists, {}, kResultDone},
         {"cleared again", driverapi::kRequestClearAllMenuLists, {}, kResultDone},
         {"no menu", driverapi::kRequestCheckMenuSize, {}, kResultNotFound}});
    EXPECT_EQ(state.choose_menu_item(1).error().context(), "no pop-up menu is pending");

    // One menu at a time: until the agent answers the request (bit 0x0001 of item 73), and while it has
    // a menu on screen (bit 0x0080 of the u16 at offset 4 of item 37), a menu button raises nothing.
    EXPECT_THAT(*state.press(1, 0),
                ElementsAre("set 0 \"Default\": button 1 mods 0x0 menu index 0 \"Apps\", 1 actions",
                            "  ACT_APP_MENU (down): a menu is up or asked for already; nothing queued"));
    // Item 73 is cleared, but bit 0x0080 in item 37 still marks a menu as up, so the menu button
    // stays blocked.
    ASSERT_EQ(call(driverapi::kRequestAccessGlobalData, cat({item_header(2, 73, kWrite), u16(0)})).result, 1);
    ASSERT_EQ(call(driverapi::kRequestAccessGlobalData,
                   cat({item_header(12, 37, kWrite), Bytes(4), u16(0x0080), Bytes(6)}))
                  .result,
              1);
    EXPECT_EQ(state.press(19, 0)->back(),
              "  ACT_MENU (down): a menu is up or asked for already; nothing queued");
    // All of item 37 zeroed with both conditions cleared, so the application menu queues event 12.
    ASSERT_EQ(call(driverapi::kRequestAccessGlobalData, cat({item_header(12, 37, kWrite), Bytes(12)})).result,
              1);

    EXPECT_THAT(*state.press(1, 0),
                ElementsAre("set 0 \"Default\": button 1 mods 0x0 menu index 0 \"Apps\", 1 actions",
                            "  ACT_APP_MENU (down): queued event 12 with 0 bytes"));
    // Each blocked press queued nothing. The queue holds the pop-up request, the URL from item 1
    // and the application menu, with one message for each.
    std::vector<int16_t> types;
    for (const BackgroundEvent& event : state.events())
        types.push_back(event.type);
    EXPECT_THAT(types, ElementsAre(kEventPopupMenu, kEventLaunchUrl, kEventAppMenu));
    EXPECT_THAT(state.take_messages(), ElementsAre(Message{driver_message(kCodeEventsQueued), 0},
                                                   Message{driver_message(kCodeEventsQueued), 0},
                                                   Message{driver_message(kCodeEventsQueued), 0}));
}

TEST_F(MouseStateTest, PointerPositionAndUnknownRequests) {
    // Both coordinates must fit in 16 signed bits, so -32768 and 32767 are the extremes and 40000
    // is refused. The payload is exactly two i32 values.
    run({
        {"a position", driverapi::kRequestSetAbsoluteMouse, cat({i32(-32768), i32(32767)}), kResultDone},
        {"past 16 bits", driverapi::kRequestSetAbsoluteMouse, cat({i32(40000), i32(0)}), kResultBadPayload},
        {"one value", driverapi::kRequestSetAbsoluteMouse, i32(1), kResultBadPayload},
        {"request 34", 34, {}, kResultUnknownRequest},
    });
    EXPECT_THAT(snapshot(), ::testing::Contains("pointer: -32768, 32767"));
}

TEST_F(MouseStateTest, DamagedPayloadsAreRefusedWithoutEffect) {
    // A good payload for every request; each is cut, stretched and bit-flipped, and whatever the driver
    // refuses must leave it exactly as it was.
    const std::vector<std::pair<uint32_t, Bytes>> good = {
        {0, cat({i16(1), descriptor(21)})},
        {1, cat({ds_header(256, 2, 0), u16(7)})},
        {2, cat({item_header(2, 13, kWrite), u16(8)})},
        {3, ds_header(-2, 4)},
        {4, ds_header(257)},
        {5, address(2)},
        {6, address(2)},
        {7, address(2)},
        {8, ds_header(256)},
        {9, address(2, 0, 1)},
        {10, address(2, 0, 1)},
        {11, {}},
        {12, cat({address(2), actions({action(1), action(2, 0, 2)})})},
        {13, cat({address(2), label_record("Click")})},
        {14, cat({address(2, 0, 1), actions({action(driverapi::ACT_LAUNCH_URL, 0, 2)})})},
        {15, cat({item_header(4, 72, kWrite), u32(1)})},
        {16, switch_name("Safari")},
        {17, names("Safari", "Safari")},
        {18, i16(1)},
        {19, {}},
        {20, cat({text("Safari"), u8(0)})},
        {21, u8(1)},
        {22, u16(0)},
        {23, cat({item_header(2, 0, kWrite), u16(3)})},
        {24, address(19, 0, 1)},
        {25, address(19)},
        {26, cat({u8(0), u8(23), u8(0), u8(0), u32(1)})},
        {27, cat({menu_block(19, 1), url_block(19, "http://a/", 1)})},
        {28, {}},
        {29, {}},
        {30, {}},
        {31, i16(2)},
        {32, i16(1)},
        {33, cat({i32(1), i32(2)})},
    };
    // Dataspace 256 of 2 bytes is the one requests 1 and 8 use, and button 19's menu is what the
    // address and menu requests reach.
    ASSERT_EQ(call(driverapi::kRequestAllocateSpace, ds_header(-2, 2)).result, 256);
    ASSERT_EQ(
        call(driverapi::kRequestSetResponses, cat({menu_block(19, 1), url_block(19, "http://a/", 1)})).result,
        2);
    // A fixed-seed linear congruential generator, so every run damages the payloads the same way
    // and a failure repeats. Each value is 16 bits taken from bit 8 up.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0xFFFF;
    };
    int refused = 0;
    for (const auto& [code, payload] : good) {
        // 40 rounds per payload, cycling by round % 4. Round 0 cuts the payload to a random
        // shorter length, round 1 appends a random byte, and rounds 2 and 3 flip one random bit.
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = payload;
            switch (round % 4) {
            case 0:
                // An empty payload stays empty when cut or bit-flipped, so for requests taking no
                // payload only the appended byte damages it. Their other rounds resend the good
                // payload.
                damaged.resize(damaged.empty() ? 0 : next() % damaged.size());
                break;
            case 1:
                damaged.push_back(static_cast<uint8_t>(next()));
                break;
            default:
                if (!damaged.empty())
                    damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            }
            // Pressed before every request, so the menu requests find the pop-up state this press
            // leaves.
            ASSERT_TRUE(state.press(19, 0).ok());
            const auto before = snapshot();
            const Reply reply = call(code, damaged);
            // A damaged payload the driver accepts is not checked. Only a refusal must leave the
            // snapshot unchanged.
            if (reply.result < 0) {
                ++refused;
                EXPECT_EQ(snapshot(), before) << "request " << code << " round " << round;
            }
        }
    }
    // 34 requests of 40 rounds make 1360 sends. More than 680, half of them, must be refused.
    EXPECT_GT(refused, 34 * 20) << "most damaged payloads are refused";
}

TEST_F(MouseStateTest, ControlSideKeepsItsLimits) {
    // Event types run from 1 to 32767, and an event's payload holds at most 65535 bytes.
    EXPECT_EQ(state.queue_event(0, {}).error().context(), "event types are 1 to 32767");
    EXPECT_EQ(state.queue_event(3, Bytes(65536)).error().context(),
              "an event payload holds at most 65535 bytes");
    // Each queued event posts its own message, so kMaxEvents events give kMaxEvents messages. The
    // event after that is refused as the queue is full.
    for (std::size_t count = 0; count < kMaxEvents; ++count)
        ASSERT_TRUE(state.queue_event(10, {}).ok());
    EXPECT_EQ(state.queue_event(10, {}).error().context(), "the event queue is full (64 events)");
    EXPECT_EQ(state.take_messages().size(), kMaxEvents);

    // Eight entries, the last six left at their defaults. Only the count matters for the refusal,
    // since at most 7 fit.
    const LowBatteryEntry entries[8] = {{21, -5, 0x4}, {22, 1700000000, 0x8}};
    EXPECT_EQ(state.set_low_battery_table(entries).error().context(),
              "the low-battery table holds at most 7 entries");
    ASSERT_TRUE(state.set_low_battery_table(std::span(entries, 2)).ok());
    // Item 91's 88 bytes: an i16 count and 2 zero bytes, then 7 entries of 12 bytes each. An entry
    // is a u16 ID, 2 zeros, an i32, u16 flags and 2 zeros. The two filled entries take 24 bytes,
    // and 60 zeros fill the other five.
    EXPECT_EQ(state.global_item(91), cat({i16(2), Bytes(2), u16(21), Bytes(2), i32(-5), u16(4), Bytes(2),
                                          u16(22), Bytes(2), i32(1700000000), u16(8), Bytes(2), Bytes(60)}));
    // Asking agents to claim the active user again posts a single claim-again message.
    state.ask_agents_to_claim();
    EXPECT_THAT(state.take_messages(), ElementsAre(Message{driver_message(kCodeClaimAgain), 0}));
}

} // namespace
} // namespace corvane::simdrivers::mouse

// The mouse driver through the real channel: corvane-simdriverd in a private root, the request functions
// over the socket backend, and every effect checked in `corvane-simctl dump`.
#include "as_user.h"
#include "driverapi/driver_channel.h"
#include "driverapi/driver_messages.h"
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit/socket_backend.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "sim_driver.h"
#include "simdrivers/adb_id_mouse.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane::simdrivers {
namespace {

using driverapi::act_item;
using driverapi::ActiveUserAction;
// Short names for the two actions a record for global item 98 can carry; write_active_user puts
// the chosen one right after the uid.
constexpr ActiveUserAction kClaim = ActiveUserAction::Claim;
constexpr ActiveUserAction kRelease = ActiveUserAction::Release;
using driverapi::DriverChannel;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Bytes = std::vector<uint8_t>;

// The uid that children drop to through as_user; the daemon's dump reports it as 65534 when that
// user is active.
constexpr uid_t kNobody = 65534;

// Builds one action entry. act_seq defaults to kActSeqDown, while url_block passes kActSeqUp,
// which the press output shows as "(up)".
act_item action(int16_t act, uint16_t ch12 = 0, uint8_t seq = driverapi::kActSeqDown) {
    act_item item;
    item.act = act;
    item.ch12 = ch12;
    item.act_seq = seq;
    return item;
}

Bytes url_block(uint8_t button, std::string_view url) {
    const std::vector<act_item> list = {action(driverapi::ACT_LAUNCH_URL, 0, driverapi::kActSeqUp)};
    Bytes data(url.begin(), url.end());
    data.push_back(0);
    // The first call has no buffer and only measures. Its return value sizes `block`, and the
    // second call writes the same arguments into it, so both calls must stay identical or size and
    // content disagree.
    Bytes block(driverapi::build_dataspace_response_block(nullptr, 0, 0, button, 0, list, data, 0, "Site"));
    driverapi::build_dataspace_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button, 0,
                                              list, data, 0, "Site");
    return block;
}

// A set-responses request block carrying `blocks`.
Bytes set_responses_request(const Bytes& blocks) {
    driverapi::tdtransfer_block builder;
    // Same two-pass pattern as url_block: a run with a null buffer and size 0 gives the length
    // from TDTransferEnd, then the block is built again into a buffer of exactly that length.
    driverapi::TDTransferStartWithRequest(&builder, nullptr, 0, driverapi::kRequestSetResponses);
    driverapi::TDTransferAdd(&builder, blocks.data(), static_cast<uint32_t>(blocks.size()));
    Bytes request(driverapi::TDTransferEnd(&builder));
    driverapi::TDTransferStartWithRequest(&builder, request.data(), static_cast<uint32_t>(request.size()),
                                          driverapi::kRequestSetResponses);
    driverapi::TDTransferAdd(&builder, blocks.data(), static_cast<uint32_t>(blocks.size()));
    driverapi::TDTransferEnd(&builder);
    return request;
}

// An 80-byte device descriptor: two zero-padded 10-byte strings, then numeric fields with
// `unique_id` among them. After the fields the writer holds 44 bytes (20 + 4 + 2 + 2 + 4 + 4 + 4 +
// 4), and put_zeros fills the remaining 36.
Bytes descriptor(uint32_t unique_id) {
    base::ByteWriter writer;
    writer.put_padded(std::string_view("0x1234"), 10).put_padded(std::string_view("0x5678"), 10);
    writer.put_i32(0).put_i16(1).put_i16(1).put_u32(unique_id).put_i32(0).put_i32(4).put_u32(1);
    writer.put_zeros(80 - writer.size());
    return std::move(writer).take();
}

// The mouse driver's own state in a dump: the lines of its service, without the counters every request
// moves.
std::vector<std::string> driver_state(const std::vector<std::string>& dump) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : dump) {
        // A line beginning "service " opens a section that counts only for the mouse driver's
        // class; the header itself is never copied.
        if (line.rfind("service ", 0) == 0) {
            inside = line.find(" com_corvane_trackdeck_iokit_CorvaneMouseDriver:") != std::string::npos;
            continue;
        }
        // Any line without two leading spaces ends the section. Deeper-indented lines, such as the
        // response details, still start with two spaces and stay inside.
        if (line.rfind("  ", 0) != 0)
            inside = false;
        // Leaving these counter lines out is what lets BadRequestsAreRefusedWithoutEffect compare
        // whole states for equality.
        if (inside && line.rfind("  requests by code", 0) != 0 &&
            line.rfind("  mouse driver: calls", 0) != 0 && line.rfind("  mouse driver: requests", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

using test::as_user;

// Runs `body` through as_user as kNobody and returns what as_user returns; the tests compare it
// with the body's results of 0, 1, 4 or 99.
int as_nobody(const std::function<int()>& body) {
    return as_user(kNobody, body);
}

// A claim or release of the active user through a fresh channel: the request function's result, or 99 when
// the driver cannot be reached at all.
int write_active_user(int32_t uid, ActiveUserAction action) {
    // Each call builds its own services and channel, so the connection is opened by the process
    // making the call, including a child that has changed uid.
    auto services = iokit::make_socket_driver_services();
    DriverChannel channel(*services);
    driverapi::mouse_version_info info;
    // GetMouseInfo serves as a reachability probe. A result of zero or less becomes 99, which
    // keeps an unreachable driver apart from a refused claim's 0.
    if (driverapi::GetMouseInfo(channel, info) <= 0)
        return 99;
    base::ByteWriter writer;
    // An 8-byte record: the int32 uid, the action as uint16 and a zero uint16. Global item 98
    // takes it, and in the tests an accepted claim gives 1 and a refused one 0.
    writer.put_i32(uid).put_u16(static_cast<uint16_t>(action)).put_u16(0);
    Bytes record = std::move(writer).take();
    return driverapi::TDAccessGlobalData(channel, 98, driverapi::ItemDirection::Write, record);
}

// Each test starts a daemon in a fresh private root and opens one socket channel to it. Members
// initialise in declaration order, so `root` must come before `daemon`, whose log path uses it,
// and `services` before `channel`, which is built from it.
class MouseChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a running daemon every later request would fail, so the test stops here and
        // shows the daemon's own failure text.
        ASSERT_TRUE(daemon.running()) << daemon.failure();
        // A child that drops to nobody must reach the registry socket inside the private root.
        ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    }

    // Runs the loop until `done`, failing after ten seconds instead of hanging.
    void wait_for(runloop::RunLoop& loop, const std::function<bool()>& done) {
        bool timed_out = false;
        // The one-shot timer both flags the timeout and stops the loop, so run_until returns even
        // if `done` never becomes true. `deadline` is held for the whole wait.
        auto deadline = loop.add_one_shot(std::chrono::seconds(10), [&] {
            timed_out = true;
            loop.stop();
        });
        ASSERT_TRUE(deadline.ok());
        loop.run_until([&] { return done() || timed_out; });
        EXPECT_FALSE(timed_out) << "no notice came";
    }

    test::PrivateRoot root;
    test::SimDriver daemon{root.path() / "simdriverd.log"};
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
    DriverChannel channel{*services};
};

// info.size is set to 180 beforehand and must be unchanged after the call.
TEST_F(MouseChannelTest, MouseInformationIsPositiveWithAndWithoutMice) {
    driverapi::mouse_version_info info;
    info.size = 180;
    EXPECT_GT(driverapi::GetMouseInfo(channel, info), 0);
    EXPECT_EQ(info.size, 180);
    EXPECT_EQ(info.version, 0x0300);
    EXPECT_EQ(info.stage, 0x01);
    EXPECT_EQ(info.num_mice, 0);

    // The first mouse is attached with mask 0x400, which comes back as
    // kMouseCapabilityScrollWheel. The second has no mask, and the dump lists it as mouse 2 with
    // capabilities 0x0.
    ASSERT_EQ(daemon.simctl({"attach", "21", "0x400"}).exit_status, 0);
    ASSERT_EQ(daemon.simctl({"attach", "5"}).exit_status, 0);
    EXPECT_GT(driverapi::GetMouseInfo(channel, info), 0);
    ASSERT_EQ(info.valid_mice(), 2u);
    EXPECT_EQ(info.mice[0].unique_id, 21u);
    EXPECT_EQ(info.mice[0].capabilities, driverapi::kMouseCapabilityScrollWheel);
    EXPECT_EQ(info.mice[1].unique_id, 5u);
    EXPECT_THAT(driver_state(daemon.dump()), Contains("  mouse 2: unique id 5, capabilities 0x0"));
}

TEST_F(MouseChannelTest, EveryRequestChangesTheDriverAsTheDumpShows) {
    // One descriptor, built with unique id 21 and copied into the fixed-size array that
    // InitializeDriver takes.
    const auto descriptors = std::vector<driverapi::DeviceDescriptorBytes>{
        [] {
            driverapi::DeviceDescriptorBytes bytes{};
            const Bytes made = descriptor(21);
            std::copy(made.begin(), made.end(), bytes.begin());
            return bytes;
        }(),
    };
    // Two bytes, the length that global item 13 has; BadRequestsAreRefusedWithoutEffect relies on
    // the same length.
    Bytes item13 = {0x08, 0x00};
    Bytes hello = {'h', 'e', 'l', 'l', 'o', 0};
    Bytes item72 = {0x01, 0, 0, 0};
    Bytes cache = {'c', 'a', 'c', 'h'};
    const std::vector<act_item> click = {action(driverapi::ACT_LEFT_DOWN),
                                         action(driverapi::ACT_LEFT_UP, 0, 2)};
    const std::vector<act_item> home = {action(driverapi::ACT_HOME_PAGE, 0, 2)};
    driverapi::action_list_info name;
    const std::string_view label = "Click";
    std::copy(label.begin(), label.end(), name.name_str.begin());
    // Button 3's block; its 24-byte URL dataspace is what the ds_length=24 line in the steps
    // expects.
    const Bytes site = url_block(3, "http://corvane.example/");

    // One request and its expected result. When `lines` is not empty, every entry must appear in
    // the driver's state right after the request; an empty list skips the dump.
    struct Step {
        std::string what;
        std::function<int()> request;
        int result;
        std::vector<std::string> lines;
    };
    // The steps depend on one another. AllocateSpace returns 256 as the new dataspace's id, which
    // TDAccessData, GetDataSize and DeallocateSpace then use. CurrentEditApp creates set 1, which
    // the following steps change, and DeleteAppName removes it so the Default set becomes active
    // again.
    const Step steps[] = {
        {"descriptors",
         [&] { return driverapi::InitializeDriver(channel, descriptors); },
         1,
         {"  device descriptors: 1"}},
        {"global item 13",
         [&] { return driverapi::TDAccessGlobalData(channel, 13, driverapi::ItemDirection::Write, item13); },
         1,
         {"  global item 13 (2 bytes): 08 00"}},
        {"a global dataspace",
         [&] { return driverapi::AllocateSpace(channel, 6, -2); },
         256,
         {"  global dataspace 256 (6 bytes): all zero"}},
        {"its bytes",
         [&] { return driverapi::TDAccessData(channel, 256, 6, driverapi::DataAccess::Write, hello); },
         1,
         {"  global dataspace 256 (6 bytes): 68 65 6c 6c 6f 00"}},
        {"its size", [&] { return driverapi::GetDataSize(channel, 256); }, 6, {}},
        {"an editor",
         [&] { return driverapi::InControlPanel(channel, driverapi::SettingsEditor::AtWork); },
         1,
         {"  sessions: 1, settings editors at work 1"}},
        {"a set",
         [&] { return driverapi::CurrentEditApp(channel, "Safari", "Safari"); },
         1,
         {"  set 1 \"Safari\" (Safari): 0 responses, 0 local dataspaces, cache 0 bytes"}},
        {"a list",
         [&] { return driverapi::SetActionList(channel, 0, 2, click); },
         1,
         {"  set 1 \"Safari\" (Safari): 1 responses, 0 local dataspaces, cache 0 bytes",
          "          Button ID=2, Mods=0x0, Menuidx=0", "          Num Actions=2, Num Dataspaces = 0"}},
        {"a name",
         [&] { return driverapi::SetActionName(channel, 0, 2, 0, name); },
         1,
         {"          Response Name: Click"}},
        {"a menu item",
         [&] { return driverapi::SetMenuActionList(channel, 0, 2, 1, home); },
         1,
         {"          Button ID=2, Mods=0x0, Menuidx=1"}},
        {"the list's size", [&] { return driverapi::GetActionListSize(channel, 0, 2); }, 2, {}},
        {"the item's size", [&] { return driverapi::GetMenuActionListSize(channel, 0, 2, 1); }, 1, {}},
        {"a set item",
         [&] { return driverapi::TDAccessAppData(channel, 72, driverapi::ItemDirection::Write, item72); },
         1,
         {"    app item 72 (4 bytes): 01 00 00 00"}},
        {"the set's cache",
         [&] {
             return static_cast<int>(
                 driverapi::AccessCacheData(channel, 1, driverapi::ItemDirection::Write, cache));
         },
         4,
         {"    cache (4 bytes): 63 61 63 68"}},
        {"its size", [&] { return static_cast<int>(driverapi::GetCacheSize(channel, 1)); }, 4, {}},
        {"a response block",
         [&] { return driverapi::SetResponseDataCopy(channel, set_responses_request(site)); },
         1,
         {"          Button ID=3, Mods=0x0, Menuidx=0", "          Dataspace #1: ds_index=0, ds_length=24"}},
        {"Safari in front",
         [&] { return driverapi::TDDoSwitchApp(channel, "Safari"); },
         1,
         {"  active set: 1 \"Safari\" (Safari)"}},
        {"the pointer",
         [&] { return driverapi::SetAbsoluteMouse(channel, 10, -20); },
         1,
         {"  pointer: 10, -20"}},
        {"the set goes",
         [&] { return driverapi::DeleteAppName(channel, "Safari"); },
         1,
         {"  active set: 0 \"Default\" (Default)"}},
        {"the editor is done",
         [&] { return driverapi::InControlPanel(channel, driverapi::SettingsEditor::Finished); },
         1,
         {"  sessions: 1, settings editors at work 0"}},
        {"the dataspace goes", [&] { return driverapi::DeallocateSpace(channel, 256); }, 1, {}},
    };
    // Order matters: each result and each dump line assumes that every earlier step has already
    // taken effect.
    for (const Step& step : steps) {
        EXPECT_EQ(step.request(), step.result) << step.what;
        if (step.lines.empty())
            continue;
        const auto lines = driver_state(daemon.dump());
        for (const std::string& line : step.lines)
            EXPECT_THAT(lines, Contains(line)) << step.what;
    }
    // DeallocateSpace's step checks no line, so the bytes of dataspace 256 are checked to be gone
    // here.
    EXPECT_THAT(driver_state(daemon.dump()),
                Not(Contains("  global dataspace 256 (6 bytes): 68 65 6c 6c 6f 00")));

    // What was stored reads back.
    Bytes read13(2);
    // read13 is sized to the item's 2 bytes and must come back equal to what was written.
    EXPECT_EQ(driverapi::TDAccessGlobalData(channel, 13, driverapi::ItemDirection::Read, read13), 1);
    EXPECT_EQ(read13, item13);
    // Button 3's block is sent once more and then fetched with GetSingleResponse; the payload must
    // equal the bytes url_block built.
    ASSERT_EQ(driverapi::SetResponseDataCopy(channel, set_responses_request(site)), 1);
    const auto single = driverapi::GetSingleResponse(channel, 0, 3, 0);
    ASSERT_TRUE(single.came());
    EXPECT_EQ(single.result, 1);
    EXPECT_EQ(Bytes(single.payload->begin(), single.payload->end()), site);
    driverapi::AppLabel app_label{};
    driverapi::AppName app_name{};
    // Index 0 is the Default set. After DeleteAppName, index 1 no longer names a set, so
    // GetAppName returns 0.
    EXPECT_EQ(driverapi::GetAppName(channel, 0, app_label, app_name), 1);
    EXPECT_STREQ(app_label.data(), "Default");
    EXPECT_EQ(driverapi::GetAppName(channel, 1, app_label, app_name), 0) << "the set is gone";
}

TEST_F(MouseChannelTest, BadRequestsAreRefusedWithoutEffect) {
    // Flipping the low bit of byte 12 keeps the block's length but changes its content; this case
    // checks no reason text.
    Bytes damaged = url_block(2, "http://x/");
    damaged[12] ^= 1;
    // Holds a request code and a raw payload, the expected result, and the reason that the dump's
    // last negative result line must carry; an empty reason skips that check.
    struct Case {
        std::string what;
        uint32_t code;
        Bytes payload;
        int16_t result;
        std::string reason;
    };
    // Payloads are raw little-endian bytes. The allocation case's 0xFD 0xFF is the int16 -3 that
    // its reason names, and the wrong-length case announces 4 bytes for item 13, which holds 2.
    const Case cases[] = {
        {"a list longer than its count",
         driverapi::kRequestSetActionList,
         {2, 0, 0, 0, 1, 0, 1, 2, 3},
         -50,
         "request 12 (SetActionList): a payload of 9 bytes where 22 belong"},
        {"an item of the wrong length",
         driverapi::kRequestAccessGlobalData,
         {4, 0, 0, 0, 13, 0, 2, 0},
         -50,
         "request 2 (TDAccessGlobalData): item 13 is 2 bytes long, not 4"},
        {"a label without a name",
         driverapi::kRequestCurrentEditApp,
         {'A', 0},
         -50,
         "request 17 (CurrentEditApp): an application name without its terminating zero"},
        {"a damaged block", driverapi::kRequestSetResponses, damaged, -50, ""},
        {"allocation index -3",
         driverapi::kRequestAllocateSpace,
         {0xFD, 0xFF, 1, 0, 0, 0, 0, 0},
         -50,
         "request 3 (AllocateSpace): dataspace ID -3"},
        {"the default set",
         driverapi::kRequestDeleteAppName,
         {'D', 'e', 'f', 'a', 'u', 'l', 't', 0},
         -4,
         "request 20 (DeleteAppName): the default set cannot be deleted"},
        {"request 40", 40, {}, -1, "request 40: not a request of this driver"},
    };
    driverapi::mouse_version_info info;
    // The snapshot is taken only after this channel has already reached the driver once.
    ASSERT_EQ(driverapi::GetMouseInfo(channel, info), 1);
    const auto before = driver_state(daemon.dump());
    for (const Case& test : cases) {
        // Each case skips the typed request functions and sends its code and payload exactly as
        // given.
        const auto reply = driverapi::MakeSimpleTransferRequest(channel, test.code, test.payload);
        ASSERT_TRUE(reply.came()) << test.what;
        EXPECT_EQ(reply.result, test.result) << test.what;
        const auto dump = daemon.dump();
        // A refusal must leave every line of the driver's state, counters aside, exactly as
        // before.
        EXPECT_EQ(driver_state(dump), before) << test.what;
        if (!test.reason.empty()) {
            EXPECT_THAT(dump, Contains("  last negative result: " + test.reason)) << test.what;
        }
    }
    // The typed DeleteAppName must refuse the Default set too; only a result above zero fails
    // here.
    EXPECT_LE(driverapi::DeleteAppName(channel, "Default"), 0);
}

TEST_F(MouseChannelTest, PressOfAUrlButtonQueuesTheUrlAndTheQueueIsReadInOrder) {
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto master = services->master_port();
    ASSERT_TRUE(master.ok());
    auto port = (*master)->create_notification_port();
    ASSERT_TRUE(port.ok());
    const auto mouse = (*master)->matching_services(driverapi::kDriverClassName);
    // Exactly one mouse driver service must exist, because the interest is registered on the first
    // match.
    ASSERT_TRUE(mouse.ok() && mouse->size() == 1);
    std::vector<uint32_t> seen;
    // Records each message type in `seen`. Delivery goes through `loop`, which only wait_for runs.
    auto interest = (*port)->add_interest_notification(
        mouse->front(), [&](const iokit::Service&, uint32_t type, uint64_t) { seen.push_back(type); });
    ASSERT_TRUE(interest.ok());
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    const std::string url = "http://corvane.example/";
    // Button 2 is programmed before the press, so the press queues the URL as event 2 with its 24
    // bytes.
    ASSERT_EQ(driverapi::SetResponseDataCopy(channel, set_responses_request(url_block(2, url))), 1);
    const auto pressed = daemon.simctl({"press", "2"});
    EXPECT_EQ(pressed.exit_status, 0) << pressed.err;
    EXPECT_EQ(pressed.out, "set 0 \"Default\": button 2 mods 0x0 menu index 0 \"Site\", 1 actions\n"
                           "  ACT_LAUNCH_URL (up): queued event 2 with 24 bytes from dataspace 0\n");
    // A second event, of type 9, is queued directly. Each queued event raises its own
    // kCodeEventsQueued notice, so two are awaited.
    ASSERT_EQ(daemon.simctl({"queue", "9", "74657874", "00"}).exit_status, 0);
    wait_for(loop, [&] { return seen.size() == 2; });
    EXPECT_THAT(seen, ElementsAre(driverapi::driver_message(driverapi::kCodeEventsQueued),
                                  driverapi::driver_message(driverapi::kCodeEventsQueued)));
    EXPECT_THAT(driver_state(daemon.dump()), Contains("  event queue: 2 events (dropped 0)"));

    struct Expected {
        int16_t type;
        std::string payload;
    };
    // Events come back in the order they were queued. A third read on the now empty queue returns
    // type 0 with an empty payload.
    const Expected expected[] = {{2, url + '\0'}, {9, std::string("text") + '\0'}, {0, ""}};
    for (const Expected& event : expected) {
        const auto reply = driverapi::GetNextBackgroundEvent(channel);
        ASSERT_TRUE(reply.came());
        EXPECT_EQ(reply.result, event.type);
        EXPECT_EQ(std::string(reply.payload->begin(), reply.payload->end()), event.payload);
    }
    EXPECT_THAT(driver_state(daemon.dump()), Contains("  event queue: 0 events (dropped 0)"));
    source->remove();
}

TEST_F(MouseChannelTest, ClaimsForOnesOwnUidAreToldToEverySubscriberAndOthersRefused) {
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto master = services->master_port();
    ASSERT_TRUE(master.ok());
    const auto mouse = (*master)->matching_services(driverapi::kDriverClassName);
    ASSERT_TRUE(mouse.ok() && mouse->size() == 1);
    std::vector<std::pair<uint32_t, uint64_t>> first_seen;
    std::vector<std::pair<uint32_t, uint64_t>> second_seen;
    // Two separate ports subscribe to the same service, so each notice must reach both, each
    // carrying the claimed uid as its argument.
    auto first_port = (*master)->create_notification_port();
    auto second_port = (*master)->create_notification_port();
    ASSERT_TRUE(first_port.ok() && second_port.ok());
    auto first = (*first_port)
                     ->add_interest_notification(mouse->front(),
                                                 [&](const iokit::Service&, uint32_t type, uint64_t uid) {
                                                     first_seen.emplace_back(type, uid);
                                                 });
    auto second = (*second_port)
                      ->add_interest_notification(mouse->front(),
                                                  [&](const iokit::Service&, uint32_t type, uint64_t uid) {
                                                      second_seen.emplace_back(type, uid);
                                                  });
    ASSERT_TRUE(first.ok() && second.ok());
    auto first_source = (*first_port)->add_to_run_loop(loop);
    auto second_source = (*second_port)->add_to_run_loop(loop);
    ASSERT_TRUE(first_source.ok() && second_source.ok());

    using Seen = std::pair<uint32_t, uint64_t>;
    // Root claims for itself; then nobody, for itself.
    EXPECT_EQ(write_active_user(0, kClaim), 1);
    // Each claim is awaited on both ports before the next one is made, so the order in first_seen
    // follows the order of the claims.
    wait_for(loop, [&] { return first_seen.size() == 1 && second_seen.size() == 1; });
    EXPECT_EQ(as_nobody([] { return write_active_user(kNobody, kClaim); }), 1);
    wait_for(loop, [&] { return first_seen.size() == 2 && second_seen.size() == 2; });
    EXPECT_THAT(first_seen,
                ElementsAre(Seen{driverapi::driver_message(driverapi::kCodeUserIdentity), 0},
                            Seen{driverapi::driver_message(driverapi::kCodeUserIdentity), kNobody}));
    EXPECT_EQ(second_seen, first_seen);

    // Nobody may neither claim for root, nor for the no-session uid 1 without the daemon's option.
    EXPECT_EQ(as_nobody([] { return write_active_user(0, kClaim); }), 0);
    EXPECT_EQ(as_nobody([] { return write_active_user(1, kClaim); }), 0);
    EXPECT_EQ(as_nobody([] { return write_active_user(0, kRelease); }), 0);
    // Two claims were accepted and three refused. Nobody's release for root counts among the
    // refused, and releases stays 0.
    const auto dump = daemon.dump();
    EXPECT_THAT(driver_state(dump),
                Contains("  active user: 65534 (claims accepted 2, refused 3, releases 0; uid 1 "
                         "from any peer refused)"));
    // Delivers whatever is already waiting, so a notice for any refused claim would show up in
    // first_seen here.
    loop.run_pending();
    EXPECT_EQ(first_seen.size(), 2u) << "a refused claim is not told";
    first_source->remove();
    second_source->remove();
}

// The inner scope destroys the strict SimDriver before the second one is created in the same root
// with --allow-fallback-user.
TEST(MouseChannelFallback, TheNoSessionUidIsTakenFromAnybodyOnlyWithTheOption) {
    test::PrivateRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    {
        test::SimDriver daemon(root.path() / "strict.log");
        ASSERT_TRUE(daemon.running()) << daemon.failure();
        // Without the option, nobody's claim for uid 1 is refused like any other claim for a
        // foreign uid.
        EXPECT_EQ(as_nobody([] { return write_active_user(1, kClaim); }), 0);
    }
    test::SimDriver daemon(root.path() / "fallback.log", {"--allow-fallback-user"});
    ASSERT_TRUE(daemon.running()) << daemon.failure();
    EXPECT_EQ(as_nobody([] { return write_active_user(1, kClaim); }), 1);
    EXPECT_EQ(as_nobody([] { return write_active_user(2, kClaim); }), 0) << "only uid 1";
    EXPECT_THAT(daemon.log(), ::testing::HasSubstr("; claims for uid 1 are taken from anybody\n"));
    EXPECT_THAT(driver_state(daemon.dump()),
                Contains("  active user: 1 (claims accepted 1, refused 1, releases 0; uid "
                         "1 from any peer accepted)"));
}

// A driver request through a fresh channel, as a child's exit status: the result's magnitude (a refusal
// of -4 gives 4), or 99 when the driver cannot be reached.
int request_status(const std::function<int(DriverChannel&)>& request) {
    auto services = iokit::make_socket_driver_services();
    DriverChannel channel(*services);
    driverapi::mouse_version_info info;
    if (driverapi::GetMouseInfo(channel, info) <= 0)
        return 99;
    const int result = request(channel);
    // A child's exit status cannot hold a negative value, hence the magnitude: -4 becomes 4, and 1
    // stays 1.
    return result < 0 ? -result : result;
}

// The result of programming `button` with `url` through a fresh channel, as request_status reports
// it.
int set_url(uint8_t button, std::string_view url) {
    return request_status([&](DriverChannel& channel) {
        return driverapi::SetResponseDataCopy(channel, set_responses_request(url_block(button, url)));
    });
}

// The next event's type and payload as text, written to `out` by a child as `uid`.
std::string next_event_as(uid_t uid, const std::filesystem::path& out) {
    // The child writes its text to `out` and returns 1. Any other status means the driver was not
    // reached or the child failed, and it is returned as "status N" instead of the file's text.
    const int status = as_user(uid, [&] {
        return request_status([&](DriverChannel& channel) {
            const driverapi::DriverReply reply = driverapi::GetNextBackgroundEvent(channel);
            std::string text = std::to_string(reply.result);
            if (reply.came() && reply.result > 0)
                text += " " + std::string(reply.payload->begin(), reply.payload->end());
            test::write_text_file(out, text);
            return 1;
        });
    });
    return status == 1 ? test::read_text_file(out) : "status " + std::to_string(status);
}

// With the seat in a state file, a claim is taken only for the user in front, and only the active user
// (or root) may change the driver or read from it; what was queued for another user is dropped.
TEST(MouseChannelTrust, TheSeatDecidesWhoMayClaimAndOnlyTheActiveUserUsesTheDriver) {
    constexpr uid_t kUserA = 4242;
    test::PrivateRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    const auto seat = root.path() / "seat";
    // The seat file names kUserA, and the daemon reads it because of
    // --active-user-source=state-file; the log line checked below confirms that source.
    test::write_text_file(seat, std::to_string(kUserA) + " 1\n");
    // 0644 leaves the file writable by its owner only; the last step shows that a world-writable
    // seat is not believed.
    ASSERT_EQ(chmod(seat.c_str(), 0644), 0);
    test::SimDriver daemon(root.path() / "trust.log", {"--active-user-source=state-file", seat.string()});
    ASSERT_TRUE(daemon.running()) << daemon.failure();
    EXPECT_THAT(daemon.log(), ::testing::HasSubstr("active user from state file " + seat.string() + "\n"));
    const auto exchange = root.path() / "exchange"; // where the children write what they read
    std::filesystem::create_directory(exchange);
    // Children of different uids write their results here, so the directory is world-writable with
    // the sticky bit, 01777.
    ASSERT_EQ(chmod(exchange.c_str(), 01777), 0);

    // Nobody's claim is refused while A's session is in front; A's own is taken.
    EXPECT_EQ(as_nobody([] { return write_active_user(kNobody, kClaim); }), 0);
    EXPECT_EQ(as_user(kUserA, [] { return write_active_user(kUserA, kClaim); }), 1);
    EXPECT_THAT(driver_state(daemon.dump()),
                Contains("  active user: 4242 (claims accepted 1, refused 1, releases 0; uid 1 from any peer "
                         "refused)"));

    // Nobody may not program a button nor read the queue; the mouse information stays open to all.
    EXPECT_EQ(as_nobody([] { return set_url(8, "http://intruder.test/"); }), 4);
    // A request that does nothing after the GetMouseInfo probe gives 1, so nobody still reaches
    // the mouse information.
    EXPECT_EQ(as_nobody([] { return request_status([](DriverChannel&) { return 1; }); }), 1);
    EXPECT_EQ(as_user(kUserA, [] { return set_url(8, "http://a.test/"); }), 1);
    auto dump = daemon.dump();
    // The refused SetResponses from uid 65534 is counted, and its URL must not appear anywhere in
    // the dump.
    EXPECT_THAT(dump, Contains("  not permitted for another user: 1 (last: uid 65534, SetResponses); events "
                               "dropped on a change of user 0"));
    for (const std::string& line : dump)
        EXPECT_THAT(line, Not(::testing::HasSubstr("intruder")));

    // A's press reaches A alone.
    ASSERT_EQ(daemon.simctl({"press", "8"}).exit_status, 0);
    // Nobody's read is refused with -4 and leaves the event in place, so A then receives it.
    EXPECT_EQ(next_event_as(kNobody, exchange / "nobody-event"), "-4");
    EXPECT_EQ(next_event_as(kUserA, exchange / "a-event"), std::string("2 http://a.test/") + '\0');

    // Queued while A was active, the event is dropped when nobody's session comes to the front and
    // nobody becomes the active user.
    ASSERT_EQ(daemon.simctl({"press", "8"}).exit_status, 0);
    // The seat now names nobody, and nobody's claim is taken. The event pressed for A is dropped
    // with that change, so nobody reads 0 and A is refused.
    test::write_text_file(seat, std::to_string(kNobody) + " 1\n");
    EXPECT_EQ(as_nobody([] { return write_active_user(kNobody, kClaim); }), 1);
    EXPECT_EQ(next_event_as(kNobody, exchange / "nobody-event"), "0");
    EXPECT_EQ(next_event_as(kUserA, exchange / "a-event"), "-4");
    dump = daemon.dump();
    // The dropped event is counted in the same dump line that showed 0 earlier.
    EXPECT_THAT(dump, Contains(::testing::HasSubstr("events dropped on a change of user 1")));

    // The ADB-id mice follow the same rule: nobody is the active user now, A is not.
    ASSERT_EQ(daemon.simctl({"adb-add"}).exit_status, 0);
    // Opens the first ADB-id mouse in a fresh connection and makes the firmware call with four
    // zero bytes. It returns 1 on success, 0 on any failure to open or call, and 99 when no such
    // service is found.
    auto firmware_call = [] {
        auto services = iokit::make_socket_driver_services();
        auto master = services->master_port();
        // base::Error(-1) sends a missing master port down the same path to 99 as an empty match.
        auto mice = master.ok() ? (*master)->matching_services(kAdbIdMouseClass) : base::Error(-1);
        if (!mice.ok() || mice->empty())
            return 99;
        auto client = (*master)->open_service(mice->front(), 0);
        const uint8_t zeros[4] = {};
        return client.ok() && (*client)->call_structure_method(0, zeros, 0).code == iokit::kIOReturnSuccess
                   ? 1
                   : 0;
    };
    EXPECT_EQ(as_user(kUserA, firmware_call), 0);
    EXPECT_EQ(as_nobody(firmware_call), 1);
    EXPECT_THAT(daemon.dump(), Contains("  adb-id mouse: not permitted for another user 1"));

    // A seat file others may write is not believed.
    ASSERT_EQ(chmod(seat.c_str(), 0666), 0);
    // With mode 0666 the file is not believed as a seat, so even nobody's own claim, which was
    // taken above, is refused.
    EXPECT_EQ(as_nobody([] { return write_active_user(kNobody, kClaim); }), 0);
}

TEST_F(MouseChannelTest, AdbIdMiceAnswerTheFirmwareCall) {
    const auto added = daemon.simctl({"adb-add"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    // 0x1001 is the service id that adb-remove uses below.
    EXPECT_EQ(added.out, "published ADB-id mouse service 0x1001\n");
    auto master = services->master_port();
    ASSERT_TRUE(master.ok());
    auto mice = (*master)->matching_services(kAdbIdMouseClass);
    ASSERT_TRUE(mice.ok());
    ASSERT_EQ(mice->size(), 1u);
    {
        auto client = (*master)->open_service(mice->front(), 0);
        ASSERT_TRUE(client.ok());
        const uint8_t zeros[4] = {};
        // Four zero bytes are accepted. The same call with only three of them fails with
        // kIOReturnBadArgument, and both calls are counted in the dump line below.
        EXPECT_EQ((*client)->call_structure_method(0, zeros, 0).code, iokit::kIOReturnSuccess);
        EXPECT_EQ((*client)->call_structure_method(0, std::span(zeros, 3), 0).code,
                  iokit::kIOReturnBadArgument);
    }
    EXPECT_THAT(daemon.dump(),
                Contains("  adb-id mouse: firmware calls 1, refused calls 1, last input 00 00 00 00"));
    EXPECT_EQ(daemon.simctl({"adb-remove", "0x1001"}).out, "terminated ADB-id mouse service 0x1001\n");
    // Once the service is terminated, matching finds no ADB-id mouse.
    mice = (*master)->matching_services(kAdbIdMouseClass);
    ASSERT_TRUE(mice.ok());
    EXPECT_TRUE(mice->empty());
}

} // namespace
} // namespace corvane::simdrivers

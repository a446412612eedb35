// The control protocol and the commands, against an in-process simulation.
#include "driverapi/driver_messages.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit_host/in_process_backend.h"
#include "simdrivers/control_commands.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/control_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace corvane::simdrivers {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A driver message word as the commands print it.
std::string word_text(uint32_t code) {
    // Formats the driver message word for the code in lowercase hex without leading zeros, which
    // is how the claim and notify replies print it.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", driverapi::driver_message(code));
    return text;
}

CommandResult run(Simulation& simulation, std::vector<std::string> words) {
    // Every command gets the host line "host line", which dump prints ahead of the services.
    return run_command(simulation, words, [] { return std::vector<std::string>{"host line"}; });
}

TEST(ControlProtocol, FramesRoundTripAndOtherVersionsAreNotRead) {
    control::Request request;
    request.words = {"fail", "selector", "4"};
    // A frame of control::kVersion decodes back to the same version and words.
    auto decoded = control::decode_request(control::encode(request));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->version, control::kVersion);
    EXPECT_EQ(decoded->words, request.words);

    control::Request future;
    // A request of any other version still decodes, but with no words, so nothing of a newer frame
    // is interpreted.
    future.version = 7;
    future.words = {"anything"};
    auto other = control::decode_request(control::encode(future));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->version, 7);
    EXPECT_TRUE(other->words.empty());

    control::Reply reply{control::kVersion, control::kFailed, "text\n"};
    auto decoded_reply = control::decode_reply(control::encode(reply));
    ASSERT_TRUE(decoded_reply.ok());
    EXPECT_EQ(decoded_reply->status, control::kFailed);
    EXPECT_EQ(decoded_reply->text, "text\n");

    // These are four malformed frames: a flipped low bit in the first magic byte, one extra
    // trailing byte, zero words, and a word one byte longer than kMaxWordBytes. Each must give
    // kParamErr.
    std::vector<uint8_t> bad_magic = control::encode(request);
    bad_magic[0] ^= 1;
    std::vector<uint8_t> trailing = control::encode(request);
    trailing.push_back(0);
    std::vector<uint8_t> no_words = control::encode(control::Request{});
    control::Request long_word;
    long_word.words = {std::string(control::kMaxWordBytes + 1, 'a')};
    for (const auto& frame : {bad_magic, trailing, no_words, control::encode(long_word)})
        EXPECT_EQ(control::decode_request(frame).code(), base::kParamErr);
}

TEST(ControlProtocol, HelpListsEveryCommand) {
    const std::string help = control::commands_text();
    for (const control::CommandEntry& command : control::commands())
        EXPECT_THAT(help, HasSubstr("\n  " + std::string(command.name))) << command.name;
    EXPECT_EQ(control::find_command("bogus"), nullptr);
    // A peer is allowed when its first argument is 0 or equals the second; 1001 against 1000 is
    // refused.
    EXPECT_TRUE(peer_may_control(1000, 1000));
    EXPECT_TRUE(peer_may_control(0, 1000));
    EXPECT_FALSE(peer_may_control(1001, 1000));
}

TEST(ControlCommands, BadCommandsAreRefusedWithTheirUsage) {
    Simulation simulation;
    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    // Most expected texts are whole messages, but the check is a substring match, so some cases
    // list only the opening of the refusal. "publish" is refused because the simulation starts
    // with the mouse driver already published.
    const Case cases[] = {
        {{"frobnicate"}, "unknown command \"frobnicate\"; corvane-simctl --help lists them\n"},
        {{"dump", "extra"}, "dump takes no arguments\nusage: corvane-simctl dump\n"},
        {{"fail"},
         "fail needs what to fail\nusage: corvane-simctl fail selector N | kbd-method N [--service ID] "
         "[--setting SEL] | map | unmap | open | match [--call M] [--code C] [--output O]\n"},
        {{"fail", "disk"}, "cannot fail \"disk\"\n"},
        {{"fail", "selector"}, "fail selector needs a selector number\n"},
        {{"fail", "selector", "four"}, "fail selector needs a selector number\n"},
        {{"fail", "map", "--call"}, "--call needs a value\n"},
        {{"fail", "map", "--call", "0"}, "--call takes 1 to 1000000\n"},
        {{"fail", "map", "--code", "0"},
         "--code takes a failure code, such as 0xe00002bc or kIOReturnNoMemory\n"},
        {{"fail", "map", "--code", "kIOReturnBogus"}, "--code takes a failure code"},
        {{"fail", "map", "--output", "5"}, "unknown option --output\n"},
        {{"fail", "selector", "4", "--output", "-"}, "--output takes a number\n"},
        {{"reply-length", "7"}, "reply-length takes 8 to 16777216 bytes\n"},
        {{"reply-length", "16777217"}, "reply-length takes 8 to 16777216 bytes\n"},
        {{"reply-length"}, "reply-length takes 8 to 16777216 bytes\n"},
        {{"corrupt", "payload"}, "corrupt takes checksum or length\n"},
        {{"notify", "16384"}, "notify takes an event code of 0 to 16383\n"},
        {{"notify", "1", "2", "3"}, "notify takes an event code of 0 to 16383\n"},
        {{"notify", "1", "x"}, "the argument must be a number\n"},
        {{"message", "0x100000000"}, "message takes a 32-bit message word\n"},
        {{"publish"}, "the mouse driver is already published\n"},
        {{"terminate", "now"}, "terminate takes no arguments\n"},
        {{"attach"},
         "attach takes a 32-bit unique ID and optional 32-bit capability bits\n"
         "usage: corvane-simctl attach UNIQUE_ID [CAPABILITIES]\n"},
        {{"attach", "0x100000000"}, "attach takes a 32-bit unique ID"},
        {{"attach", "1", "2", "3"}, "attach takes a 32-bit unique ID"},
        {{"detach"}, "detach takes a 32-bit unique ID\nusage: corvane-simctl detach UNIQUE_ID\n"},
        {{"detach", "5"}, "no mouse with unique id 5 is attached\n"},
        {{"version", "0x10000"}, "version takes 0 to 0xFFFF\nusage: corvane-simctl version WORD\n"},
        {{"stage", "256"}, "stage takes 0 to 0xFF\n"},
        {{"press"}, "press takes a button (0 to 23, or its key) and optional modifier bits (0 to 0xFF)\n"},
        {{"press", "24"}, "press takes a button"},
        {{"press", "MiddleButton"}, "press takes a button"},
        {{"press", "0", "0x100"}, "press takes a button"},
        {{"press", "0", "0x20"}, "cannot press modifiers 0x20\n"},
        {{"choose", "0"}, "choose takes an item number of 1 to 32767\n"},
        {{"choose", "1"}, "no pop-up menu is pending\n"},
        {{"queue"}, "queue takes an event type of 1 to 32767 and a payload of hex digit pairs\n"},
        {{"queue", "32768"}, "queue takes an event type"},
        {{"queue", "2", "abc"}, "queue takes an event type"},
        {{"queue", "2", "zz"}, "queue takes an event type"},
        {{"battery", "1:2"},
         "\"1:2\" is not DEVICE:TIME:FLAGS\nusage: corvane-simctl battery [DEVICE:TIME:FLAGS ...]\n"},
        {{"battery", "1:x:3"}, "\"1:x:3\" is not DEVICE:TIME:FLAGS\n"},
        {{"battery", "65536:0:0"}, "\"65536:0:0\" is not DEVICE:TIME:FLAGS\n"},
        {{"battery", "1:0:0", "2:0:0", "3:0:0", "4:0:0", "5:0:0", "6:0:0", "7:0:0", "8:0:0"},
         "the low-battery table holds at most 7 entries\n"},
        {{"claim", "now"}, "claim takes no arguments\n"},
        {{"adb-add", "x"}, "adb-add takes no arguments\n"},
        {{"adb-remove"}, "adb-remove takes a service's registry ID\n"},
        {{"adb-remove", "0x1000"}, "no ADB-id mouse is service 4096\n"},
    };
    // This snapshot is compared after all the refusals, proving that none of them changed the
    // simulation.
    const auto before = simulation.describe();
    for (const Case& test : cases) {
        CommandResult result = run(simulation, test.words);
        EXPECT_EQ(result.status, control::kFailed) << test.words[0];
        EXPECT_THAT(result.text, HasSubstr(test.text)) << test.words[0];
    }
    EXPECT_EQ(simulation.describe(), before) << "a refused command changes nothing";
    // Once the driver is terminated, a second terminate and the commands that need the driver all
    // report that none is published.
    ASSERT_TRUE(run(simulation, {"terminate"}).status == control::kDone);
    EXPECT_EQ(run(simulation, {"terminate"}).text, "no mouse driver is published\n");
    EXPECT_EQ(run(simulation, {"notify", "1"}).text, "no mouse driver is published\n");
    EXPECT_EQ(run(simulation, {"press", "0"}).text, "no mouse driver is published\n");
    EXPECT_EQ(run(simulation, {"claim"}).text, "no mouse driver is published\n");
}

TEST(ControlCommands, CommandsDriveTheMouseDriverAndItsMessagesGoOut) {
    Simulation simulation;
    iokit_host::InProcessDriverServices services(simulation.registry());
    auto master = services.master_port();
    ASSERT_TRUE(master.ok());
    auto port = (*master)->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    // The subscription is made before any command runs, so every message the commands post is
    // caught.
    auto subscription = (*port)->add_interest_notification(
        *simulation.mouse_service(),
        [&](const iokit::Service&, uint32_t type, uint64_t argument) { seen.emplace_back(type, argument); });
    ASSERT_TRUE(subscription.ok());

    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    // The cases run in order and depend on one another. "0x16" is 22, so the later "detach 22"
    // finds that mouse. The queue count rises from 1 to 2. The payload's hex words are
    // concatenated into 5 bytes. Negative and large battery times are both accepted.
    const Case cases[] = {
        {{"attach", "21", "0x400"}, "attached mouse 21 (capabilities 0x400)\n"},
        {{"attach", "0x16"}, "attached mouse 22 (capabilities 0x0)\n"},
        {{"detach", "22"}, "detached mouse 22\n"},
        {{"version", "0x0412"}, "the mouse information reports version 0x412\n"},
        {{"stage", "0xC3"}, "the mouse information reports stage 0xc3\n"},
        {{"press", "B3Button"}, "button 2 mods 0x0: no response\n"},
        {{"queue", "2", "6874", "7470", "00"}, "queued event 2 with 5 bytes; 1 events queued\n"},
        {{"queue", "10"}, "queued event 10 with 0 bytes; 2 events queued\n"},
        {{"battery", "21:-5:0x4", "22:1700000000:8"}, "the low-battery table holds 2 entries\n"},
        {{"claim"},
         "asked the agents to claim the driver (message " + word_text(driverapi::kCodeClaimAgain) + ")\n"},
    };
    for (const Case& test : cases) {
        CommandResult result = run(simulation, test.words);
        EXPECT_EQ(result.status, control::kDone) << test.words[0] << ": " << result.text;
        EXPECT_EQ(result.text, test.text) << test.words[0];
    }
    const auto& state = simulation.mouse()->state();
    ASSERT_EQ(state.events().size(), 2u);
    EXPECT_EQ(state.events()[0].payload, (std::vector<uint8_t>{'h', 't', 't', 'p', 0}));
    // A command's messages have already left the driver state by the time it answers; they wait in
    // the port until dispatch.
    EXPECT_FALSE(state.has_messages()) << "a command's messages go out before its answer";
    (*port)->dispatch();
    using Seen = std::pair<uint32_t, uint64_t>;
    const Seen mice_changed{driverapi::driver_message(driverapi::kCodeMiceChanged), 0};
    const Seen events_queued{driverapi::driver_message(driverapi::kCodeEventsQueued), 0};
    const Seen claim_again{driverapi::driver_message(driverapi::kCodeClaimAgain), 0};
    // Expected order: the two attaches and the detach post three mice-changed messages, the two
    // queues post two events-queued, and claim posts claim-again. None of the other cases post
    // anything.
    EXPECT_THAT(seen, ElementsAre(mice_changed, mice_changed, mice_changed, events_queued, events_queued,
                                  claim_again));
    const auto lines = simulation.describe();
    // The version appears exactly as written, "0x0412", while the stage appears in lowercase hex.
    // Two attaches and one detach leave 1 mouse.
    EXPECT_THAT(lines, Contains("  mouse driver: version 0x0412, stage 0xc3, 1 mice"));
    EXPECT_THAT(lines, Contains("  mouse 1: unique id 21, capabilities 0x400"));
    EXPECT_THAT(lines, Contains("  event 1: type 2 (5 bytes): 68 74 74 70 00"));
    EXPECT_THAT(lines, Contains("  global item 91 (88 bytes):"));

    // ADB-id mice are services of their own, answering the firmware call.
    CommandResult added = run(simulation, {"adb-add"});
    // The ADB-id mouse gets its own service, 0x1001, after the mouse driver's 0x1000.
    EXPECT_EQ(added.text, "published ADB-id mouse service 0x1001\n");
    auto mice = (*master)->matching_services(kAdbIdMouseClass);
    ASSERT_TRUE(mice.ok());
    ASSERT_EQ(mice->size(), 1u);
    auto client = (*master)->open_service(mice->front(), 0);
    ASSERT_TRUE(client.ok());
    // The firmware call (selector 0) takes exactly 4 input bytes and no output. A 5-byte input or
    // a 4-byte output gives kIOReturnBadArgument, selector 1 is unsupported, and opening with type
    // 1 is refused.
    const uint8_t firmware[4] = {0, 0, 0, 0};
    const uint8_t five[5] = {};
    EXPECT_EQ((*client)->call_structure_method(0, firmware, 0).code, iokit::kIOReturnSuccess);
    EXPECT_EQ((*client)->call_structure_method(0, five, 0).code, iokit::kIOReturnBadArgument);
    EXPECT_EQ((*client)->call_structure_method(0, firmware, 4).code, iokit::kIOReturnBadArgument);
    EXPECT_EQ((*client)->call_structure_method(1, firmware, 0).code, iokit::kIOReturnUnsupported);
    EXPECT_EQ((*master)->open_service(mice->front(), 1).code(), iokit::kIOReturnBadArgument);
    EXPECT_THAT(simulation.describe(),
                Contains("  adb-id mouse: firmware calls 1, refused calls 3, last input 00 00 00 00"));
    // The client is released before its service is terminated.
    client->reset();
    EXPECT_EQ(run(simulation, {"adb-remove", "0x1001"}).text, "terminated ADB-id mouse service 0x1001\n");
    EXPECT_TRUE(simulation.adb_mice().empty());
    // Exactly kMaxAdbIdMice adds succeed. One more is refused, and the refusal text puts that
    // limit at 16.
    for (std::size_t count = 0; count < kMaxAdbIdMice; ++count)
        ASSERT_EQ(run(simulation, {"adb-add"}).status, control::kDone);
    EXPECT_EQ(run(simulation, {"adb-add"}).text, "at most 16 ADB-id mice are attached at once\n");
}

TEST(ControlCommands, CommandsChangeTheSimulation) {
    Simulation simulation;
    // "--call 3" arms the third call from now, kIOReturnNoMemory prints as 0xe00002bd, and the
    // output value is passed through as given.
    EXPECT_EQ(run(simulation, {"fail", "selector", "4", "--call", "3", "--code", "kIOReturnNoMemory",
                               "--output", "-10005"})
                  .text,
              "armed: selector 4 fails on call 3 from now with 0xe00002bd, output -10005\n");
    // With only --code given, the fault defaults to call 1 and output 0.
    EXPECT_EQ(run(simulation, {"fail", "open", "--code", "0xe00002c0"}).text,
              "armed: open fails on call 1 from now with 0xe00002c0, output 0\n");
    // 0x30d40 is 200000, which lies inside the 8 to 16777216 range that reply-length accepts.
    EXPECT_EQ(run(simulation, {"reply-length", "0x30d40"}).text,
              "armed: the next reply block is 200000 bytes long\n");
    EXPECT_EQ(run(simulation, {"corrupt", "checksum"}).text,
              "armed: the next reply block gets a wrong checksum\n");
    CommandResult dump = run(simulation, {"dump"});
    EXPECT_EQ(dump.status, control::kDone);
    // The dump starts with the host lines, then the services, and lists each armed fault in the
    // order it was armed.
    EXPECT_THAT(dump.text,
                HasSubstr("host line\nservice 0x1000 com_corvane_trackdeck_iokit_CorvaneMouseDriver"));
    EXPECT_THAT(dump.text,
                HasSubstr("fault: selector 4 fails on call 3 from now with 0xe00002bd, output -10005\n"
                          "fault: open fails on call 1 from now with 0xe00002c0, output 0\n"
                          "fault: the next reply block is 200000 bytes long\n"
                          "fault: the next reply block gets a wrong checksum\n"));
    // clear disarms every fault at once, leaving the single line "faults: none".
    EXPECT_EQ(run(simulation, {"clear"}).text, "disarmed every fault\n");
    EXPECT_THAT(simulation.faults().describe(), ElementsAre("faults: none"));

    // Messages reach a subscriber of the mouse service.
    iokit_host::InProcessDriverServices services(simulation.registry());
    auto port = services.master_port().value()->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<uint64_t> seen;
    // This subscriber flattens each message into the sequence type, argument, type, argument.
    auto subscription = (*port)->add_interest_notification(
        *simulation.mouse_service(), [&](const iokit::Service&, uint32_t type, uint64_t argument) {
            seen.push_back(type);
            seen.push_back(argument);
        });
    ASSERT_TRUE(subscription.ok());
    // notify posts the driver message word for the event code, with argument 0, on the mouse
    // service.
    EXPECT_EQ(run(simulation, {"notify", std::to_string(driverapi::kCodeEventsQueued)}).text,
              "posted message " + word_text(driverapi::kCodeEventsQueued) +
                  " (argument 0) on service 0x1000\n");
    // message posts a raw 32-bit word; 18446744073709551615 is 2^64 - 1, the largest 64-bit
    // argument, and it arrives as ~0.
    EXPECT_EQ(run(simulation, {"message", "0xE0000300", "18446744073709551615"}).status, control::kDone);
    (*port)->dispatch();
    EXPECT_THAT(seen, ElementsAre(driverapi::driver_message(driverapi::kCodeEventsQueued), 0u, 0xE0000300u,
                                  ~uint64_t{0}));

    EXPECT_EQ(run(simulation, {"terminate"}).text, "terminated service 0x1000\n");
    EXPECT_FALSE(simulation.mouse_service());
    // After terminate, publish gets the next service ID, 0x1001, rather than reusing 0x1000.
    EXPECT_EQ(run(simulation, {"publish"}).text, "published service 0x1001\n");
}

} // namespace
} // namespace corvane::simdrivers

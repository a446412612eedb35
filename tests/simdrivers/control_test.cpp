// The control protocol and the commands, against an in-process simulation.
#include "platform/iokit/io_return.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit_host/in_process_backend.h"
#include "simdrivers/control_commands.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/control_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::simdrivers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

CommandResult run(Simulation& simulation, std::vector<std::string> words) {
    return run_command(simulation, words, [] { return std::vector<std::string>{"host line"}; });
}

TEST(ControlProtocol, FramesRoundTripAndOtherVersionsAreNotRead) {
    control::Request request;
    request.words = {"fail", "selector", "4"};
    auto decoded = control::decode_request(control::encode(request));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->version, control::kVersion);
    EXPECT_EQ(decoded->words, request.words);

    control::Request future;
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
    const std::string help = control::help_text();
    for (const control::CommandEntry& command : control::commands())
        EXPECT_THAT(help, HasSubstr("\n  " + std::string(command.name))) << command.name;
    EXPECT_EQ(control::find_command("bogus"), nullptr);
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
    const Case cases[] = {
        {{"frobnicate"}, "unknown command \"frobnicate\"; corvane-simctl --help lists them\n"},
        {{"dump", "extra"}, "dump takes no arguments\nusage: corvane-simctl dump\n"},
        {{"fail"},
         "fail needs what to fail\nusage: corvane-simctl fail selector N | map | unmap | open | match "
         "[--call M] [--code C] [--output O]\n"},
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
    };
    for (const Case& test : cases) {
        CommandResult result = run(simulation, test.words);
        EXPECT_EQ(result.status, control::kFailed) << test.words[0];
        EXPECT_THAT(result.text, HasSubstr(test.text)) << test.words[0];
    }
    EXPECT_THAT(simulation.faults().describe(), ElementsAre("faults: none"))
        << "a refused command changes nothing";
    ASSERT_TRUE(run(simulation, {"terminate"}).status == control::kDone);
    EXPECT_EQ(run(simulation, {"terminate"}).text, "no mouse driver is published\n");
    EXPECT_EQ(run(simulation, {"notify", "1"}).text, "no mouse driver is published\n");
}

TEST(ControlCommands, CommandsChangeTheSimulation) {
    Simulation simulation;
    EXPECT_EQ(run(simulation, {"fail", "selector", "4", "--call", "3", "--code", "kIOReturnNoMemory",
                               "--output", "-10005"})
                  .text,
              "armed: selector 4 fails on call 3 from now with 0xe00002bd, output -10005\n");
    EXPECT_EQ(run(simulation, {"fail", "open", "--code", "0xe00002c0"}).text,
              "armed: open fails on call 1 from now with 0xe00002c0, output 0\n");
    EXPECT_EQ(run(simulation, {"reply-length", "0x30d40"}).text,
              "armed: the next reply block is 200000 bytes long\n");
    EXPECT_EQ(run(simulation, {"corrupt", "checksum"}).text,
              "armed: the next reply block gets a wrong checksum\n");
    CommandResult dump = run(simulation, {"dump"});
    EXPECT_EQ(dump.status, control::kDone);
    EXPECT_THAT(dump.text,
                HasSubstr("host line\nservice 0x1000 com_corvane_trackdeck_iokit_CorvaneMouseDriver"));
    EXPECT_THAT(dump.text,
                HasSubstr("fault: selector 4 fails on call 3 from now with 0xe00002bd, output -10005\n"
                          "fault: open fails on call 1 from now with 0xe00002c0, output 0\n"
                          "fault: the next reply block is 200000 bytes long\n"
                          "fault: the next reply block gets a wrong checksum\n"));
    EXPECT_EQ(run(simulation, {"clear"}).text, "disarmed every fault\n");
    EXPECT_THAT(simulation.faults().describe(), ElementsAre("faults: none"));

    // Messages reach a subscriber of the mouse service.
    iokit_host::InProcessDriverServices services(simulation.registry());
    auto port = services.master_port().value()->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<uint64_t> seen;
    auto subscription = (*port)->add_interest_notification(
        *simulation.mouse_service(), [&](const iokit::Service&, uint32_t type, uint64_t argument) {
            seen.push_back(type);
            seen.push_back(argument);
        });
    ASSERT_TRUE(subscription.ok());
    EXPECT_EQ(run(simulation, {"notify", "4095"}).text,
              "posted message 0xf9488fff (argument 0) on service 0x1000\n");
    EXPECT_EQ(run(simulation, {"message", "0xE0000300", "18446744073709551615"}).status, control::kDone);
    (*port)->dispatch();
    EXPECT_THAT(seen, ElementsAre(0xF9488FFFu, 0u, 0xE0000300u, ~uint64_t{0}));

    EXPECT_EQ(run(simulation, {"terminate"}).text, "terminated service 0x1000\n");
    EXPECT_FALSE(simulation.mouse_service());
    EXPECT_EQ(run(simulation, {"publish"}).text, "published service 0x1001\n");
}

} // namespace
} // namespace corvane::simdrivers

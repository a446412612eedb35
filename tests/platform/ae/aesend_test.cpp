// corvane-aesend, run as a program against a test peer.
#include "ae_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ae {
namespace {

using test::Peer;
using test::ProgramResult;

// Each test gets the 60-second watchdog, which ends a hung run with a verdict, and a
// corvane::test::PrivateRoot.
class AesendTest : public ::testing::Test {
protected:
    ProgramResult aesend(const std::vector<std::string>& arguments) {
        return test::run_program(test::aesend_program(), arguments);
    }

    test::Watchdog watchdog;
    corvane::test::PrivateRoot root;
};

// Runs corvane-aesend once per case against one peer registered as "CTKX", and compares the exit
// code, stdout and stderr exactly.
TEST_F(AesendTest, SendsAndPrintsTheReply) {
    Peer agent("CTKX");
    ASSERT_TRUE(agent.ready()) << agent.error_output();
    // Options such as --wait may come before the signature. Replies print one "keyword: type
    // value" line per parameter in the order sent, and a handler error prints its errn and exits
    // with 1. Usage errors print to stderr with a --help hint and exit with 2.
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"CTKX", "tdkx", "gbac", "--wait"}, 0, "----: shor 1\n", ""},
        {{"--wait", "CTKX", "test", "echo", "data:shor=-3", "urls:****=text:http://x", "fila:alis=hex:00ff",
          "----:TEXT=caf\xC3\xA9", "kind:enum=prop", "flag:bool=true"},
         0,
         "data: shor -3\nurls: **** 8 bytes 68 74 74 70 3a 2f 2f 78\nfila: alis 2 bytes 00 ff\n"
         "----: TEXT \"caf\xC3\xA9\"\nkind: enum 'prop'\nflag: bool true\n",
         ""},
        {{"CTKX", "tdkx", "nope", "--wait", "--high", "--timeout", "5000"}, 1, "errn: long -1708\n", ""},
        {{"CTKX", "test", "need", "--wait", "data:TEXT=abc"}, 1, "errn: long -1700\n", ""},
        {{"ZZZZ", "tdkx", "gbac", "--wait"},
         1,
         "",
         "corvane-aesend: no process with signature 'ZZZZ' (-600)\n"},
        {{"CTKX", "tdkx", "--wait"},
         2,
         "",
         "corvane-aesend: give a SIGNATURE, an event CLASS and an event ID\nTry corvane-aesend --help.\n"},
        {{"CTKX", "tdk", "gbac"},
         2,
         "",
         "corvane-aesend: the event class is four characters, not \"tdk\"\n"
         "Try corvane-aesend --help.\n"},
        {{"CTKX", "test", "echo", "data:shor=70000"},
         2,
         "",
         "corvane-aesend: \"70000\" is not a value of type 'shor'\n"
         "Try corvane-aesend --help.\n"},
        {{"CTKX", "test", "echo", "data=1"},
         2,
         "",
         "corvane-aesend: a parameter is KEYWORD:TYPE=VALUE, not \"data=1\"\n"
         "Try corvane-aesend --help.\n"},
        {{"CTKX", "test", "echo", "--timeout", "soon"},
         2,
         "",
         "corvane-aesend: --timeout takes a number of milliseconds\n"
         "Try corvane-aesend --help.\n"},
    };
    // Every case runs even after one fails, so a single run reports all mismatches.
    for (const auto& item : cases) {
        const auto result = aesend(item.arguments);
        std::string command;
        for (const auto& argument : item.arguments)
            command += " " + argument;
        // Each message names the command line, and the exit-code message also shows stderr.
        EXPECT_EQ(result.exit_code, item.exit_code) << command << "\n" << result.err;
        EXPECT_EQ(result.out, item.out) << command;
        EXPECT_EQ(result.err, item.err) << command;
    }
}

// A send without --wait must still hand the note to the peer before the tool exits; the log is
// read only after a waited event that was sent later has been answered.
TEST_F(AesendTest, ANoReplySendIsDeliveredBeforeTheToolExits) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    const auto sent = aesend({"PEER", "test", "note", "----:TEXT=from the tool"});
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(sent.out, "");
    // A waited event goes after the note, so the note has been handled once it is answered.
    EXPECT_EQ(aesend({"PEER", "test", "echo", "--wait"}).exit_code, 0);
    EXPECT_EQ(peer.log_lines(), std::vector<std::string>{"from the tool"});

    // The peer's quit handler stops its run loop, so receive returns 0.
    EXPECT_EQ(aesend({"PEER", "aevt", "quit"}).exit_code, 0);
    EXPECT_EQ(peer.wait_exit(), 0);
}

} // namespace
} // namespace corvane::ae

// The control-protocol fuzz target's corpus, run as a plain test: every frame goes through the target
// (which traps when a check fails), and the request decoder and the command give it the verdict the table
// names.
#include "corpus.h"
#include "simdrivers/control_commands.h"
#include "simdrivers/control_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// This is the fuzz target's entry point, declared with C linkage and called directly once for each
// corpus frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::simdrivers {
namespace {

// The expected outcome for one corpus frame. A non-empty refusal checks only the decoder. A
// version other than control::kVersion checks only the decoded version. Otherwise the command is
// run and its status and first line are compared.
struct Verdict {
    std::string refusal; // the decoder's reason; empty when it reads the frame
    uint16_t version = control::kVersion;
    int32_t status = control::kDone; // the command's, for a request of our version
    std::string first_line;          // of the command's text
};

// For a refused frame, only the reason is compared, because the check returns right after testing
// the decoder's error. The other fields just fill the struct.
Verdict refused(std::string reason) {
    return {std::move(reason), control::kVersion, control::kFailed, ""};
}

TEST(ControlCorpus, EveryFrameGetsItsVerdictAndHoldsUnderTheFuzzTarget) {
    // Keys are corpus frame names. other_version.bin decodes as version 2, so its command is never
    // run and its status and first line go unchecked.
    const std::map<std::string, Verdict> verdicts = {
        {"valid_dump.bin", {"", control::kVersion, control::kDone, Simulation().describe().front()}},
        {"valid_attach.bin",
         {"", control::kVersion, control::kDone, "attached mouse 21 (capabilities 0x400)"}},
        {"valid_queue.bin",
         {"", control::kVersion, control::kDone, "queued event 2 with 5 bytes; 1 events queued"}},
        {"valid_kbd_attach.bin",
         {"", control::kVersion, control::kDone,
          "published keyboard service 0x1001 (com_corvane_keyboard_base_driver_CVGHIDKeyboardNub, keyboard "
          "ID "
          "300, type 2)"}},
        {"refused_kbd_press.bin",
         {"", control::kVersion, control::kFailed,
          "kbd-press takes a keyboard service, a key (a code of 0 to 255, or PF1, PF2, Search, PBPF1, PBPF2 "
          "or "
          "Scroll) and optionally down or up"}},
        {"refused_notify_range.bin",
         {"", control::kVersion, control::kFailed, "notify takes an event code of 0 to 16383"}},
        {"refused_unknown_command.bin",
         {"", control::kVersion, control::kFailed,
          "unknown command \"bogus\"; corvane-simctl --help lists them"}},
        {"other_version.bin", {"", 2, control::kDone, ""}},
        {"invalid_no_words.bin", refused("a command of 0 words")},
        {"invalid_word_too_long.bin", refused("a word of 257 bytes")},
        {"invalid_trailing_byte.bin", refused("a control request of the wrong length")},
        {"reply.bin", refused("a command of 0 words")} // the status reads as the word count,
    };
    test::check_corpus("simdrivers/control", verdicts,
                       [](const std::string& name, const std::vector<uint8_t>& bytes, const Verdict& wanted) {
                           // The target must return 0 for every frame, including frames the
                           // decoder refuses.
                           EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
                           const auto request = control::decode_request(bytes);
                           // A refused frame must fail with kParamErr and exactly the listed
                           // context text.
                           if (!wanted.refusal.empty()) {
                               ASSERT_FALSE(request.ok()) << name;
                               EXPECT_EQ(request.code(), base::kParamErr) << name;
                               EXPECT_EQ(request.error().context(), wanted.refusal) << name;
                               return;
                           }
                           ASSERT_TRUE(request.ok()) << name << ": " << request.error().context();
                           EXPECT_EQ(request->version, wanted.version) << name;
                           // A request of another version decodes with no words, so there is no
                           // command to run.
                           if (request->version != control::kVersion)
                               return;
                           // Each frame gets a fresh simulation, so no frame's command can change
                           // what a later frame sees.
                           Simulation simulation;
                           const CommandResult result = run_command(
                               simulation, request->words, [] { return std::vector<std::string>{}; });
                           EXPECT_EQ(result.status, wanted.status) << name;
                           // Only the text before the first newline is compared; when there is no
                           // newline, find returns npos and substr keeps the whole text.
                           EXPECT_EQ(result.text.substr(0, result.text.find('\n')), wanted.first_line)
                               << name;
                       });
}

} // namespace
} // namespace corvane::simdrivers

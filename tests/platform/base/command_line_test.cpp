/*
 * Tests OptionParser, which parses an argument list against registered flags and value options,
 * writes help, version and usage-error text into two caller-supplied strings, and returns an
 * optional exit status. The Program fixture builds one parser with a --loud flag, a --root value
 * option whose callback refuses an empty value, and a chosen operand policy. Each test drives it
 * through run and checks the status, both strings, the fields the options set and the collected
 * operands. An empty status means the program should go on; 2 marks a usage error, and 0 marks a
 * help or version request.
 */
#include "platform/base/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::base {
namespace {

using ::testing::HasSubstr;

// A program with one flag, one value option and operands where `policy` allows them.
struct Program {
    // Options are registered here, before any run. The flag is handed the loud field, and the
    // tests read loud after a run to see whether it was set; 'l' adds the short form -l.
    explicit Program(Operands policy) : parser("demo", "[--loud] [--root DIR] [WORD...]", policy) {
        parser.flag("--loud", "say more", loud, 'l');
        // The embedded newline shows in the help test as a second description line, indented to
        // the description column.
        parser.value("--root", "DIR", "where to work\n(a second line)",
                     [this](const std::string& value) -> std::optional<std::string> {
                         // Returning a message refuses the value; the usage-error test shows
                         // "--root=" reaching this branch and coming out as "demo: --root needs a
                         // folder".
                         if (value.empty())
                             return "--root needs a folder";
                         // The lambda captures this, so a value accepted during parse lands in
                         // this Program's own root field.
                         root = value;
                         return std::nullopt;
                     });
    }

    struct Outcome {
        std::optional<int> status;
        std::string out;
        std::string err;
    };
    // One parse call fills all three parts of the outcome, so a test sees the status together with
    // everything written to either stream.
    Outcome run(const std::vector<std::string>& arguments) {
        Outcome outcome;
        outcome.status = parser.parse(arguments, outcome.out, outcome.err);
        return outcome;
    }

    OptionParser parser;
    bool loud = false;
    std::optional<std::string> root;
};

TEST(OptionParser, RunsWithWhatItWasGiven) {
    struct Case {
        Operands policy;
        std::vector<std::string> arguments;
        bool loud;
        std::optional<std::string> root;
        std::vector<std::string> operands;
    };
    // Under None, "--root --loud" takes "--loud" as the value of --root, not as the flag. Under
    // Anywhere, "-5" and "----:TEXT=x" are kept as operands, and "--" makes everything after it an
    // operand. Under StopOptions, the first operand ends option parsing, so the later "--root" is
    // an operand too.
    const Case cases[] = {
        {Operands::None, {}, false, std::nullopt, {}},
        {Operands::None, {"--loud", "--root", "/r"}, true, "/r", {}},
        {Operands::None, {"--root=/r", "-l"}, true, "/r", {}},
        {Operands::None, {"--root", "--loud"}, false, "--loud", {}},
        {Operands::Anywhere,
         {"a", "--loud", "-5", "----:TEXT=x", "b"},
         true,
         std::nullopt,
         {"a", "-5", "----:TEXT=x", "b"}},
        {Operands::Anywhere, {"--loud", "--", "--root", "x"}, true, std::nullopt, {"--root", "x"}},
        {Operands::StopOptions,
         {"--loud", "claim", "--root", "x"},
         true,
         std::nullopt,
         {"claim", "--root", "x"}},
    };
    for (const Case& test : cases) {
        Program program(test.policy);
        const auto outcome = program.run(test.arguments);
        // The error text is streamed so that a failing case shows what the parser complained
        // about.
        EXPECT_EQ(outcome.status, std::nullopt) << outcome.err;
        // A run that succeeds writes nothing to either string.
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(program.loud, test.loud);
        EXPECT_EQ(program.root, test.root);
        EXPECT_EQ(program.parser.operands(), test.operands);
    }
}

TEST(OptionParser, UsageErrorsNameTheProblemAndPointToHelp) {
    struct Case {
        Operands policy;
        std::vector<std::string> arguments;
        std::string problem;
    };
    // An unknown "--quiet=1" is reported by its name alone. An empty "--root=" still reaches the
    // callback, whose own message is used. A second --root is refused even with a different value.
    // Under Anywhere, an unknown option after an operand is still an error.
    const Case cases[] = {
        {Operands::None, {"--quiet"}, "unknown option \"--quiet\""},
        {Operands::None, {"-q"}, "unknown option \"-q\""},
        {Operands::None, {"--quiet=1"}, "unknown option \"--quiet\""},
        {Operands::None, {"word"}, "unexpected argument \"word\""},
        {Operands::None, {"--root"}, "--root needs a value (DIR)"},
        {Operands::None, {"--root", "a", "--root", "b"}, "--root given twice"},
        {Operands::None, {"--root="}, "--root needs a folder"},
        {Operands::None, {"--loud=yes"}, "--loud takes no value"},
        {Operands::Anywhere, {"a", "--quiet"}, "unknown option \"--quiet\""},
    };
    for (const Case& test : cases) {
        Program program(test.policy);
        const auto outcome = program.run(test.arguments);
        EXPECT_EQ(outcome.status, 2) << test.problem;
        EXPECT_EQ(outcome.out, "");
        // Every usage error goes to err only, as the program name, the problem and a pointer to
        // --help, each on its own line.
        EXPECT_EQ(outcome.err, "demo: " + test.problem + "\nTry demo --help.\n");
    }
}

TEST(OptionParser, HelpAndVersionEndTheRunOnStandardOutput) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--loud", "--help", "--bogus"}}) {
        Program program(Operands::None);
        program.parser.describe("Does a demonstration.");
        program.parser.add_epilogue("See the guide.");
        const auto outcome = program.run(arguments);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        // -h/--help and --version appear after the registered options although Program never
        // registers them. The description column sits at 14: a two-space indent, the widest label
        // (10 characters, as in "--root DIR"), then two spaces. This is why "--version" is padded
        // with three spaces.
        EXPECT_EQ(outcome.out, "usage: demo [--loud] [--root DIR] [WORD...]\n"
                               "\n"
                               "Does a demonstration.\n"
                               "\n"
                               "options:\n"
                               "  -l, --loud  say more\n"
                               "  --root DIR  where to work\n"
                               "              (a second line)\n"
                               "  -h, --help  print this help and exit\n"
                               "  --version   print the suite's version and exit\n"
                               "\n"
                               "See the guide.\n");
    }

    Program program(Operands::None);
    const auto version = program.run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line names the program, then the suite, then suite_version().
    EXPECT_EQ(version.out, "demo (Corvane suite) " + std::string(suite_version()) + "\n");
    // suite_version() must be three dot-separated decimal numbers.
    EXPECT_THAT(std::string(suite_version()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

TEST(OptionParser, SeveralFormsOfUsageLineUp) {
    // A newline in the synopsis yields several usage lines. Later lines are indented by seven
    // spaces, the length of "usage: ", so the program names line up.
    OptionParser parser("two", "--a FILE\n--b FILE");
    EXPECT_THAT(parser.usage(),
                ::testing::StartsWith("usage: two --a FILE\n       two --b FILE\n\noptions:\n"));
    // usage_error_text builds the same text that parse writes to err on a usage error.
    EXPECT_EQ(parser.usage_error_text("no FILE"), "two: no FILE\nTry two --help.\n");
}

} // namespace
} // namespace corvane::base

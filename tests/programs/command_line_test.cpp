// Every program run with --help, --version and an option it does not know: the exit status and what goes
// to which stream. Programs of ours follow one convention; kxdevicesetup and cvgtouch keep the command
// lines the system gives them.
#include "platform/base/command_line.h"
#include "program_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using ::testing::StartsWith;

// Names of the programs held to the shared convention; the list grows only by the programs that
// the build macros below enable.
std::vector<std::string> our_programs() {
    std::vector<std::string> programs = {"trackdeck-background", "keydeck-background", "corvane-simdriverd",
                                         "corvane-simctl",       "corvane-aesend",     "corvane-finder",
                                         "corvane-login-items",  "AddLoginItem",       "corvane-live-update",
                                         "corvane-settings"};
#ifdef CORVANE_HAVE_UI_SNAPSHOT
    // Added only when the build defines this macro, so the program is checked only in builds that
    // have it.
    programs.push_back("corvane-ui-snapshot");
#endif
#ifdef CORVANE_HAVE_INPUTD
    programs.push_back("corvane-inputd");
#endif
    return programs;
}

TEST(CommandLines, OurProgramsFollowTheConventions) {
    for (const std::string& name : our_programs()) {
        // SCOPED_TRACE tags every failure in this iteration with the program's name, because the
        // loop runs the same checks for each program.
        SCOPED_TRACE(name);
        const auto program = test::built_program(name);

        const auto help = test::run_program(program, {"--help"});
        EXPECT_EQ(help.exit_status, 0);
        EXPECT_THAT(help.out, StartsWith("usage: " + name));
        // The help text must list --version as an option line, which is found by its leading
        // newline and two-space indent rather than by position.
        EXPECT_NE(help.out.find("\n  --version "), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        const auto version = test::run_program(program, {"--version"});
        EXPECT_EQ(version.exit_status, 0);
        // The version line must match exactly: for corvane-finder it is "corvane-finder (Corvane
        // suite) ", then the suite version, then a newline.
        EXPECT_EQ(version.out, name + " (Corvane suite) " + std::string(base::suite_version()) + "\n");
        EXPECT_EQ(version.err, "");

        const auto unknown = test::run_program(program, {"--no-such-option"});
        // Status 2 marks a usage error, apart from the 0 of help and version; stdout stays empty,
        // and stderr names the option and points at --help.
        EXPECT_EQ(unknown.exit_status, 2);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err, name + ": unknown option \"--no-such-option\"\nTry " + name + " --help.\n");
    }
}

TEST(CommandLines, TheSystemsToolsKeepTheirOwnTexts) {
    const auto kx_help = test::run_program(test::built_program("kxdevicesetup"), {"--help"});
    // kxdevicesetup treats --help like any unknown argument: it exits with 255 and writes its
    // message to stdout, not stderr.
    EXPECT_EQ(kx_help.exit_status, 255);
    EXPECT_THAT(kx_help.out,
                StartsWith("devicesetup - unknown argument: --help\nkxdevicesetup [-d <dirt path>]"));
    EXPECT_EQ(kx_help.err, "");
    const auto kx_unknown = test::run_program(test::built_program("kxdevicesetup"), {"--no-such-option"});
    EXPECT_EQ(kx_unknown.exit_status, 255);
    EXPECT_THAT(kx_unknown.out, StartsWith("devicesetup - unknown argument: --no-such-option\n"));

    // cvgtouch also exits with 255 for both arguments, but unlike kxdevicesetup it writes only to
    // stderr.
    for (const char* argument : {"--help", "--no-such-option"}) {
        const auto touch = test::run_program(test::built_program("cvgtouch"), {argument});
        EXPECT_EQ(touch.exit_status, 255) << argument;
        EXPECT_EQ(touch.out, "") << argument;
        EXPECT_THAT(touch.err, StartsWith(std::string("Invalid parameter: ") + argument +
                                          "\nUsage: cvgtouch [-r<file>] [-d<time delta>] file ...\n"));
    }
}

} // namespace
} // namespace corvane

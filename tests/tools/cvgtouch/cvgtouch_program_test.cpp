// cvgtouch run as a program in a temporary folder; the times it leaves are read back with stat.
#include "program_runner.h"
#include "test_support.h"
#include "usage_text.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

namespace corvane::test {
namespace {

using ::testing::MatchesRegex;

// The two times stat reports for a file, kept to the nanosecond so that what cvgtouch set can be
// compared exactly against what was expected.
struct FileTimes {
    timespec access;
    timespec modification;
};

// Fixed times far in the past, with sub-second parts to show the microsecond precision of what is set.
constexpr FileTimes kReferenceTimes = {{1'000'000'000, 111'222'333}, {1'000'000'500, 444'555'666}};
// kNewerTimes lies after kTargetTimes and kReferenceTimes lies before it, so the -n and -o cases
// can each go both ways. The target's sub-second parts, 5000 and 9000 ns, are whole microseconds,
// so they are still the same after a set.
constexpr FileTimes kNewerTimes = {{1'200'000'000, 0}, {1'200'000'100, 777'888'999}};
constexpr FileTimes kTargetTimes = {{1'100'000'000, 5'000}, {1'100'000'000, 9'000}};

// The file is written before its times are set, because the write would otherwise replace the
// modification time just set.
void set_times(const std::filesystem::path& file, const FileTimes& times) {
    write_text_file(file, "x");
    const timespec both[2] = {times.access, times.modification};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << file;
}

// Uses EXPECT rather than ASSERT because the function returns a value. On failure the zeroed stat
// fields are returned, so the time comparisons that follow fail too.
FileTimes times_of(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
    return {status.st_atim, status.st_mtim};
}

// What the set-times call makes of a time: whole microseconds, shifted by the delta.
timespec as_set(timespec time, long delta) {
    // Truncates rather than rounds. For kReferenceTimes.access, 1'000'000'000 s and 111'222'333 ns
    // with delta -120 give 999'999'880 s and 111'222'000 ns.
    return {time.tv_sec + delta, time.tv_nsec / 1000 * 1000};
}

::testing::AssertionResult same_time(const char* what, timespec actual, timespec expected) {
    // Returns an AssertionResult so that a mismatch names the field and both times in the failure
    // message.
    if (actual.tv_sec == expected.tv_sec && actual.tv_nsec == expected.tv_nsec)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " is " << actual.tv_sec << "." << actual.tv_nsec
                                         << ", expected " << expected.tv_sec << "." << expected.tv_nsec;
}

// Unchanged means kTargetTimes, and AsReference and AsNewer mean the times of ref or newer passed
// through as_set. Now means the clock at the run, within the run's duration.
enum class Outcome { Unchanged, AsReference, AsNewer, Now };

struct Expected {
    Outcome outcome = Outcome::Unchanged;
    // Seconds added to the source times; every outcome but Unchanged uses it.
    long delta = 0;
};

struct TouchCase {
    const char* name;
    std::vector<std::string> arguments;
    int exit_status;
    std::string err;
    Expected f;
    // Defaults to Unchanged, so cases that name only f also check that g was left alone.
    Expected g = {};
};

// Held as a std::string so the table can append it to an error message with +.
const std::string kUsage = kCvgtouchUsage;

// Exit 0 is success, 254 is a file whose times could not be read, and 255 is a command-line error,
// with the usage text after the message on standard error. In the equal-second cases, 99999500
// added to ref's modification second 1'000'000'500 gives 1'100'000'000, the same second as f's own
// time. With -n or -o that counts as neither newer nor older, so f stays as it was.
const TouchCase kCases[] = {
    {"reference file", {"-rref", "f"}, 0, "", {Outcome::AsReference}},
    {"reference file and delta", {"-rref", "-d-120", "f"}, 0, "", {Outcome::AsReference, -120}},
    {"delta from now", {"-d-120", "f"}, 0, "", {Outcome::Now, -120}},
    {"positive delta", {"-d+3600", "f"}, 0, "", {Outcome::Now, 3600}},
    {"delta without digits", {"-d", "f"}, 0, "", {Outcome::Now, 0}},
    {"later option wins", {"-rnewer", "-d-5", "-rref", "-d-120", "f"}, 0, "", {Outcome::AsReference, -120}},
    {"-n with an older reference", {"-rref", "-n", "f"}, 0, "", {Outcome::Unchanged}},
    {"-n with a newer reference", {"-rnewer", "-n", "f"}, 0, "", {Outcome::AsNewer}},
    {"-n with an equal second", {"-rref", "-d99999500", "-n", "f"}, 0, "", {Outcome::Unchanged}},
    {"-n with now", {"-n", "f"}, 0, "", {Outcome::Now}},
    {"-o with an older reference", {"-rref", "-o", "f"}, 0, "", {Outcome::AsReference}},
    {"-o with a newer reference", {"-rnewer", "-o", "f"}, 0, "", {Outcome::Unchanged}},
    {"-o with an equal second", {"-rref", "-d99999500", "-o", "f"}, 0, "", {Outcome::Unchanged}},
    {"-n and -o with an older reference", {"-rref", "-n", "-o", "f"}, 0, "", {Outcome::Unchanged}},
    {"-n and -o with a newer reference", {"-rnewer", "-n", "-o", "f"}, 0, "", {Outcome::Unchanged}},
    {"-n and -o with now", {"-n", "-o", "f"}, 0, "", {Outcome::Unchanged}},
    {"empty reference path",
     {"-r", "f"},
     254,
     "cvgtouch: Unable to get times from relative file: , with return=-1, errno=2\n",
     {Outcome::Unchanged}},
    {"missing reference file",
     {"-rnothing", "f"},
     254,
     "cvgtouch: Unable to get times from relative file: nothing, with return=-1, errno=2\n",
     {Outcome::Unchanged}},
    {"unknown option", {"-x", "f"}, 255, "Invalid parameter: -x\n" + kUsage, {Outcome::Unchanged}},
    {"lone dash", {"-", "f"}, 255, "Invalid parameter: -\n" + kUsage, {Outcome::Unchanged}},
    {"no file", {"-rref", "-v"}, 255, "No filename specified\n" + kUsage, {Outcome::Unchanged}},
    {"options after a file are files",
     {"-rref", "f", "-v"},
     254,
     "cvgtouch: Unable to get times from target file: -v, with return=-1, errno=2\n",
     {Outcome::AsReference}},
    {"missing middle file stops the run",
     {"-rref", "f", "missing", "g"},
     254,
     "cvgtouch: Unable to get times from target file: missing, with return=-1, errno=2\n",
     {Outcome::AsReference},
     {Outcome::Unchanged}},
    {"several files", {"-rnewer", "-d7", "f", "g"}, 0, "", {Outcome::AsNewer, 7}, {Outcome::AsNewer, 7}},
};

// Once a file name has been read, later arguments count as file names, so "-v" is looked up as a
// file after f was already changed. The first file that fails also ends the run, which leaves g
// untouched in the missing-middle case.
TEST(CvgtouchProgram, TableOfCases) {
    for (const TouchCase& test_case : kCases) {
        SCOPED_TRACE(test_case.name);
        // Each case gets a fresh folder with all four files reset, so no case sees changes left by
        // an earlier one.
        TempDir dir;
        set_times(dir / "ref", kReferenceTimes);
        set_times(dir / "newer", kNewerTimes);
        set_times(dir / "f", kTargetTimes);
        set_times(dir / "g", kTargetTimes);

        // Wall-clock bounds taken around the run, used to bracket the Now outcomes. They are whole
        // seconds, matching the comparison below.
        const time_t before = time(nullptr);
        // The arguments name files relative to dir, whose path is passed to run_program along with
        // them.
        const ProgramRun run = run_program(built_program("cvgtouch"), test_case.arguments, {dir.path()});
        const time_t after = time(nullptr);

        EXPECT_EQ(run.exit_status, test_case.exit_status);
        EXPECT_EQ(run.err, test_case.err);
        EXPECT_EQ(run.out, "");
        // ref is read in every case, and this check shows cvgtouch never changes the file it takes
        // times from.
        EXPECT_TRUE(same_time("ref access", times_of(dir / "ref").access, kReferenceTimes.access));
        EXPECT_TRUE(
            same_time("ref modification", times_of(dir / "ref").modification, kReferenceTimes.modification));

        // g is checked even when the arguments do not name it, so a run that touches more than it
        // was given still shows up.
        for (const auto& [file, expected] : {std::pair{"f", test_case.f}, std::pair{"g", test_case.g}}) {
            SCOPED_TRACE(file);
            const FileTimes actual = times_of(dir / file);
            switch (expected.outcome) {
            case Outcome::Unchanged:
                EXPECT_TRUE(same_time("access", actual.access, kTargetTimes.access));
                EXPECT_TRUE(same_time("modification", actual.modification, kTargetTimes.modification));
                break;
            case Outcome::AsReference:
            case Outcome::AsNewer: {
                const FileTimes& source =
                    expected.outcome == Outcome::AsReference ? kReferenceTimes : kNewerTimes;
                EXPECT_TRUE(same_time("access", actual.access, as_set(source.access, expected.delta)));
                EXPECT_TRUE(same_time("modification", actual.modification,
                                      as_set(source.modification, expected.delta)));
                break;
            }
            case Outcome::Now:
                // With no reference file, both times come from one reading of the clock, so they
                // must be equal to the nanosecond.
                EXPECT_TRUE(same_time("access against modification", actual.access, actual.modification));
                // Only the second is bounded, because before and after come from time() in whole
                // seconds.
                EXPECT_GE(actual.modification.tv_sec, before + expected.delta);
                EXPECT_LE(actual.modification.tv_sec, after + expected.delta);
                break;
            }
        }
    }
}

// Runs with TZ set to UTC so the dates in verbose output are the same on every machine;
// 1'000'000'000 prints as Sun Sep  9 01:46:40 2001.
class CvgtouchVerbose : public ::testing::Test {
protected:
    // The three files are made in the constructor, so each test starts from fresh times.
    CvgtouchVerbose() : timezone_("TZ", "UTC") {
        set_times(dir_ / "ref", kReferenceTimes);
        set_times(dir_ / "newer", kNewerTimes);
        set_times(dir_ / "f", kTargetTimes);
    }

    ProgramRun run(const std::vector<std::string>& arguments) {
        return run_program(built_program("cvgtouch"), arguments, {dir_.path()});
    }

    TempDir dir_;
    ScopedEnv timezone_;
};

TEST_F(CvgtouchVerbose, ReferenceAndDeltaLinesInOrder) {
    // Only the letter after "-" counts, so -vx is -v.
    const ProgramRun result = run({"-vx", "-rref", "-d-120", "f"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The "with Delta" lines are ref's times less 120 s. The lines under "Checking target file"
    // show the times about to be set, not f's current ones.
    EXPECT_EQ(result.out, "Relative File: ref\n"
                          "Access Time: Sun Sep  9 01:46:40 2001\n"
                          "Modification Time: Sun Sep  9 01:55:00 2001\n"
                          "Delta: -120\n"
                          "Access Time with Delta: Sun Sep  9 01:44:40 2001\n"
                          "Modification Time with Delta: Sun Sep  9 01:53:00 2001\n"
                          "Checking target file f:\n"
                          "   Access Time: Sun Sep  9 01:44:40 2001\n"
                          "   Modification Time: Sun Sep  9 01:53:00 2001\n"
                          "Modifying target file: f\n");
}

// The checking lines again show the new times. The skip line then takes the place of the modifying
// line, and f is left alone.
TEST_F(CvgtouchVerbose, SkipLines) {
    ProgramRun result = run({"-v", "-rref", "-n", "f"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "Relative File: ref\n"
                          "Access Time: Sun Sep  9 01:46:40 2001\n"
                          "Modification Time: Sun Sep  9 01:55:00 2001\n"
                          "Checking target file f:\n"
                          "   Access Time: Sun Sep  9 01:46:40 2001\n"
                          "   Modification Time: Sun Sep  9 01:55:00 2001\n"
                          "   New time is not newer than existing time, skipping target file\n");

    // newer's times lie after f's, so -o skips. Both blocks show the same dates because they are
    // newer's.
    result = run({"-v", "-rnewer", "-o", "f"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "Relative File: newer\n"
                          "Access Time: Thu Jan 10 21:20:00 2008\n"
                          "Modification Time: Thu Jan 10 21:21:40 2008\n"
                          "Checking target file f:\n"
                          "   Access Time: Thu Jan 10 21:20:00 2008\n"
                          "   Modification Time: Thu Jan 10 21:21:40 2008\n"
                          "   New time is not older than existing time, skipping target file\n");
}

TEST_F(CvgtouchVerbose, TimeOfDayLines) {
    const ProgramRun result = run({"-v", "f"});
    EXPECT_EQ(result.exit_status, 0);
    // A ctime-style date: the day of the month is padded with a space, and the seconds field also
    // accepts 60.
    const std::string date =
        "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";
    // The times come from the clock, so only the form of each line and the order of the lines are
    // checked.
    EXPECT_THAT(result.out, MatchesRegex("Using time of day\n"
                                         "Access Time: " +
                                         date +
                                         "\n"
                                         "Modification Time: " +
                                         date +
                                         "\n"
                                         "Checking target file f:\n"
                                         "   Access Time: " +
                                         date +
                                         "\n"
                                         "   Modification Time: " +
                                         date +
                                         "\n"
                                         "Modifying target file: f\n"));
}

} // namespace
} // namespace corvane::test

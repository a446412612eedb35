// The failures that a real system seldom gives (no time of day, times that cannot be set, a time without a
// local date) and the delta's range, reached through replaced system calls.
#include "tools/cvgtouch/cvgtouch.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <sstream>

namespace corvane::cvgtouch {
namespace {

// Stands in for the system calls that cvgtouch::run makes through SystemCalls. File status comes
// from files_, the clock from now_, successful sets are recorded in set_, and dates come from
// gmtime_r, which is UTC. Each callback reaches the fields through this, so tests can set the
// fields after construction and before run.
class FakeSystem {
public:
    FakeSystem() {
        calls_.file_status = [this](const char* path, struct stat* status) {
            auto found = files_.find(path);
            if (found == files_.end()) {
                errno = ENOENT;
                return -1;
            }
            *status = {};
            // Only whole seconds are stored, so the nanosecond parts are zero.
            status->st_atim = {found->second.first, 0};
            status->st_mtim = {found->second.second, 0};
            return 0;
        };
        calls_.time_of_day = [this](struct timeval* now) {
            if (time_of_day_error_ != 0) {
                errno = time_of_day_error_;
                return -1;
            }
            *now = {now_, 250'000};
            return 0;
        };
        calls_.set_times = [this](const char* path, const struct timeval times[2]) {
            if (path == refused_) {
                errno = EPERM;
                return -1;
            }
            set_.push_back({path, times[0].tv_sec, times[1].tv_sec});
            return 0;
        };
        calls_.local_time = [this](time_t seconds, struct tm* local) {
            // Returning false stands for a time with no local date. In that case cvgtouch prints
            // "<unknown date>" followed by the time of day.
            return local_dates_ && gmtime_r(&seconds, local) != nullptr;
        };
    }

    struct SetCall {
        std::string path;
        time_t access;
        time_t modification;
        bool operator==(const SetCall&) const = default;
        friend void PrintTo(const SetCall& call, std::ostream* out) {
            *out << call.path << " " << call.access << " " << call.modification;
        }
    };

    std::map<std::string, std::pair<time_t, time_t>> files_;
    time_t now_ = 1'000'000'000;
    int time_of_day_error_ = 0;
    std::string refused_;
    bool local_dates_ = true;
    std::vector<SetCall> set_;

    // Adds the program name as the first argument and empties both streams, so each call sees only
    // its own output.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "cvgtouch");
        out_.str("");
        err_.str("");
        return cvgtouch::run(arguments, out_, err_, calls_);
    }
    std::ostringstream out_;
    std::ostringstream err_;

private:
    SystemCalls calls_;
};

TEST(Cvgtouch, NoTimeOfDay) {
    FakeSystem system;
    system.files_["f"] = {5, 5};
    system.time_of_day_error_ = EFAULT;
    // The clock failure ends the run before any file is changed.
    EXPECT_EQ(system.run({"f"}), kNoTimeOfDay);
    EXPECT_EQ(system.err_.str(), "cvgtouch: gettimeofday() failed with return=-1, errno=14\n");
    EXPECT_TRUE(system.set_.empty());
}

TEST(Cvgtouch, TimesThatCannotBeSetEndTheRun) {
    FakeSystem system;
    system.files_ = {{"a", {5, 5}}, {"b", {5, 5}}, {"c", {5, 5}}};
    system.refused_ = "b";
    // Every file gets now_ plus 10. a is set, b is refused, and c is never reached, as set_ shows.
    EXPECT_EQ(system.run({"-d10", "a", "b", "c"}), kCannotSetTimes);
    EXPECT_EQ(system.err_.str(), "cvgtouch: gettimeofday() failed on file b, with return=-1, errno=1\n");
    const std::vector<FakeSystem::SetCall> expected = {{"a", 1'000'000'010, 1'000'000'010}};
    EXPECT_EQ(system.set_, expected);
}

TEST(Cvgtouch, TimeWithoutLocalDateShowsTheTimeOfDay) {
    FakeSystem system;
    system.files_["f"] = {5, 5};
    system.local_dates_ = false;
    // Without dates the time of day is still printed. 1'000'000'000 mod 86400 is 6400 s, which is
    // 01:46:40, and 6400 less 3601 is 2799 s, which is 00:46:39.
    EXPECT_EQ(system.run({"-v", "-d-3601", "f"}), kSuccess);
    EXPECT_EQ(system.out_.str(), "Using time of day\n"
                                 "Access Time:  <unknown date> 01:46:40\n"
                                 "Modification Time:  <unknown date> 01:46:40\n"
                                 "Delta: -3601\n"
                                 "Access Time with Delta:  <unknown date> 00:46:39\n"
                                 "Modification Time with Delta:  <unknown date> 00:46:39\n"
                                 "Checking target file f:\n"
                                 "   Access Time:  <unknown date> 00:46:39\n"
                                 "   Modification Time:  <unknown date> 00:46:39\n"
                                 "Modifying target file: f\n");
}

// now_ is 1'000'000'000. A delta beyond the range of long is clamped, and so is now plus delta:
// LONG_MAX plus now stays LONG_MAX, while a clamped LONG_MIN plus now gives LONG_MIN +
// 1'000'000'000. Digits followed by letters are read as the digits alone, 12.
TEST(Cvgtouch, DeltaOutOfRangeSaturates) {
    struct Case {
        const char* delta;
        time_t expected;
    };
    for (const Case& test_case :
         {Case{"-d99999999999999999999", LONG_MAX}, Case{"-d-99999999999999999999", LONG_MIN + 1'000'000'000},
          Case{"-d9223372036854775807", LONG_MAX}, Case{"-d12abc", 1'000'000'012}}) {
        SCOPED_TRACE(test_case.delta);
        FakeSystem system;
        system.files_["f"] = {5, 5};
        EXPECT_EQ(system.run({test_case.delta, "f"}), kSuccess);
        const std::vector<FakeSystem::SetCall> expected = {{"f", test_case.expected, test_case.expected}};
        EXPECT_EQ(system.set_, expected);
    }
}

} // namespace
} // namespace corvane::cvgtouch

/*
 * Checks that SystemLog stamps every output line with a millisecond date, the process name and the
 * id, splits multi-line messages, and writes verbose messages only after verbosity is raised. The
 * fixture sets TZ to UTC and uses a fixed clock, so the expected text is exact.
 */
#include "test_support.h"
#include "tools/kxdevicesetup/system_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <sstream>

namespace corvane::kxdevicesetup {
namespace {

class SystemLogTest : public ::testing::Test {
protected:
    // tzset rereads TZ, so the UTC setting must be in place before any timestamp is formatted.
    SystemLogTest() {
        timezone_.emplace("TZ", "UTC");
        tzset();
    }
    ~SystemLogTest() override {
        // The guard is destroyed first, so the following tzset reloads the time zone without the
        // UTC setting.
        timezone_.reset();
        tzset();
    }

    std::optional<test::ScopedEnv> timezone_;
    std::ostringstream stream_;
    // 2001-09-09 01:46:40.042 UTC.
    SystemLog log_{
        stream_, "kxdevicesetup", 4242,
        [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'000'000'000'042)); }};
};

TEST_F(SystemLogTest, EveryLineCarriesTheDateAndProcess) {
    log_.message("Unable to load driver Info.plist at /x\n");
    // The leading newline yields a line with nothing after the colon and no trailing space.
    log_.message("\nUpdating Property List: /y\n    isBluetooth=No\n    isBaseDriver=Yes\n");
    // A message without a final newline still ends with one in the output.
    log_.message("no line feed");
    EXPECT_EQ(stream_.str(),
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]: Unable to load driver Info.plist at /x\n"
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]:\n"
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]: Updating Property List: /y\n"
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]:     isBluetooth=No\n"
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]:     isBaseDriver=Yes\n"
              "2001-09-09 01:46:40.042 kxdevicesetup[4242]: no line feed\n");
}

TEST_F(SystemLogTest, VerboseMessagesOnlyWhenVerbose) {
    log_.verbose_message("hidden\n");
    // Before set_verbosity, a verbose message leaves the stream empty.
    EXPECT_EQ(stream_.str(), "");
    log_.set_verbosity(Verbosity::Verbose);
    log_.verbose_message("shown\n");
    EXPECT_EQ(stream_.str(), "2001-09-09 01:46:40.042 kxdevicesetup[4242]: shown\n");
}

} // namespace
} // namespace corvane::kxdevicesetup

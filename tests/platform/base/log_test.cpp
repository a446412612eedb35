#include "platform/base/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::base {
namespace {

// Lines go to standard error until a sink is installed, then only to the sink, and back when it is
// removed.
TEST(Log, LinesGoToTheInstalledSinkOrToStandardError) {
    test::CapturedStderr errors;
    log_line("ae: before");
    std::vector<std::string> received;
    const LogSink previous = set_log_sink([&](std::string_view line) { received.emplace_back(line); });
    EXPECT_FALSE(previous);
    log_line("workspace: into the sink");
    const LogSink mine = set_log_sink({});
    EXPECT_TRUE(mine);
    log_line("ae: after");
    EXPECT_EQ(errors.finish(), "ae: before\nae: after\n");
    EXPECT_EQ(received, std::vector<std::string>{"workspace: into the sink"});
}

} // namespace
} // namespace corvane::base

// A recording `xdg-open` for tests: a shell script, first on PATH for as long as the object lives, that
// counts its calls and hands its arguments to the test through a FIFO. `next_call` blocks until the
// script writes (use it under a watchdog), so a test never sleeps to wait for the detached opener.
#pragma once

#include "test_support.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::workspace::test {

class RecordingOpener {
public:
    // `name` is the program the script stands in for.
    explicit RecordingOpener(const std::string& name = "xdg-open");

    // The folder put first on PATH.
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // The arguments of the next call, in order.
    std::vector<std::string> next_call();
    // How many times the script ran so far.
    [[nodiscard]] int calls() const;

private:
    corvane::test::TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path fifo_;
    std::filesystem::path count_file_;
    std::unique_ptr<corvane::test::ScopedEnv> path_;
};

} // namespace corvane::workspace::test

// The line-oriented console log that the diagnostics write to, as a port with two backends: standard
// error (what the programs use) and a recording one (tests). Only `main` chooses the standard-error one.
//
// A line is written in one piece and exactly as given: the text is never read as a format.
// Neither backend fails or calls back. Not thread-safe beyond what each backend says.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cvg {

class ConsoleLog {
public:
    virtual ~ConsoleLog() = default;
    // One line from the program named `sender`.
    virtual void write_line(std::string_view sender, std::string_view text) = 0;
};

// Writes "<sender>[<pid>]: <text>" and a line feed to file descriptor 2 with one write, so lines of
// several threads or processes never interleave within a line. Safe from any thread.
class StderrConsoleLog final : public ConsoleLog {
public:
    void write_line(std::string_view sender, std::string_view text) override;
};

// Keeps every line's text (without the sender) in order. Safe from any thread.
class RecordingConsoleLog final : public ConsoleLog {
public:
    void write_line(std::string_view sender, std::string_view text) override;
    [[nodiscard]] std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace corvane::cvg

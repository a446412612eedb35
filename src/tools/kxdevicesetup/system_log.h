// The system log channel of kxdevicesetup: its messages go to a stream (standard error in the program),
// every line with the log's date and process prefix:
//
//     2024-05-01 13:45:07.123 kxdevicesetup[4242]: Unable to load driver Info.plist at /x/Info.plist
//
// The date is the local time with milliseconds, the process is the program's name and its process id. An
// empty line of a message is written as the prefix alone (without the trailing blank). A message's final
// line feed ends its last line; a message without one gets one, so that every message ends a line.
//
// The channel also holds the run's verbose setting: verbose messages are written only when it is on.
// Nothing calls back; the clock is read once per message.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace corvane::kxdevicesetup {

enum class Verbosity { Quiet, Verbose };

class SystemLog {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    SystemLog(
        std::ostream& stream, std::string process_name, long process_id,
        WallClock now = [] { return std::chrono::system_clock::now(); });

    void set_verbosity(Verbosity verbosity) { verbosity_ = verbosity; }
    [[nodiscard]] bool verbose() const { return verbosity_ == Verbosity::Verbose; }

    void message(std::string_view text);
    // Written only in verbose mode.
    void verbose_message(std::string_view text);

private:
    [[nodiscard]] std::string prefix() const;

    std::ostream& stream_;
    std::string process_name_;
    long process_id_;
    WallClock now_;
    Verbosity verbosity_ = Verbosity::Quiet;
};

} // namespace corvane::kxdevicesetup

// The one logger of the platform modules: every message they have for a person (a dropped connection, a
// file left unchanged, the backend chosen) goes through `log_line`, to standard error unless the program
// or a test installs another sink. Product code keeps its own messages with the texts the system
// defines; this is for the platform stand-ins.
//
// A sink is called synchronously from the logging call, on the caller's thread; it must not log itself.
// Set the sink before starting other threads.
#pragma once

#include <functional>
#include <string_view>

namespace corvane::base {

// Receives one line without its newline.
using LogSink = std::function<void(std::string_view line)>;

// Installs `sink`; an empty one restores standard error. Returns the sink that was installed before.
LogSink set_log_sink(LogSink sink);

// One line (its newline is added), which the module begins with its own name ("ae: ...").
void log_line(std::string_view line);

} // namespace corvane::base

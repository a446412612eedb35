// The recording sink and the names of events; the libevdev device is in uinput_sink_libevdev.cpp.
#include "inputd/uinput_sink.h"

#include "platform/base/posix_error.h"

#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstring>

namespace corvane::inputd {

// When libevdev has no name for the type or the code, the number is printed instead. The value is
// always printed as a number.
std::string describe_event(const OutputEvent& event) {
    const char* type = libevdev_event_type_get_name(event.type);
    const char* code = libevdev_event_code_get_name(event.type, event.code);
    return (type != nullptr ? std::string(type) : std::to_string(event.type)) + " " +
           (code != nullptr ? std::string(code) : std::to_string(event.code)) + " " +
           std::to_string(event.value);
}

base::Result<std::unique_ptr<RecordingUinputSink>> RecordingUinputSink::to_file(const std::string& path) {
    // The "a" mode appends to an existing file; "e" is the glibc flag that opens the descriptor
    // close-on-exec.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr)
        return base::Error(base::code_for_errno(errno), "cannot open " + path + ": " + std::strerror(errno));
    // The sink is made only after the open succeeded, so a returned sink always has a file.
    auto sink = std::make_unique<RecordingUinputSink>();
    sink->file_ = file;
    return sink;
}

RecordingUinputSink::~RecordingUinputSink() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// Every event is kept in memory whether or not a file is set. The file is flushed at each EV_SYN
// event.
void RecordingUinputSink::write(const OutputEvent& event) {
    events_.push_back(event);
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%s\n", describe_event(event).c_str());
    if (event.type == EV_SYN)
        std::fflush(file_);
}

} // namespace corvane::inputd

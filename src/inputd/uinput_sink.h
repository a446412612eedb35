// Where the uinput performer writes: one input event at a time (type, code, value), a frame ending with
// EV_SYN SYN_REPORT as the kernel expects. The real sink is a uinput virtual device made with libevdev
// (a pointer with five buttons, wheels and relative motion, and a keyboard); the recording sink keeps
// the events for tests and for corvane-inputd's --uinput-record. Single-threaded; no callbacks.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace corvane::inputd {

struct OutputEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
    friend bool operator==(const OutputEvent&, const OutputEvent&) = default;
};

class UinputSink {
public:
    virtual ~UinputSink() = default;
    virtual void write(const OutputEvent& event) = 0;
};

// "EV_KEY BTN_LEFT 1", "EV_SYN SYN_REPORT 0": libevdev's names, or numbers where a code has none.
[[nodiscard]] std::string describe_event(const OutputEvent& event);

// Keeps every event; with a file, also appends each as a line of describe_event (flushed at each
// SYN_REPORT, so a reader never sees half a frame).
class RecordingUinputSink final : public UinputSink {
public:
    RecordingUinputSink() = default;
    // Fails when the file cannot be opened for appending.
    static base::Result<std::unique_ptr<RecordingUinputSink>> to_file(const std::string& path);
    ~RecordingUinputSink() override;
    RecordingUinputSink(const RecordingUinputSink&) = delete;
    RecordingUinputSink& operator=(const RecordingUinputSink&) = delete;

    void write(const OutputEvent& event) override;
    [[nodiscard]] const std::vector<OutputEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    std::vector<OutputEvent> events_;
    std::FILE* file_ = nullptr;
};

// The virtual device on an open /dev/uinput descriptor (which it takes over). Fails with the reason
// libevdev gives.
base::Result<std::unique_ptr<UinputSink>> make_uinput_device(int uinput_fd);

} // namespace corvane::inputd

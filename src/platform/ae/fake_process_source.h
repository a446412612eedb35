// A process source for tests: a scripted process list and front process, with every request to bring a
// process to the front recorded. `fail_with` makes every call fail with the given code until cleared
// with 0.
#pragma once

#include "platform/ae/process_source.h"

#include <vector>

namespace corvane::ae {

class FakeProcessSource final : public ProcessSource {
public:
    // Adds a running process; its serial number is given in launch order (16, 17, ...) unless set.
    ProcessSerialNumber add(ProcessInfo info);
    // The process quits: it leaves the list (and the front, which becomes empty).
    void remove(const ProcessSerialNumber& psn);
    // Puts a process in front without recording a request (what the user did).
    void set_front(const ProcessSerialNumber& psn) { front_ = psn; }
    void fail_with(int32_t code) { failure_ = code; }

    // The serial numbers `set_front_process` was asked for, in order, including refused ones.
    [[nodiscard]] const std::vector<ProcessSerialNumber>& front_requests() const { return front_requests_; }

    base::Result<std::vector<ProcessInfo>> processes() override;
    base::Result<ProcessSerialNumber> front_process() override;
    base::Status set_front_process(const ProcessSerialNumber& psn) override;

private:
    std::vector<ProcessInfo> processes_;
    ProcessSerialNumber front_ = kNoProcess;
    uint32_t next_low_ = 16;
    int32_t failure_ = 0;
    std::vector<ProcessSerialNumber> front_requests_;
};

} // namespace corvane::ae

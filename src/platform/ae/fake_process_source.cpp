/*
 * Keeps a scripted process list and a front process in memory. The three ProcessSource overrides
 * check failure_ before their own checks, so a nonzero code set through fail_with makes them
 * return that error. add, remove and set_front change the state directly, without any failure
 * check.
 */
#include "platform/ae/fake_process_source.h"

#include <algorithm>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

ProcessSerialNumber FakeProcessSource::add(ProcessInfo info) {
    // A process with no serial number gets {0, next_low_}. next_low_ then stays above every low
    // value seen, so adding {0, 30} makes the next automatic number {0, 31}.
    if (info.psn == kNoProcess)
        info.psn = {0, next_low_};
    next_low_ = std::max(next_low_, info.psn.low + 1);
    processes_.push_back(std::move(info));
    return processes_.back().psn;
}

void FakeProcessSource::remove(const ProcessSerialNumber& psn) {
    std::erase_if(processes_, [&](const ProcessInfo& info) { return info.psn == psn; });
    // The front becomes empty only when it was the removed process.
    if (front_ == psn)
        front_ = kNoProcess;
}

Result<std::vector<ProcessInfo>> FakeProcessSource::processes() {
    if (failure_ != 0)
        return Error(failure_, "scripted failure");
    return processes_;
}

Result<ProcessSerialNumber> FakeProcessSource::front_process() {
    if (failure_ != 0)
        return Error(failure_, "scripted failure");
    if (front_ == kNoProcess)
        return Error(kProcNotFound, "no process is in front");
    return front_;
}

Status FakeProcessSource::set_front_process(const ProcessSerialNumber& psn) {
    // The request is recorded before any check, so failed and refused requests also appear in
    // front_requests.
    front_requests_.push_back(psn);
    if (failure_ != 0)
        return Error(failure_, "scripted failure");
    const bool running = std::any_of(processes_.begin(), processes_.end(),
                                     [&](const ProcessInfo& info) { return info.psn == psn; });
    if (!running)
        return Error(kProcNotFound, "no process " + to_string(psn));
    front_ = psn;
    return {};
}

} // namespace corvane::ae

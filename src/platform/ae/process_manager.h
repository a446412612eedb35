// The Process Manager stand-in: walking the running processes, reading their information, finding one by
// signature, and the front process, all through a ProcessSource (see process_source.h).
//
// kCurrentProcess (0:2) stands for the calling process wherever a serial number is taken; it resolves to
// the serial number given at construction (kProcNotFound when the process is not registered).
//
// Errors: kProcNotFound (-600) at the end of a walk, for a process that is not running, and when no
// process has the signature; the source's errors pass through. No callbacks.
#pragma once

#include "platform/ae/process_source.h"
#include "platform/base/result.h"

namespace corvane::ae {

class ProcessManager {
public:
    // `source` must outlive the manager. `current` is this process's serial number, or kNoProcess.
    explicit ProcessManager(ProcessSource& source, ProcessSerialNumber current = kNoProcess)
        : source_(source), current_(current) {}

    // The process after `after` in launch order; kNoProcess starts the walk.
    [[nodiscard]] base::Result<ProcessSerialNumber> get_next_process(const ProcessSerialNumber& after) const;
    [[nodiscard]] base::Result<ProcessInfo> get_process_information(const ProcessSerialNumber& psn) const;
    // The first process in launch order with that signature.
    [[nodiscard]] base::Result<ProcessSerialNumber> find_process_by_signature(FourCharCode signature) const;
    [[nodiscard]] base::Result<ProcessSerialNumber> get_front_process() const;
    base::Status set_front_process(const ProcessSerialNumber& psn) const;
    [[nodiscard]] base::Result<ProcessSerialNumber> get_current_process() const;
    // Whether both name the same process (kCurrentProcess included).
    [[nodiscard]] bool same_process(const ProcessSerialNumber& left, const ProcessSerialNumber& right) const;

private:
    [[nodiscard]] base::Result<ProcessSerialNumber> resolve(const ProcessSerialNumber& psn) const;

    ProcessSource& source_;
    ProcessSerialNumber current_;
};

} // namespace corvane::ae

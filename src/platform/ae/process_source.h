// The port through which the Process Manager stand-in learns which processes run and which one is in
// front, and brings one to the front.
//
// Backends: RegistryProcessSource (registry_process_source.h), for sessions without a desktop; the
// desktop backend belongs to the workspace module; FakeProcessSource (fake_process_source.h) for tests.
// Only a program's main chooses the backend. Backends never call back.
//
// Errors: kProcNotFound (-600) when there is no front process or the named one is not running; the
// backend's own errors (kIoErr, kPermErr) otherwise.
#pragma once

#include "platform/ae/process_info.h"
#include "platform/base/result.h"

#include <vector>

namespace corvane::ae {

class ProcessSource {
public:
    virtual ~ProcessSource() = default;

    // The running processes in launch order.
    virtual base::Result<std::vector<ProcessInfo>> processes() = 0;
    virtual base::Result<ProcessSerialNumber> front_process() = 0;
    virtual base::Status set_front_process(const ProcessSerialNumber& psn) = 0;
};

} // namespace corvane::ae

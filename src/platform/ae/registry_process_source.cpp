/*
 * Answers the ProcessSource queries from a Registry: the process list is the registry's, and the
 * front process is the recorded one while find still finds it, else the last process in launch
 * order that is not background-only.
 */
#include "platform/ae/registry_process_source.h"

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

Result<std::vector<ProcessInfo>> RegistryProcessSource::processes() {
    return registry_.processes();
}

Result<ProcessSerialNumber> RegistryProcessSource::front_process() {
    // find also removes the recorded process's record when it is stale. Otherwise the list is
    // scanned from its end: with 16 an application and 17 background-only, 16 is in front.
    if (auto recorded = registry_.recorded_front(); recorded && registry_.find(*recorded))
        return *recorded;
    auto list = registry_.processes();
    if (!list)
        return list.error();
    for (auto process = list->rbegin(); process != list->rend(); ++process) {
        if (!process->background_only())
            return process->psn;
    }
    return Error(kProcNotFound, "no process is in front");
}

Status RegistryProcessSource::set_front_process(const ProcessSerialNumber& psn) {
    // Checking first records only a process that is registered and alive, and a stale record found
    // here is removed.
    auto found = registry_.find(psn);
    if (!found)
        return found.error();
    return registry_.set_front(psn);
}

} // namespace corvane::ae

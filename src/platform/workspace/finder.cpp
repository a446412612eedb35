#include "platform/workspace/finder.h"

namespace corvane::workspace {

base::Result<ae::ProcessSerialNumber> find_finder(ae::ProcessSource& source) {
    auto processes = source.processes();
    if (!processes)
        return processes.error();
    for (const auto& process : *processes) {
        if (process.type == kFinderType && process.signature == kFinderSignature)
            return process.psn;
    }
    return base::Error(ae::kProcNotFound, "the Finder is not running");
}

} // namespace corvane::workspace

/*
 * Finds the Finder among the processes a ProcessSource lists, and builds the open-documents event
 * that hands it an alias record.
 */
#include "platform/workspace/finder.h"

#include <vector>

namespace corvane::workspace {

base::Result<ae::ProcessSerialNumber> find_finder(ae::ProcessSource& source) {
    auto processes = source.processes();
    if (!processes)
        return processes.error();
    for (const auto& process : *processes) {
        // Both type and signature must match. The first match in the source's order is returned.
        if (process.type == kFinderType && process.signature == kFinderSignature)
            return process.psn;
    }
    return base::Error(ae::kProcNotFound, "the Finder is not running");
}

} // namespace corvane::workspace

namespace corvane::workspace {

ae::AppleEvent build_odoc_event(std::span<const uint8_t> alias_record,
                                const ae::ProcessSerialNumber& finder) {
    ae::AppleEvent event = ae::AppleEvent::make(ae::kCoreEventClass, ae::kAEOpenDocuments, finder);
    std::vector<ae::Descriptor> documents;
    // The alias record is copied into the descriptor, so the caller's span need not outlive the
    // event.
    documents.push_back(
        ae::Descriptor::alias(std::vector<uint8_t>(alias_record.begin(), alias_record.end())));
    (void)event.put_param(ae::kKeyDirectObject, ae::Descriptor::list(std::move(documents)));
    return event;
}

} // namespace corvane::workspace

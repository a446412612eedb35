/*
 * Records what is asked of the system process as lines of text, each an event ID, a space and the
 * sender's pid, appended to "system-requests" in the registry folder, and reads them back in file
 * order. Recording accepts only a fixed set of event IDs in the core event class and refuses the
 * rest with kErrAEEventNotHandled. Reading parses every line strictly and fails as a whole on the
 * first line that does not fit.
 */
#include "platform/ae/system_process.h"

#include "platform/ae/internal/registry_files.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

namespace {

// The event IDs the system process takes; they count only together with the class kCoreEventClass.
constexpr AEEventID kSystemRequests[] = {kAERestart,      kAEShutDown,          kAELogOut,
                                         kAEReallyLogOut, kAEShowRestartDialog, kAEShowShutdownDialog};
// The size cap passed to read_own_file when the requests are read back.
constexpr std::size_t kMaxRequestsFile = 1024 * 1024;

std::filesystem::path requests_file(const Registry& registry) {
    return registry.folder() / "system-requests";
}

} // namespace

Status record_system_request(const Registry& registry, const AppleEvent& event, pid_t sender_pid) {
    const bool known = event.event_class() == kCoreEventClass &&
                       std::find(std::begin(kSystemRequests), std::end(kSystemRequests), event.event_id()) !=
                           std::end(kSystemRequests);
    if (!known)
        return Error(kErrAEEventNotHandled, "the system process does not take '" +
                                                base::fourcc_to_string(event.event_class()) + "'/'" +
                                                base::fourcc_to_string(event.event_id()) + "'");
    // One line per request: the four characters of the event ID, a space, then the pid in decimal,
    // for example the ID followed by " 4321" for pid 4321.
    return internal::append_line(requests_file(registry),
                                 base::fourcc_to_string(event.event_id()) + " " + std::to_string(sender_pid));
}

Result<std::vector<SystemRequest>> read_system_requests(const Registry& registry) {
    auto text = internal::read_own_file(requests_file(registry), kMaxRequestsFile);
    if (!text)
        return text.error();
    std::vector<SystemRequest> requests;
    // A file that does not exist yet means no requests, not an error.
    if (!*text)
        return requests;
    std::istringstream lines(**text);
    std::string line;
    while (std::getline(lines, line)) {
        auto id = base::fourcc_from_string(std::string_view(line).substr(0, 4));
        pid_t pid = 0;
        // The pid's digits start after the ID and the space; clamping to the line's size keeps the
        // pointer inside the line when a line is shorter than that, and such lines are then
        // refused by the size test below.
        const char* digits = line.data() + std::min<std::size_t>(5, line.size());
        const auto [end, error] = std::from_chars(digits, line.data() + line.size(), pid);
        if (!id || line.size() < 6 || line[4] != ' ' || error != std::errc() ||
            end != line.data() + line.size())
            return Error(kErrAECorruptData,
                         requests_file(registry).string() + ": unreadable line \"" + line + "\"");
        requests.push_back({*id, pid});
    }
    return requests;
}

} // namespace corvane::ae

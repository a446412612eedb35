/*
 * Implements the ProcessManager on top of a ProcessSource. Each query asks the source for its
 * whole process list again and searches it in order, so a walk sees whatever is running at the
 * moment of each call. Serial numbers pass through resolve first, which replaces kCurrentProcess
 * with the number given at construction and leaves every other number as it is. The manager keeps
 * no state besides the source reference and that number.
 */
#include "platform/ae/process_manager.h"

#include <algorithm>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

// Only kCurrentProcess is rewritten; any other number, kNoProcess included, comes back unchanged
// and unchecked, so callers still have to look it up in the source's list.
Result<ProcessSerialNumber> ProcessManager::resolve(const ProcessSerialNumber& psn) const {
    if (psn != kCurrentProcess)
        return psn;
    if (current_ == kNoProcess)
        return Error(kProcNotFound, "this process is not registered");
    return current_;
}

// The list is fetched afresh on each call, so a process that quits between two calls ends the walk
// with kProcNotFound "no process …". Example: with the list 16, 17, 18, after 17 gives 18, and
// after 18 gives kProcNotFound "the end of the process list".
Result<ProcessSerialNumber> ProcessManager::get_next_process(const ProcessSerialNumber& after) const {
    auto list = source_.processes();
    if (!list)
        return list.error();
    // Handled before resolve, which would return kNoProcess unchanged and then search the list for
    // it.
    if (after == kNoProcess) {
        if (list->empty())
            return Error(kProcNotFound, "no process is running");
        return list->front().psn;
    }
    auto resolved = resolve(after);
    if (!resolved)
        return resolved.error();
    const auto found = std::find_if(list->begin(), list->end(),
                                    [&](const ProcessInfo& info) { return info.psn == *resolved; });
    if (found == list->end())
        return Error(kProcNotFound, "no process " + to_string(*resolved));
    if (found + 1 == list->end())
        return Error(kProcNotFound, "the end of the process list");
    return (found + 1)->psn;
}

// Resolving first means an unregistered manager fails on kCurrentProcess without querying the
// source at all.
Result<ProcessInfo> ProcessManager::get_process_information(const ProcessSerialNumber& psn) const {
    auto resolved = resolve(psn);
    if (!resolved)
        return resolved.error();
    auto list = source_.processes();
    if (!list)
        return list.error();
    for (auto& info : *list) {
        if (info.psn == *resolved)
            return std::move(info);
    }
    return Error(kProcNotFound, "no process " + to_string(*resolved));
}

Result<ProcessSerialNumber> ProcessManager::find_process_by_signature(FourCharCode signature) const {
    auto list = source_.processes();
    if (!list)
        return list.error();
    for (const auto& info : *list) {
        if (info.signature == signature)
            return info.psn;
    }
    return Error(kProcNotFound, "no process with signature '" + base::fourcc_to_string(signature) + "'");
}

Result<ProcessSerialNumber> ProcessManager::get_front_process() const {
    return source_.front_process();
}

Status ProcessManager::set_front_process(const ProcessSerialNumber& psn) const {
    auto resolved = resolve(psn);
    if (!resolved)
        return resolved.error();
    return source_.set_front_process(*resolved);
}

Result<ProcessSerialNumber> ProcessManager::get_current_process() const {
    return resolve(kCurrentProcess);
}

// False whenever either side fails to resolve, so two kCurrentProcess arguments compare unequal in
// a manager built without a current serial number.
bool ProcessManager::same_process(const ProcessSerialNumber& left, const ProcessSerialNumber& right) const {
    auto resolved_left = resolve(left);
    auto resolved_right = resolve(right);
    return resolved_left && resolved_right && *resolved_left == *resolved_right;
}

} // namespace corvane::ae

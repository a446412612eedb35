/*
 * Keeps the armed faults and the reply shaping. fail_call arms a call fault with a countdown,
 * on_call counts each call against every matching fault and returns the one that reaches zero, and
 * reply_written drops the shaping once a reply block used it. describe renders both kinds as lines
 * for the control tool.
 */
#include "simdrivers/fault_plan.h"

#include <cstdio>

namespace corvane::simdrivers {
namespace {

std::string point_name(FaultPoint point, uint32_t selector) {
    switch (point) {
    case FaultPoint::Selector:
        return "selector " + std::to_string(selector);
    case FaultPoint::Map:
        return "map";
    case FaultPoint::Unmap:
        return "unmap";
    case FaultPoint::Open:
        return "open";
    case FaultPoint::Match:
        return "match";
    case FaultPoint::KeyboardMethod:
        return "keyboard method " + std::to_string(selector);
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::string hex32(uint32_t value) {
    char text[16];
    // 16 bytes hold "0x", up to eight hex digits and the terminator.
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string hex64(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool has_selector(FaultPoint point) {
    return point == FaultPoint::Selector || point == FaultPoint::KeyboardMethod;
}

bool in_scope(const FaultScope& scope, const FaultScope& site) {
    // An unset field of the fault's scope matches any site; a set one must equal the site's, so a
    // site that gives no service never matches a fault narrowed to one.
    return (!scope.service || scope.service == site.service) &&
           (!scope.setting || scope.setting == site.setting);
}

std::string scope_text(const FaultScope& scope) {
    std::string text;
    if (scope.service)
        text += " on service " + hex64(*scope.service);
    if (scope.setting)
        text += " for setting " + hex32(*scope.setting);
    return text;
}

} // namespace

void FaultPlan::fail_call(FaultPoint point, uint32_t selector, uint32_t call, iokit::IOReturn code,
                          uint64_t output, FaultScope scope) {
    CallFault fault;
    fault.point = point;
    // Points without a selector store 0, so matching and describe never depend on a stray
    // selector.
    fault.selector = has_selector(point) ? selector : 0;
    fault.scope = scope;
    // 0 is taken as 1, the next call.
    fault.remaining = call == 0 ? 1 : call;
    fault.result = FiredFault{code, output};
    call_faults_.push_back(fault);
}

std::optional<FiredFault> FaultPlan::on_call(FaultPoint point, uint32_t selector, const FaultScope& site) {
    std::optional<FiredFault> fired;
    for (auto fault = call_faults_.begin(); fault != call_faults_.end();) {
        if (fault->point != point || (has_selector(point) && fault->selector != selector) ||
            !in_scope(fault->scope, site)) {
            ++fault;
            continue;
        }
        // Every matching fault counts down on each call, not just the one that fires. Example: a
        // Map fault armed with call 2 goes to 1 on the next map and fires on the one after.
        if (--fault->remaining == 0) {
            // Two faults armed for the same call: the first one armed wins, both are used up.
            if (!fired)
                fired = fault->result;
            fault = call_faults_.erase(fault);
        } else {
            ++fault;
        }
    }
    // fired_ counts calls that failed: one, even if two faults were used up on that call.
    if (fired)
        ++fired_;
    return fired;
}

void FaultPlan::reply_written() {
    reply_length_.reset();
    corruption_.reset();
}

void FaultPlan::clear() {
    call_faults_.clear();
    // fired_ is kept across clear.
    reply_written();
}

std::vector<std::string> FaultPlan::describe() const {
    std::vector<std::string> lines;
    for (const CallFault& fault : call_faults_) {
        lines.push_back("fault: " + point_name(fault.point, fault.selector) + scope_text(fault.scope) +
                        " fails on call " + std::to_string(fault.remaining) + " from now with " +
                        hex32(static_cast<uint32_t>(fault.result.code)) + ", output " +
                        std::to_string(static_cast<int64_t>(fault.result.output)));
    }
    if (reply_length_)
        lines.push_back("fault: the next reply block is " + std::to_string(*reply_length_) + " bytes long");
    if (corruption_)
        lines.push_back(std::string("fault: the next reply block gets a wrong ") +
                        (*corruption_ == ReplyCorruption::Checksum ? "checksum" : "length word"));
    if (lines.empty())
        lines.push_back("faults: none");
    return lines;
}

} // namespace corvane::simdrivers

// Faults a test arms in the simulated drivers, through corvane-simctl: a call that fails on its Mth
// occurrence from now (a mouse driver selector, a memory map or unmap, opening a service, matching
// services, a keyboard driver method, optionally only on one service or for one setting selector), and
// the shape of the next reply block the mouse driver writes (a forced length, a corrupted checksum or
// length word).
//
// A call fault counts only the calls of its own point (and selector) made after it was armed, fires once
// and is gone. Reply shaping lasts until a reply block is actually written: a transfer that only reports
// that the reply area is too small leaves it armed, so the repeated request gets it. Pure state, no I/O.
#pragma once

#include "platform/iokit/io_return.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::simdrivers {

enum class FaultPoint { Selector, Map, Unmap, Open, Match, KeyboardMethod };
enum class ReplyCorruption { Checksum, Length };

// Narrows a fault to the calls on one service, or to the calls about one setting selector. A call that
// does not say (no service, no setting) matches only a fault without that narrowing.
struct FaultScope {
    std::optional<uint64_t> service;
    std::optional<uint32_t> setting;
};

struct FiredFault {
    iokit::IOReturn code = iokit::kIOReturnError;
    uint64_t output = 0;
};

class FaultPlan {
public:
    // Arms a fault on the `call`th call (1 = the next) of `point` (for Selector and KeyboardMethod, of
    // `selector`) within `scope`.
    void fail_call(FaultPoint point, uint32_t selector, uint32_t call, iokit::IOReturn code, uint64_t output,
                   FaultScope scope = {});
    // Counts one call of `point`, made at `site`; the fault that fires on it, if any.
    std::optional<FiredFault> on_call(FaultPoint point, uint32_t selector = 0, const FaultScope& site = {});

    void force_reply_length(uint32_t bytes) { reply_length_ = bytes; }
    [[nodiscard]] std::optional<uint32_t> forced_reply_length() const { return reply_length_; }
    void corrupt_next_reply(ReplyCorruption corruption) { corruption_ = corruption; }
    [[nodiscard]] std::optional<ReplyCorruption> corruption() const { return corruption_; }
    // A reply block was written: the shaping is used up.
    void reply_written();

    void clear();
    [[nodiscard]] uint64_t fired() const { return fired_; }
    // One line per armed fault, or "faults: none".
    [[nodiscard]] std::vector<std::string> describe() const;

private:
    struct CallFault {
        FaultPoint point = FaultPoint::Selector;
        uint32_t selector = 0;
        uint32_t remaining = 1;
        FiredFault result;
        FaultScope scope;
    };

    std::vector<CallFault> call_faults_;
    std::optional<uint32_t> reply_length_;
    std::optional<ReplyCorruption> corruption_;
    uint64_t fired_ = 0;
};

} // namespace corvane::simdrivers

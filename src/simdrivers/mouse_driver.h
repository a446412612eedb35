// The simulated mouse driver, as a pure model: no sockets, no files. `MouseDriver` is the service (state
// shared by every connection: the counters, and the driver state of mouse/mouse_state.h that carries the
// requests out); `MouseConnection` is one user client with its shared areas and its session in that state
// (opened with the connection, closed when it goes, so whatever a client leaves half done ends with it).
//
// User-client methods, all scalar-in and scalar-out, each checked for exactly its counts and no
// structures (kIOReturnBadArgument otherwise):
//   0  new area: in the size (1 to 16 MiB, rounded up to whole 4096-byte pages), out the area id
//   1  release area: in the id, out 0
//   2  flattened call: in the request-area id and the reply-area id, out 0
//   4  transfer call: in the request-area id and the reply-area id, out the reply block's length
// Any other selector is kIOReturnUnsupported. Area ids count from 1 on each connection and are never
// reused on it; an id of another connection means nothing here. A connection holds at most 8 areas
// (kIOReturnNoResources beyond).
//
// The transfer call reads the request block's length word once, refuses a block shorter than a request
// header or longer than the request area, copies the block out of shared memory and validates the copy
// (checksum included) before it reads the request; a refused block fails the call with
// kIOReturnBadArgument and output 0 and nothing is written. A request it carries out yields a result
// block; when that does not fit the reply area, nothing is written and the call returns the length
// needed, so the caller can grow the area and repeat (a reply that carries a background event leaves the
// event queued until a reply is actually written). Requests whose code the driver does not know get
// the result kResultUnknownRequest and no payload.
//
// The flattened call reads a flattened value (a 4-byte total length, the 4-byte request code, the
// payload) the same careful way and writes a flattened reply: the length, the 2-byte result, the
// payload; kIOReturnNoSpace when the reply area is too small.
//
// Faults (fault_plan.h) can fail any call and shape the next transfer reply. Counters record every call.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/seqpacket.h"
#include "simdrivers/area_memory.h"
#include "simdrivers/fault_plan.h"
#include "simdrivers/mouse/mouse_state.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers {

inline constexpr std::string_view kMouseDriverClass = "com_corvane_trackdeck_iokit_CorvaneMouseDriver";
inline constexpr uint32_t kMouseUserClientType = 0;
inline constexpr uint32_t kAreaPageSize = 4096;
inline constexpr uint32_t kMaxAreaSize = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxAreasPerConnection = 8;
// The smallest reply block: length, result code, checksum.
inline constexpr uint32_t kMinimumReplyBlock = 8;
inline constexpr int16_t kResultUnknownRequest = mouse::kResultUnknownRequest;

enum MouseSelector : uint32_t {
    kSelectorNewArea = 0,
    kSelectorReleaseArea = 1,
    kSelectorFlattenedCall = 2,
    kSelectorTransferCall = 4,
};

struct MouseCounters {
    std::array<uint64_t, 5> selector_calls = {}; // selectors 0 to 4
    uint64_t other_selector_calls = 0;
    uint64_t maps = 0;
    uint64_t unmaps = 0;
    uint64_t requests = 0;       // request blocks carried out
    uint64_t refused_blocks = 0; // request blocks (or flattened values) that failed validation
    uint64_t unknown_requests = 0;
    uint64_t replies_too_large = 0; // replies that did not fit the reply area
};

// One method call, as the model sees it.
struct SelectorCall {
    uint32_t selector = 0;
    std::span<const uint64_t> scalars;
    std::size_t structure_bytes = 0;
    uint32_t scalar_output_count = 0;
    uint32_t structure_output_capacity = 0;
};

class MouseDriver {
public:
    explicit MouseDriver(FaultPlan& faults, mouse::MouseOptions options = {})
        : faults_(faults), state_(options) {}

    using Reply = mouse::Reply;
    // Carries out one validated request for `caller`.
    Reply carry_out(const mouse::Caller& caller, uint32_t request_code, std::span<const uint8_t> payload);

    [[nodiscard]] mouse::MouseState& state() { return state_; }
    [[nodiscard]] const mouse::MouseState& state() const { return state_; }
    [[nodiscard]] FaultPlan& faults() { return faults_; }
    [[nodiscard]] MouseCounters& counters() { return counters_; }
    [[nodiscard]] const MouseCounters& counters() const { return counters_; }
    void describe(std::vector<std::string>& lines) const;

private:
    FaultPlan& faults_;
    MouseCounters counters_;
    mouse::MouseState state_;
};

class MouseConnection {
public:
    // The driver and the allocator must outlive the connection. `peer` is who opened it.
    MouseConnection(MouseDriver& driver, AreaAllocator& allocator, const iokit::PeerCredentials& peer);
    ~MouseConnection();
    MouseConnection(const MouseConnection&) = delete;
    MouseConnection& operator=(const MouseConnection&) = delete;

    iokit::MethodResult external_method(const SelectorCall& call);
    // The area a client maps as memory type `id`.
    base::Result<AreaMemory*> map(uint32_t id);
    iokit::IOReturn unmap(uint32_t id);

    [[nodiscard]] std::size_t area_count() const { return areas_.size(); }
    void describe(std::vector<std::string>& lines) const;

private:
    struct Area {
        std::unique_ptr<AreaMemory> memory;
        uint32_t mapped = 0;
    };

    iokit::MethodResult new_area(uint64_t requested_size);
    iokit::MethodResult release_area(uint64_t id);
    iokit::MethodResult transfer(uint64_t request_id, uint64_t reply_id);
    iokit::MethodResult flattened(uint64_t request_id, uint64_t reply_id);
    // The two areas of a call, or null when either id is unknown or both are the same area.
    std::pair<Area*, Area*> call_areas(uint64_t request_id, uint64_t reply_id);
    Area* find(uint64_t id);

    MouseDriver& driver_;
    AreaAllocator& allocator_;
    iokit::PeerCredentials peer_;
    uint64_t session_ = 0;
    uint32_t next_area_id_ = 1;
    std::map<uint32_t, Area> areas_;
};

} // namespace corvane::simdrivers

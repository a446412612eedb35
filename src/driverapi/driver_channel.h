// The mouse driver channel: one user-client connection to the mouse driver service and two shared-memory
// areas, a request area the caller writes request blocks into and a reply area the driver writes result
// blocks into, plus the two call forms (transfer blocks and flattened data).
//
// The channel is an object, so several (an agent's and a pane's) can live in one process; each opens its
// own connection and areas through the driver-services backend it was given. The member functions keep
// the system's names; the later request functions are written against them.
//
// Areas start at 65536 bytes and grow in 65536-byte steps, never shrink, and keep their size until
// disconnection; a pointer into an area is invalid after any resize. Messages go to standard error with
// the texts the system defines. Results: ConnectToDriver 1 or 0; resizes 1 or 0; CallDriverTransfer 0,
// -100 (not connected), -10 (reply too large, resizing not allowed), -102 (enlarging the reply area
// failed), -50 (the call failed and the driver gave no negative code) or the driver's negative code.
//
// Everything the driver writes is checked against the area before it is used. A connection the host has
// closed (its service went away) is dropped after the failed call, so the next request reconnects.
// Single-threaded; nothing calls back.
#pragma once

#include "driverapi/flattened_data.h"
#include "platform/iokit/driver_services.h"

#include <cstdint>
#include <memory>

namespace corvane::driverapi {

inline constexpr char kDriverClassName[] = "com_corvane_trackdeck_iokit_CorvaneMouseDriver";
inline constexpr uint32_t kDriverUserClientType = 0;
inline constexpr uint32_t kInitialAreaSize = 65536;
inline constexpr uint32_t kAreaGrowthStep = 65536;

// The driver's user-client methods. Selector 3 is not used.
enum DriverSelector : uint32_t {
    kTDNewSharedMemory = 0,
    kMyReleaseSharedMemory = 1,
    kTDFlattenedCall = 2,
    kTDTransferCall = 4,
};

enum ChannelResult : int {
    kChannelNotConnected = -100,
    kChannelRequestAreaGrowFailed = -101,
    kChannelReplyAreaGrowFailed = -102,
    kChannelReplyInvalid = -103,
    kChannelReplyTooLarge = -10,
    kChannelCallFailed = -50,
};

enum class ReplyResize { NotAllowed = 0, Allowed = 1 };

// One mapped area. `address` and `size` are those of the mapping, which the record owns.
struct td_driver_shared_memory {
    uint8_t* address = nullptr;
    uint32_t size = 0;
    uint32_t id = 0;
    iokit::MappedMemory mapping;
};

// What a failed transfer call returns for the driver's output: its low 16 bits, sign-extended, when
// that is negative; otherwise -50, so that a failure never reads as success.
int transfer_failure_code(int32_t output);

class DriverChannel {
public:
    // `services` must outlive the channel.
    explicit DriverChannel(iokit::DriverServices& services);
    // Disconnects.
    ~DriverChannel();
    DriverChannel(const DriverChannel&) = delete;
    DriverChannel& operator=(const DriverChannel&) = delete;

    int ConnectToDriver();
    void DisconnectFromDriver();

    std::unique_ptr<td_driver_shared_memory> newSharedMemory(uint32_t size);
    void releaseSharedMemory(std::unique_ptr<td_driver_shared_memory> area);
    int resizeSharedMemory(std::unique_ptr<td_driver_shared_memory>* area, uint32_t needed);
    int ResizeInputSharedMemory(uint32_t needed);
    int ResizeOutputSharedMemory(uint32_t needed);

    // Sends the request block at the start of the request area. On return 0 the reply block is in the
    // reply area and `reply_length` holds the length the driver reported.
    int CallDriverTransfer(ReplyResize allow_resize, uint32_t* reply_length);
    // The flattened call: `data` is replaced by the driver's flattened reply. Returns 0, -100 when not
    // connected, -50 when `data` is larger than the request area, the platform's code when the call
    // failed, or -103 when the reply's length does not fit the reply area (`data` is then unchanged).
    int CallToDriver(TDFlattenedData& data);

    [[nodiscard]] bool driver_connected() const { return driver_connected_; }
    [[nodiscard]] iokit::UserClient* ctd_connect() const { return ctd_connect_.get(); }
    [[nodiscard]] td_driver_shared_memory* in_shmem() const { return in_shmem_.get(); }
    [[nodiscard]] td_driver_shared_memory* out_shmem() const { return out_shmem_.get(); }

    // Forgets a connection the host already closed (its service went away), without asking the driver
    // for anything.
    void abandon_connection();

private:
    iokit::DriverServices& services_;
    bool driver_connected_ = false;
    std::unique_ptr<iokit::UserClient> ctd_connect_;
    std::unique_ptr<td_driver_shared_memory> in_shmem_;
    std::unique_ptr<td_driver_shared_memory> out_shmem_;
};

} // namespace corvane::driverapi

/*
 * Keeps one connection to the mouse driver's user client and two driver-created shared areas, and
 * carries requests over them. Each request first runs ConnectToDriver, which returns at once when
 * already connected; otherwise it opens the first matching service and creates the request and
 * reply areas. An area is made by asking the driver for an id and then mapping that id.
 * DisconnectFromDriver unmaps and releases the areas through the driver before dropping the
 * connection, while abandon_connection drops everything without driver calls once the host reports
 * the connection closed.
 */
#include "driverapi/driver_channel.h"

#include "platform/iokit/io_return.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace corvane::driverapi {

using iokit::IOReturn;

namespace {

// These two codes mean the host no longer holds the connection. Without dropping state here,
// ConnectToDriver would keep returning 1 for a dead connection and no later request could
// reconnect.
bool connection_gone(IOReturn code) {
    return code == iokit::kIOReturnNotOpen || code == iokit::kIOReturnNotAttached;
}

} // namespace

int transfer_failure_code(int32_t output) {
    // For example, output -5 (0xFFFFFFFB) has low half 0xFFFB, which sign-extends to -5 and is
    // returned. Output 0x80000005 is negative, but its low half is 5, so the result is -50; any
    // non-negative output also gives -50.
    const auto low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(output) & 0xFFFFu));
    return output < 0 && low < 0 ? int{low} : int{kChannelCallFailed};
}

DriverChannel::DriverChannel(iokit::DriverServices& services) : services_(services) {}

DriverChannel::~DriverChannel() {
    DisconnectFromDriver();
}

int DriverChannel::ConnectToDriver() {
    if (driver_connected_)
        return 1;
    auto master_port = services_.master_port();
    if (!master_port.ok()) {
        std::fputs("Unable to get Master Port\n", stderr);
        return 0;
    }
    auto services = (*master_port)->matching_services(kDriverClassName);
    if (!services.ok()) {
        std::fprintf(stderr, "Service '%s' not found\n", kDriverClassName);
        return 0;
    }
    // An empty match is a service that cannot be opened, as with the platform's empty iterator.
    std::unique_ptr<iokit::UserClient> connection;
    if (!services->empty()) {
        auto opened = (*master_port)->open_service(services->front(), kDriverUserClientType);
        if (opened.ok())
            connection = std::move(*opened);
    }
    if (!connection) {
        std::fprintf(stderr, "Unable to open service '%s'\n", kDriverClassName);
        return 0;
    }
    // The connection is stored before the areas are made because newSharedMemory returns null
    // while ctd_connect_ is empty.
    ctd_connect_ = std::move(connection);
    driver_connected_ = true;
    in_shmem_ = newSharedMemory(kInitialAreaSize);
    out_shmem_ = newSharedMemory(kInitialAreaSize);
    if (in_shmem_ && out_shmem_)
        return 1;
    std::fputs("Unable to allocate shared driver memory areas\n", stderr);
    // driver_connected_ is already true, so this releases whichever area was created and leaves
    // the channel unconnected.
    DisconnectFromDriver();
    return 0;
}

// Areas are released before the connection is reset, since releaseSharedMemory does nothing once
// ctd_connect_ is empty.
void DriverChannel::DisconnectFromDriver() {
    if (!driver_connected_)
        return;
    if (ctd_connect_) {
        releaseSharedMemory(std::move(in_shmem_));
        in_shmem_.reset();
        releaseSharedMemory(std::move(out_shmem_));
        out_shmem_.reset();
        ctd_connect_.reset();
    }
    driver_connected_ = false;
}

// No driver call is made; the mappings go away with their records.
void DriverChannel::abandon_connection() {
    in_shmem_.reset();
    out_shmem_.reset();
    ctd_connect_.reset();
    driver_connected_ = false;
}

// The record's size starts as the request but ends as the mapped size, which can differ. Every
// failure logs and returns null, so the caller keeps no half-made area.
std::unique_ptr<td_driver_shared_memory> DriverChannel::newSharedMemory(uint32_t size) {
    std::unique_ptr<td_driver_shared_memory> area(new (std::nothrow) td_driver_shared_memory);
    if (!area) {
        std::fputs("Unable to allocate shared memory structure\n", stderr);
        return nullptr;
    }
    area->size = size;
    if (!ctd_connect_) {
        std::fprintf(stderr, "kTDNewSharedMemory failed with result = %d\n", iokit::kIOReturnNotOpen);
        return nullptr;
    }
    const uint64_t inputs[] = {size};
    iokit::MethodResult created = ctd_connect_->call_scalar_method(kTDNewSharedMemory, inputs, 1);
    if (!created.ok()) {
        std::fprintf(stderr, "kTDNewSharedMemory failed with result = %d\n", created.code);
        return nullptr;
    }
    area->id = static_cast<uint32_t>(created.scalar(0));
    auto mapped = ctd_connect_->map_memory(area->id);
    if (!mapped.ok()) {
        std::fprintf(stderr, "IOConnectMapMemory() failed with result = %d\n", mapped.code());
        return nullptr;
    }
    // The record holds a 32-bit size, so a larger mapping is refused rather than cut down.
    if (mapped->address() == nullptr || mapped->size() > std::numeric_limits<uint32_t>::max()) {
        std::fputs("IOConnectMapMemory() failed to initialize memory\n", stderr);
        return nullptr;
    }
    area->address = mapped->address();
    area->size = static_cast<uint32_t>(mapped->size());
    area->mapping = std::move(*mapped);
    return area;
}

// The driver is asked to release the id even when unmapping failed.
void DriverChannel::releaseSharedMemory(std::unique_ptr<td_driver_shared_memory> area) {
    if (!area || !ctd_connect_)
        return;
    if (area->mapping.mapped()) {
        const IOReturn unmapped = ctd_connect_->unmap_memory(area->id, area->mapping);
        if (unmapped != iokit::kIOReturnSuccess)
            std::fprintf(stderr, "TD - IOConnectUnmapMemory() failed with result = %x\n",
                         static_cast<unsigned>(unmapped));
    }
    const uint64_t inputs[] = {area->id};
    iokit::MethodResult released = ctd_connect_->call_scalar_method(kMyReleaseSharedMemory, inputs, 1);
    if (!released.ok())
        std::fprintf(stderr, "TD - kMyReleaseSharedMemory failed with result = %d\n", released.code);
    else
        area->id = static_cast<uint32_t>(released.scalar(0));
}

// Example: a 65536-byte area with needed 150000 grows 65536, 131072, 196608 and stops. A null area
// starts from 65536. The new area is made before the old one is released, so on failure the old
// area stays in place; its contents are not copied.
int DriverChannel::resizeSharedMemory(std::unique_ptr<td_driver_shared_memory>* area, uint32_t needed) {
    if (area == nullptr)
        return 0;
    // Held in 64 bits so the loop cannot wrap. Needed 0xFFFFFFFF reaches 0x100000000, which the
    // next check rejects.
    uint64_t size = *area ? (*area)->size : kInitialAreaSize;
    while (size < needed)
        size += kAreaGrowthStep;
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    auto fresh = newSharedMemory(static_cast<uint32_t>(size));
    if (!fresh)
        return 0;
    releaseSharedMemory(std::move(*area));
    *area = std::move(fresh);
    return 1;
}

int DriverChannel::ResizeInputSharedMemory(uint32_t needed) {
    return resizeSharedMemory(&in_shmem_, needed);
}

int DriverChannel::ResizeOutputSharedMemory(uint32_t needed) {
    return resizeSharedMemory(&out_shmem_, needed);
}

// On success the driver's output is the reply length. If the reply does not fit and resizing is
// allowed, the reply area is grown to that length and the whole call is sent again.
int DriverChannel::CallDriverTransfer(ReplyResize allow_resize, uint32_t* reply_length) {
    if (!ConnectToDriver())
        return kChannelNotConnected;
    for (;;) {
        const uint64_t inputs[] = {in_shmem_->id, out_shmem_->id};
        iokit::MethodResult called = ctd_connect_->call_scalar_method(kTDTransferCall, inputs, 1);
        // Read before the success check because the failure path logs and maps it.
        const auto output = static_cast<int32_t>(static_cast<uint32_t>(called.scalar(0)));
        if (!called.ok()) {
            std::fprintf(stderr, "TrackDeck - Driver comm failed with error 0x%x and output=%d\n",
                         static_cast<unsigned>(called.code), output);
            if (connection_gone(called.code))
                abandon_connection();
            return transfer_failure_code(output);
        }
        const auto length = static_cast<uint32_t>(output);
        if (reply_length != nullptr)
            *reply_length = length;
        // reply_length is set before this test, so it is filled in even on the -10 and -102
        // returns.
        if (length <= out_shmem_->size)
            return 0;
        if (allow_resize == ReplyResize::NotAllowed)
            return kChannelReplyTooLarge;
        if (!resizeSharedMemory(&out_shmem_, length))
            return kChannelReplyAreaGrowFailed;
    }
}

int DriverChannel::CallToDriver(TDFlattenedData& data) {
    if (!ConnectToDriver() || !ctd_connect_ || !in_shmem_ || !out_shmem_)
        return kChannelNotConnected;
    // The request area is not grown here; a request larger than it returns -50.
    if (data.getSize() > in_shmem_->size) {
        std::fputs("Driver communication larger than 64K\n", stderr);
        return kChannelCallFailed;
    }
    std::memcpy(in_shmem_->address, data.getData(), data.getSize());
    const uint64_t inputs[] = {in_shmem_->id, out_shmem_->id};
    iokit::MethodResult called = ctd_connect_->call_scalar_method(kTDFlattenedCall, inputs, 1);
    if (!called.ok()) {
        std::fprintf(stderr, "TDBackGroundApp: Driver comm failed with error 0x%x\n",
                     static_cast<unsigned>(called.code));
        const int code = called.code;
        if (connection_gone(called.code))
            abandon_connection();
        // This is the platform's code, not a channel result.
        return code;
    }
    // The driver's length word is read once and the reply copied before anything trusts it.
    uint32_t length;
    std::memcpy(&length, out_shmem_->address, sizeof length);
    // A length shorter than its own field, or beyond the reply area, would make the copy below
    // read outside the mapping.
    if (length < TDFlattenedData::kLengthBytes || length > out_shmem_->size)
        return kChannelReplyInvalid;
    const std::vector<uint8_t> reply(out_shmem_->address, out_shmem_->address + length);
    // setData checks the length again against the copied bytes, and leaves `data` unchanged when
    // it fails.
    return data.setData(reply).ok() ? 0 : kChannelReplyInvalid;
}

} // namespace corvane::driverapi

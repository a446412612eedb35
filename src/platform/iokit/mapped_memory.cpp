/*
 * Owns one mmap'd region: moves hand the address and size over and leave the source empty, and
 * reset or destruction unmaps it, so each region is unmapped once.
 */
#include "platform/iokit/mapped_memory.h"

#include "platform/iokit/io_return.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <utility>

namespace corvane::iokit {

using base::Error;
using base::Result;

MappedMemory::~MappedMemory() {
    reset();
}

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    // Without the self check, moving an object into itself would unmap the region and then keep
    // its dangling address.
    if (this != &other) {
        reset();
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedMemory::reset() {
    if (address_ != nullptr)
        munmap(address_, size_);
    address_ = nullptr;
    size_ = 0;
}

Result<MappedMemory> MappedMemory::map_shared(int fd, std::size_t size) {
    if (size == 0)
        return Error(kIOReturnBadArgument, "a shared area cannot be empty");
    const int seals = fcntl(fd, F_GET_SEALS);
    // F_GET_SEALS fails for an fd that cannot carry seals, and such an fd is refused just like an
    // unsealed one.
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0)
        return Error(kIOReturnBadArgument, "the shared area is not sealed against shrinking");
    struct stat info {};
    // st_size must cover the request: a 4096-byte memfd asked for 8192 bytes is refused.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) < size)
        return Error(kIOReturnBadArgument,
                     "the shared area is smaller than its stated " + std::to_string(size) + " bytes");
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return Error(kIOReturnNoMemory, "the shared area cannot be mapped");
    return MappedMemory(static_cast<uint8_t*>(address), size);
}

} // namespace corvane::iokit

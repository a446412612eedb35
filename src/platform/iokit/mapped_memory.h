// A shared-memory area mapped into this process: the stand-in for memory mapped from a user-client
// connection. The mapping is released on destruction.
//
// `map_shared` maps a sealed memfd read-write. It refuses an fd whose size could still shrink (a peer
// that shrank it would make every later access to the mapping fault) or that is smaller than claimed.
// Errors: kIOReturnBadArgument for such an fd or a zero size, kIOReturnNoMemory when mmap fails.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::iokit {

class MappedMemory {
public:
    MappedMemory() = default;
    ~MappedMemory();
    MappedMemory(MappedMemory&& other) noexcept;
    MappedMemory& operator=(MappedMemory&& other) noexcept;
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;

    // Maps `size` bytes of `fd` (which the caller keeps and may close afterwards).
    static base::Result<MappedMemory> map_shared(int fd, std::size_t size);

    [[nodiscard]] uint8_t* address() const { return address_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::span<uint8_t> bytes() const { return {address_, size_}; }
    [[nodiscard]] bool mapped() const { return address_ != nullptr; }
    void reset();

private:
    MappedMemory(uint8_t* address, std::size_t size) : address_(address), size_(size) {}

    uint8_t* address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace corvane::iokit

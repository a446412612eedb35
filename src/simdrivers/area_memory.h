// The memory of a driver's shared area as the pure driver models see it: bytes, however they are backed.
// The daemon backs areas with sealed memfds (hosted_mouse_driver.h); model tests back them with the heap.
//
// Errors from `allocate`: kIOReturnNoMemory.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::simdrivers {

class AreaMemory {
public:
    virtual ~AreaMemory() = default;
    [[nodiscard]] virtual std::span<uint8_t> bytes() = 0;
};

class AreaAllocator {
public:
    virtual ~AreaAllocator() = default;
    virtual base::Result<std::unique_ptr<AreaMemory>> allocate(uint32_t size) = 0;
};

// Zero-filled heap areas, for tests of the models.
class HeapAreaAllocator final : public AreaAllocator {
public:
    base::Result<std::unique_ptr<AreaMemory>> allocate(uint32_t size) override;
};

} // namespace corvane::simdrivers

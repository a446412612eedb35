/*
 * Backs areas with the heap for model tests: each allocation owns a zero-filled vector of the
 * requested size, and bytes() spans all of it.
 */
#include "simdrivers/area_memory.h"

namespace corvane::simdrivers {
namespace {

class HeapArea final : public AreaMemory {
public:
    explicit HeapArea(uint32_t size) : bytes_(size, 0) {}
    [[nodiscard]] std::span<uint8_t> bytes() override { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

base::Result<std::unique_ptr<AreaMemory>> HeapAreaAllocator::allocate(uint32_t size) {
    return std::unique_ptr<AreaMemory>(new HeapArea(size));
}

} // namespace corvane::simdrivers

#include "agent_services/utility/memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace corvane::agent_services {

// The header sits in front of the data and is padded so that the data is aligned like any allocation.
struct alignas(std::max_align_t) GlobalBlock {
    uint16_t lock_count = 0;
    std::size_t size = 0;
};

namespace {

std::byte* data_of(Global global) {
    return reinterpret_cast<std::byte*>(global) + sizeof(GlobalBlock);
}

} // namespace

void* get_buffer(std::size_t size, uint32_t flags) {
    // A zero-byte request still gets a distinct block, so that "none" always means failure.
    const std::size_t bytes = size == 0 ? 1 : size;
    return (flags & kZeroFill) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

void free_buffer(void* block) {
    std::free(block);
}

Global get_global(std::size_t size, uint32_t flags) {
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(GlobalBlock))
        return nullptr;
    void* raw = ::operator new(sizeof(GlobalBlock) + size, std::nothrow);
    if (raw == nullptr)
        return nullptr;
    auto* global = new (raw) GlobalBlock{0, size};
    if ((flags & kZeroFill) != 0 && size != 0)
        std::memset(data_of(global), 0, size);
    return global;
}

void* lock_global(Global global) {
    if (global == nullptr || global->lock_count == std::numeric_limits<uint16_t>::max())
        return nullptr;
    ++global->lock_count;
    return data_of(global);
}

void unlock_global(Global global) {
    if (global != nullptr && global->lock_count > 0)
        --global->lock_count;
}

void free_global(Global global) {
    if (global == nullptr)
        return;
    global->~GlobalBlock();
    ::operator delete(global);
}

uint16_t global_lock_count(Global global) {
    return global == nullptr ? 0 : global->lock_count;
}

std::size_t global_size(Global global) {
    return global == nullptr ? 0 : global->size;
}

} // namespace corvane::agent_services

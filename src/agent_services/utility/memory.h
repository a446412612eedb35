// Memory blocks for the agent's other parts: plain buffers, and globals (blocks that count nested locks
// in front of their data).
//
// Every allocation reports failure by returning nothing (nullptr). Whoever gets a buffer or a global owns
// it and releases it with `free_buffer` or `free_global`; both accept nullptr. Blocks never move, so
// locking only counts, and a pointer from `lock_global` stays valid until the global is freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::agent_services {

// Allocation flag: the new block is filled with zeros.
inline constexpr uint32_t kZeroFill = 0x02;

void* get_buffer(std::size_t size, uint32_t flags);
void free_buffer(void* block);

// A global: a 2-byte lock count, then the data (aligned for any type). Opaque to callers.
struct GlobalBlock;
using Global = GlobalBlock*;

// The lock count starts at 0.
Global get_global(std::size_t size, uint32_t flags);
// The data; counts one more lock. Nothing once the count is at its 16-bit limit.
void* lock_global(Global global);
// Counts one lock less; no effect on an unlocked global.
void unlock_global(Global global);
void free_global(Global global);

uint16_t global_lock_count(Global global);
std::size_t global_size(Global global);

} // namespace corvane::agent_services

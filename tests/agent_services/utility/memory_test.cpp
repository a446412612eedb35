/*
 * Checks the plain buffer calls and the lockable Global blocks. The tests cover zero-filled
 * allocation, a zero-size request that still yields a pointer, nested lock counts that clamp at
 * zero and stop at the 16-bit maximum, and contents that persist across unlock and relock.
 */
#include "agent_services/utility/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace corvane::agent_services {
namespace {

TEST(Memory, ZeroFilledBuffers) {
    auto* buffer = static_cast<unsigned char*>(get_buffer(64, kZeroFill));
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(buffer[i], 0) << i;
    free_buffer(buffer);
    void* empty = get_buffer(0, 0);
    EXPECT_NE(empty, nullptr) << "nothing means failure, never an empty request";
    free_buffer(empty);
    free_buffer(nullptr);
}

TEST(Memory, GlobalLocksNest) {
    Global global = get_global(24, kZeroFill);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global_lock_count(global), 0);
    EXPECT_EQ(global_size(global), 24u);

    void* first = lock_global(global);
    ASSERT_NE(first, nullptr);
    // A locked block is aligned for any scalar type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), 0u);
    const unsigned char zeros[24] = {};
    EXPECT_EQ(std::memcmp(first, zeros, sizeof zeros), 0);
    *static_cast<uint64_t*>(first) = 0x0102030405060708;

    // A second lock returns the same address and raises the count rather than moving the block.
    void* second = lock_global(global);
    EXPECT_EQ(second, first);
    EXPECT_EQ(global_lock_count(global), 2);
    unlock_global(global);
    EXPECT_EQ(global_lock_count(global), 1);
    unlock_global(global);
    unlock_global(global);
    EXPECT_EQ(global_lock_count(global), 0) << "an extra unlock does not wrap";
    EXPECT_EQ(*static_cast<uint64_t*>(lock_global(global)), 0x0102030405060708u);
    free_global(global);
    free_global(nullptr);
}

TEST(Memory, LockCountStopsAtItsLimit) {
    Global global = get_global(1, 0);
    ASSERT_NE(global, nullptr);
    // 65535 locks succeed. The next one returns null, and the count stays at 65535.
    for (int i = 0; i < std::numeric_limits<uint16_t>::max(); ++i)
        ASSERT_NE(lock_global(global), nullptr) << i;
    EXPECT_EQ(lock_global(global), nullptr);
    EXPECT_EQ(global_lock_count(global), std::numeric_limits<uint16_t>::max());
    free_global(global);
    // A size close to SIZE_MAX fails with null rather than returning a block.
    EXPECT_EQ(get_global(std::numeric_limits<std::size_t>::max() - 4, 0), nullptr);
}

} // namespace
} // namespace corvane::agent_services

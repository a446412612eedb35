/*
 * Checks the sealed memfd area a driver host hands to clients, and the client-side mapping of it.
 * The first test uses a dup of the area's fd to act as a client: the seals refuse shrinking,
 * growing and further sealing, a write through the client mapping is seen in the host's bytes, and
 * that mapping stays readable after the host's area is gone. The second test shows `map_shared`
 * refusing an unsealed memfd, a length longer than the area, and a zero length.
 */
#include "platform/iokit/io_return.h"
#include "platform/iokit/mapped_memory.h"
#include "platform/iokit_host/shared_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::iokit_host {
namespace {

TEST(SharedArea, NoClientCanResizeIt) {
    auto area = SharedArea::create(8192, "test");
    ASSERT_TRUE(area.ok());
    EXPECT_EQ((*area)->size(), 8192u);
    // A new area is zero-filled up to its last byte.
    EXPECT_EQ((*area)->bytes()[8191], 0);
    // What a client receives is the same memfd: shrinking it (which would fault the host's mapping)
    // and growing it are refused.
    const int client_fd = dup((*area)->fd());
    EXPECT_EQ(ftruncate(client_fd, 100), -1);
    // Sealing rejects the resize with EPERM rather than failing for some other reason.
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ftruncate(client_fd, 1 << 20), -1);
    EXPECT_EQ(fcntl(client_fd, F_ADD_SEALS, F_SEAL_WRITE), -1) << "the seals themselves are sealed";

    auto mapped = iokit::MappedMemory::map_shared(client_fd, 8192);
    close(client_fd);
    ASSERT_TRUE(mapped.ok());
    std::memcpy(mapped->address() + 4000, "both ways", 9);
    EXPECT_EQ(std::memcmp((*area)->bytes().data() + 4000, "both ways", 9), 0);
    // The client's mapping outlives the host's area.
    area->reset();
    EXPECT_EQ(std::memcmp(mapped->address() + 4000, "both ways", 9), 0);
    EXPECT_EQ(SharedArea::create(0, "empty").code(), iokit::kIOReturnBadArgument);
}

TEST(MappedMemory, RefusesAnAreaThatCouldShrinkOrIsShort) {
    const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(unsealed, 4096), 0);
    // The size fits, so the refusal is due only to the missing seals.
    EXPECT_EQ(iokit::MappedMemory::map_shared(unsealed, 4096).code(), iokit::kIOReturnBadArgument);
    close(unsealed);

    auto area = SharedArea::create(4096, "short");
    ASSERT_TRUE(area.ok());
    // 8192 is longer than the 4096-byte area; mapping past the end of a memfd could fault on
    // access.
    EXPECT_EQ(iokit::MappedMemory::map_shared((*area)->fd(), 8192).code(), iokit::kIOReturnBadArgument);
    EXPECT_EQ(iokit::MappedMemory::map_shared((*area)->fd(), 0).code(), iokit::kIOReturnBadArgument);
    EXPECT_TRUE(iokit::MappedMemory::map_shared((*area)->fd(), 4096).ok());
}

} // namespace
} // namespace corvane::iokit_host

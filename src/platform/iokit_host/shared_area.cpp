/*
 * Builds a SharedArea from a memfd that is sized, sealed against resizing and mapped read-write;
 * destruction unmaps the host's view, and the UniqueFd member closes the fd.
 */
#include "platform/iokit_host/shared_area.h"

#include "platform/iokit/io_return.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace corvane::iokit_host {

using base::Error;
using base::Result;
using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNoMemory;

Result<std::unique_ptr<SharedArea>> SharedArea::create(std::size_t size, const std::string& name) {
    if (size == 0)
        return Error(kIOReturnBadArgument, "a shared area cannot be empty");
    // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below, and MFD_CLOEXEC keeps the fd out
    // of programs started with exec.
    base::UniqueFd fd(memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return Error(kIOReturnNoMemory, "no memfd for " + name);
    // Size before sealing: once F_SEAL_GROW is set, ftruncate could no longer extend the new,
    // empty memfd.
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return Error(kIOReturnNoMemory, "the memfd for " + name + " cannot be sized and sealed");
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED)
        return Error(kIOReturnNoMemory, "the memfd for " + name + " cannot be mapped");
    return std::unique_ptr<SharedArea>(new SharedArea(std::move(fd), static_cast<uint8_t*>(address), size));
}

SharedArea::~SharedArea() {
    munmap(address_, size_);
}

} // namespace corvane::iokit_host

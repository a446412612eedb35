// A shared-memory area a driver hands to its clients: a memfd sealed against shrinking and growing, so
// that no client can resize it under the host's (or another client's) mapping, and mapped read-write in
// the host. Clients receive the fd and map it themselves; the area itself lives until destroyed, and
// memory a client still has mapped stays valid after that.
//
// Errors: kIOReturnBadArgument for a zero size, kIOReturnNoMemory when the memfd cannot be made.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace corvane::iokit_host {

class SharedArea {
public:
    static base::Result<std::unique_ptr<SharedArea>> create(std::size_t size, const std::string& name);
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::span<uint8_t> bytes() const { return {address_, size_}; }

private:
    SharedArea(base::UniqueFd fd, uint8_t* address, std::size_t size)
        : fd_(std::move(fd)), address_(address), size_(size) {}

    base::UniqueFd fd_;
    uint8_t* address_;
    std::size_t size_;
};

} // namespace corvane::iokit_host

// What the Process Manager stand-in tells about a running process.
#pragma once

#include "platform/ae/descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::ae {

// Bit of `ProcessInfo::mode`: the process has no user interface and never comes to the front.
inline constexpr uint32_t kModeOnlyBackground = 0x400;

struct ProcessInfo {
    ProcessSerialNumber psn;
    FourCharCode signature = 0;
    FourCharCode type = 0;
    std::string name; // UTF-8
    uint32_t mode = 0;
    pid_t pid = 0;
    // The executable (or bundle) the process runs from; empty when unknown.
    std::filesystem::path location;

    [[nodiscard]] bool background_only() const { return (mode & kModeOnlyBackground) != 0; }
    friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

} // namespace corvane::ae

// The registry's file formats and the checks it makes on files and processes.
#pragma once

#include "platform/ae/process_info.h"
#include "platform/base/result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ae::internal {

inline constexpr uint32_t kRecordMagic = fourcc("CVPR");
inline constexpr uint16_t kRecordVersion = 1;
inline constexpr std::size_t kMaxRecordSize = 8192;
inline constexpr std::size_t kMaxNameSize = 255;
inline constexpr std::size_t kMaxLocationSize = 4096;
// A record's file is "<psn low>.proc".
inline constexpr std::string_view kRecordSuffix = ".proc";

// The serial number (low half) a record's file name stands for: "17.proc" -> 17; nothing for any other
// name.
std::optional<uint32_t> psn_of_record_name(std::string_view name);

// A registration record: u32 magic, u16 version, u32 psn high, u32 psn low, u32 signature, u32 type,
// u32 mode, i32 pid, u64 start time, u16 name length, name, u16 location length, location.
struct RegistrationRecord {
    ProcessInfo info;
    uint64_t start_time = 0;
};

base::Result<std::vector<uint8_t>> encode_record(const RegistrationRecord& record);
base::Result<RegistrationRecord> decode_record(std::span<const uint8_t> bytes);

// When the process started (clock ticks since boot), or nothing when it is gone or a zombie.
std::optional<uint64_t> process_start_time(pid_t pid);

// Checks a folder with lstat: a folder (not a link), owned by the user, mode 0700. kPermErr (or kFnfErr
// when it is missing) with `what` and the fault in the text.
base::Status check_private_folder(const std::filesystem::path& folder, const std::string& what);

// Reads a small regular file of the user's own without following links; nothing when it is missing.
base::Result<std::optional<std::string>> read_own_file(const std::filesystem::path& file, std::size_t limit);

// Writes `bytes` to `file` through a temporary file in the same folder and a rename; mode 0600.
base::Status replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Appends one line to `file` (created 0600, never through a link) in a single write.
base::Status append_line(const std::filesystem::path& file, const std::string& line);

} // namespace corvane::ae::internal

// libFuzzer target for the reader of alias records, which come from outside (a driver's dataspace, an
// Apple event). Whatever the bytes, resolving must not crash or read past them. A record shorter than its
// fixed part, or without the magic, or whose size field disagrees with its length, is refused with
// kParamErr; any other failure is one of the codes the reader documents; a success is an absolute path.
// Resolving only looks (stat, readdir) at the folders near the path a record names.
//
// Build with clang: -fsanitize=fuzzer,address,undefined, linking platform_workspace and the libraries under
// it (README.md). The corpus in tests/fixtures/workspace/aliases/ also runs as a plain test
// (platform_workspace_test).
#include "fuzz_checks.h"
#include "platform/workspace/alias.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

using corvane::fuzz::require;

using corvane::base::ErrorCode;

constexpr std::size_t kSizeFieldOffset = 8;

bool is_documented_failure(int32_t code) {
    return code == ErrorCode::kParamErr || code == ErrorCode::kFnfErr || code == ErrorCode::kPermErr ||
           code == ErrorCode::kIoErr;
}

// Whether the fixed part alone shows the bytes are not a record.
bool plainly_not_a_record(std::span<const uint8_t> record) {
    if (record.size() < corvane::workspace::kAliasHeaderSize)
        return true;
    uint32_t total = 0;
    std::memcpy(&total, record.data() + kSizeFieldOffset, sizeof total);
    return std::memcmp(record.data(), "CVAL", 4) != 0 || total != record.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> record(data, size);
    const auto resolved = corvane::workspace::resolve_alias(record);
    if (plainly_not_a_record(record))
        require(!resolved.ok() && resolved.error().code() == ErrorCode::kParamErr);
    if (resolved.ok())
        require(resolved->is_absolute());
    else
        require(is_documented_failure(resolved.error().code()));
    return 0;
}

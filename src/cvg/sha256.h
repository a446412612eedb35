// SHA-256 digests, as lowercase hexadecimal text (64 digits): the digests that update information lists
// for every update file, checked after the download and again by the privileged helper.
//
// Errors: kFnfErr when the file is missing, kParamErr when it is not a regular file (links are not
// followed), kIoErr when it cannot be read.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cvg {

std::string sha256_hex(std::span<const uint8_t> bytes);

// The digest of what an open file holds from its current offset to its end.
base::Result<std::string> sha256_hex_of_fd(int fd);

base::Result<std::string> sha256_hex_of_file(const std::filesystem::path& file);

// Whether `text` has the form of a digest: 64 lowercase hexadecimal digits.
bool is_sha256_hex(std::string_view text);

} // namespace corvane::cvg

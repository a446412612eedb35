// MD5 digests of files, computed in-process, in the form the system's digest tool prints: 32 lowercase
// hexadecimal digits.
//
// Errors: kFnfErr when the file is missing, kParamErr when it is not a regular file, kIoErr when it
// cannot be read (the error's context names the path).
#pragma once

#include "cvg/diagnostics.h"
#include "platform/base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::cvg {

base::Result<std::string> md5_hex_of_file(const std::filesystem::path& file);

// Whether the file's digest equals `expected` exactly (case matters; blanks and line ends around the
// computed digest do not exist). Both values are required. Logs the digest and a mismatch at the info
// level.
bool check_md5(std::string_view expected, const std::filesystem::path& file, Diagnostics& diagnostics);

} // namespace corvane::cvg

// The platform's file-system result code for an errno value, so every module reports the same code for
// the same failure.
#pragma once

#include <cstdint>

namespace corvane::base {

// ENOENT/ENOTDIR -> kFnfErr, EACCES/EPERM/EROFS -> kPermErr, EEXIST -> kDupFNErr,
// ENAMETOOLONG -> kParamErr, anything else -> kIoErr.
int32_t code_for_errno(int error);

} // namespace corvane::base

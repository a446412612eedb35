/*
 * Maps errno values onto the platform's file-system result codes; any value not listed, 0
 * included, falls to kIoErr.
 */
#include "platform/base/posix_error.h"

#include "platform/base/result.h"

#include <cerrno>

namespace corvane::base {

int32_t code_for_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kFnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
        return kPermErr;
    case EEXIST:
        return kDupFNErr;
    case ENAMETOOLONG:
        return kParamErr;
    default:
        return kIoErr;
    }
}

} // namespace corvane::base

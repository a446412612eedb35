// Folders private to one run: made fresh with mkdtemp (mode 0700) under the temporary folder ($TMPDIR,
// else /tmp), so no other user can plant or read files in them. The caller owns the folder and removes it.
//
// Errors: kParamErr for a prefix that holds "/" or is empty; kIoErr when the folder cannot be made (the
// context says why).
#pragma once

#include "platform/base/result.h"

#include <filesystem>
#include <string_view>

namespace corvane::cvg {

// "<temporary folder>/<prefix>-XXXXXX".
base::Result<std::filesystem::path> make_private_folder(std::string_view prefix);

} // namespace corvane::cvg

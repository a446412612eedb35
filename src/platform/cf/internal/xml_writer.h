// Writing: a Value through libplist's XML writer, and the atomic replacement of a file. Internal to
// platform/cf.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/value.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::cf::internal {

// The XML form of a value (serialize_xml of plist_io.h).
base::Result<std::string> write_xml(const Value& value);

// Writes `contents` to a temporary file in the same folder, gives it `mode`, fsyncs it and renames it over
// `file`; a failure leaves the old file and no temporary one. Errors name `file`.
base::Status replace_file(const std::filesystem::path& file, std::string_view contents, mode_t mode);

} // namespace corvane::cf::internal

// Property-list files: reading XML and binary forms, writing XML atomically.
//
// libplist is only the codec. Before it sees the bytes, the reader enforces a size cap, a nesting-depth
// cap on XML, and afterwards validates every string as UTF-8; each refusal is an error whose text names the
// source and the reason. The result is always our own Value tree, never a libplist node.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/value.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cf {

struct PlistLimits {
    size_t max_bytes = 16u * 1024u * 1024u;
    int max_depth = 256;
};

// Error codes of the reader and writer.
enum PlistError : int32_t {
    kPlistTooLarge = -4961,
    kPlistTooDeep = -4962,
    kPlistMalformed = -4963,
    kPlistBadEncoding = -4964,
};

// Parses XML or binary bytes. `source` names the input in error texts ("<source>: <reason>").
base::Result<Value> parse_property_list(std::span<const uint8_t> bytes, std::string_view source,
                                        const PlistLimits& limits = {});

// Reads a file; a missing file is kFnfErr.
base::Result<Value> read_property_list_file(const std::filesystem::path& file,
                                            const PlistLimits& limits = {});

// The XML form of a value (UTF-8, with the standard header).
base::Result<std::string> serialize_xml(const Value& value);

// Writes the XML form to a temporary file in the same folder, fsyncs it and renames it over `file`, so a
// crash leaves either the old file or the new one, never a mix. The file gets `mode`.
base::Status write_property_list_file(const std::filesystem::path& file, const Value& value,
                                      mode_t mode = 0644);

} // namespace corvane::cf

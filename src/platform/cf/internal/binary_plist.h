// The binary property-list decoder.
//
// Read by our own decoder rather than libplist's: libplist 2.2 expands shared objects once per reference
// (an 80-byte file of 22 nested shared arrays takes seconds, a few more takes hours), recurses without a
// limit, and loses the sign of a date's fraction (-0.5 reads as +0.5). This reader checks every offset,
// length and reference against the file before it uses it, walks the object graph with its own stack,
// refuses cycles and excess depth, and stops when the expanded tree has more nodes than the file has bytes.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/value.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::cf::internal {

// Reads bytes that start with the binary magic: "<source>: <reason>" errors of plist_io.h.
base::Result<Value> read_binary_plist(std::span<const uint8_t> bytes, std::string_view source,
                                      const PlistLimits& limits);

} // namespace corvane::cf::internal

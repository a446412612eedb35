// The libplist bridge: XML through libplist's reader into our own Value tree, without recursion, after the
// pre-scan (xml_prescan.h) has measured and checked the document. Internal to platform/cf.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/value.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::cf::internal {

// Reads an XML property list: "<source>: <reason>" errors of plist_io.h.
base::Result<Value> parse_xml(std::span<const uint8_t> bytes, std::string_view source,
                              const PlistLimits& limits);

} // namespace corvane::cf::internal

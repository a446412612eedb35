// Test failures show property-list values as XML. Every test file that compares values includes this, so
// that all of them print values the same way.
#pragma once

#include "platform/cf/plist_io.h"
#include "platform/cf/value.h"

#include <ostream>

namespace corvane::cf {

inline void PrintTo(const Value& value, std::ostream* out) {
    auto xml = serialize_xml(value);
    *out << (xml.ok() ? *xml : std::string("<unprintable value>"));
}

} // namespace corvane::cf

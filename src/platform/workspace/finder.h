// Finding the Finder: the process whose type is 'MACS' and whose signature is 'FNDR' (registered by the
// corvane-finder program). Every caller finds it through `find_finder`. Errors: kProcNotFound (-600) when
// no such process runs; the process source's errors. No callbacks.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/process_source.h"
#include "platform/base/fourcc.h"
#include "platform/base/result.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::workspace {

inline constexpr base::FourCharCode kFinderSignature = base::fourcc("FNDR");
inline constexpr base::FourCharCode kFinderType = base::fourcc("MACS");
inline constexpr std::string_view kFinderName = "Finder";

// The first process in launch order that is the Finder.
base::Result<ae::ProcessSerialNumber> find_finder(ae::ProcessSource& source);

// The open-documents event for the Finder: its direct object a list of one alias descriptor.
ae::AppleEvent build_odoc_event(std::span<const uint8_t> alias_record, const ae::ProcessSerialNumber& finder);

} // namespace corvane::workspace

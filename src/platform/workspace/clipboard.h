// The clipboard (the platform's scrap), with the two text flavours programs put there: 'TEXT' (bytes in
// the system's 8-bit encoding, Mac Roman) and 'utxt' (UTF-16 code units in host byte order).
//
// Backends: the X11 one, where a display exists, owns the CLIPBOARD selection from `clear` on and
// answers other programs' requests from the run loop (UTF8_STRING, STRING, TEXT and TARGETS), serving
// 'utxt' when it has it and 'TEXT' otherwise; RecordingClipboard (recording_backends.h) writes every call
// to the workspace record. Only a program's main chooses (workspace.h).
//
// Every request is checked here before a backend sees it: only 'TEXT' and 'utxt' are carried, 'utxt' data
// must be an even number of bytes, and a flavour holds at most kMaxFlavorSize bytes.
//
// Errors: kParamErr for a request that fails those checks; the backend's errors (kIoErr, kPermErr).
// The clipboard keeps what was put there until the next `clear`, here or in another program. No
// callbacks reach the caller; the X11 backend answers requests from the run loop on its own.
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::workspace {

using base::FourCharCode;

inline constexpr FourCharCode kScrapFlavorTypeText = base::fourcc("TEXT");
inline constexpr FourCharCode kScrapFlavorTypeUnicode = base::fourcc("utxt");
inline constexpr std::size_t kMaxFlavorSize = 1024 * 1024;

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Empties the clipboard and makes this program its owner (ClearCurrentScrap, GetCurrentScrap).
    base::Status clear();
    // Puts one flavour on the clipboard, replacing that flavour if it is there (PutScrapFlavor).
    base::Status put_flavor(FourCharCode flavor, std::span<const uint8_t> data);

protected:
    virtual base::Status do_clear() = 0;
    virtual base::Status do_put_flavor(FourCharCode flavor, std::span<const uint8_t> data) = 0;
};

// The 'TEXT' flavour of UTF-8 text: Mac Roman, "?" for every character it cannot hold (and for every
// byte that is not UTF-8).
std::vector<uint8_t> text_flavor_data(std::string_view utf8);
// The 'utxt' flavour of UTF-8 text; kParamErr when it is not valid UTF-8.
base::Result<std::vector<uint8_t>> unicode_flavor_data(std::string_view utf8);

} // namespace corvane::workspace

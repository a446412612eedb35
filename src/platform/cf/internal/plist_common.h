// What the property-list reader and writer share: the error texts, the C locale libplist runs in, and
// ownership of libplist's nodes. Internal to platform/cf.
#pragma once

#include "platform/base/posix_error.h"
#include "platform/base/result.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/value.h"

#include <locale.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::cf::internal {

using base::Error;
using base::Result;
using base::Status;

inline constexpr std::string_view kBinaryMagic = "bplist00";
// Seconds from 1970-01-01 to 2001-01-01, the platform's reference date.
inline constexpr int64_t kReferenceDateUnix = 978307200;

inline Error failure(int32_t code, std::string_view source, std::string_view reason) {
    std::string text(source);
    text += ": ";
    text += reason;
    return Error(code, std::move(text));
}

inline std::string too_deep_reason(int max_depth) {
    return "nesting deeper than " + std::to_string(max_depth);
}

inline Error not_a_property_list(std::string_view source) {
    return failure(kPlistMalformed, source, "not a property list");
}

inline Error invalid_utf8(std::string_view source) {
    return failure(kPlistBadEncoding, source, "invalid UTF-8 in a string");
}

inline Error file_failure(const std::filesystem::path& file, std::string_view what, int error) {
    return Error(base::code_for_errno(error),
                 file.string() + ": " + std::string(what) + ": " + std::generic_category().message(error));
}

inline Value uid_value(uint64_t uid) {
    // A keyed-archive reference reads as the dictionary it is written as in XML.
    Value dictionary = Value::dictionary();
    dictionary.as_dictionary()->set("CF$UID", Value::integer(static_cast<int64_t>(uid)));
    return dictionary;
}

// libplist formats and reads numbers with the C library, which follows LC_NUMERIC: in a program that
// switched to a locale with a decimal comma, "1.5" would read as 1. The C locale is set for this thread
// only while libplist runs.
class CLocaleScope {
public:
    CLocaleScope() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (locale_ != nullptr)
            previous_ = uselocale(locale_);
    }
    ~CLocaleScope() {
        if (locale_ != nullptr) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

} // namespace corvane::cf::internal

// String tables: the `.strings` files that hold a bundle's localized texts, in the old text form.
//
//   /* comment */  // comment
//   "key" = "value";
//   unquoted_key = unquoted.value;
//   "key";                          (the key maps to itself)
//
// Quoted strings take the escapes \n \t \r \a \b \f \v \" \' \\, \uXXXX and \UXXXX (a surrogate pair
// written as two escapes makes one character) and octal \NNN (a byte in the old NeXT character set, as
// the old form defines it). Unquoted strings are made of [A-Za-z0-9_.$:/-]. A file is UTF-8 (with or
// without a byte-order mark) or UTF-16 in either byte order (with a byte-order mark, or recognised by a
// zero byte in its first character). When a key appears twice the last entry wins.
//
// Errors: a file that cannot be decoded is kPlistBadEncoding, a syntax error kPlistMalformed, a file over
// the size cap kPlistTooLarge, a missing file kFnfErr; every text begins "<source>:<line>: " (or
// "<source>: " when no line applies). A table is a plain value; it owns its texts.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cf {

class StringsTable {
public:
    StringsTable() = default;

    // `source` names the input in error texts.
    static base::Result<StringsTable> parse(std::span<const uint8_t> bytes, std::string_view source);
    static base::Result<StringsTable> read_file(const std::filesystem::path& file,
                                                size_t max_bytes = 16u * 1024u * 1024u);

    // The text for a key, or the key itself when the table has no entry (the platform's answer).
    [[nodiscard]] std::string lookup(std::string_view key) const;
    // The text for a key, or null when the table has no entry.
    [[nodiscard]] const std::string* find(std::string_view key) const;

    [[nodiscard]] size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

} // namespace corvane::cf

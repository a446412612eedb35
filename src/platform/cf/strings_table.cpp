/*
 * Reads an old-style `.strings` table into a key-to-text map. read_file loads the whole file under
 * a size cap and hands it to parse. parse sniffs the encoding from a byte-order mark or a zero
 * byte, decodes the bytes to UTF-32 code points and drops a leading U+FEFF. A one-pass Parser then
 * walks those code points, tracking its position and a 1-based line count. It re-encodes every key
 * and value as UTF-8 into a std::map. Every failure is returned as an Error whose text begins with
 * the source name and, where one applies, the line.
 */
#include "platform/cf/strings_table.h"

#include "platform/cf/plist_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cf {
namespace {

using base::Error;
using base::Result;

// The upper half of the old NeXT character set, which octal escapes address; its two unassigned codes
// become U+FFFD.
constexpr std::array<char16_t, 128> kNextUpperHalf = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, 0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192,
    0x00A7, 0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x00AE, 0x2013, 0x2020, 0x2021,
    0x00B7, 0x00A6, 0x00B6, 0x2022, 0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, 0x00B9,
    0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD,
    0x02DB, 0x02C7, 0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5,
    0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB,
    0x0131, 0x00FC, 0x00FD, 0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD,
};

// Surrogate ranges of UTF-16; both decoders reject a code point in either range unless a high one
// is directly followed by a low one.
bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks 1 to 4 bytes by range; U+00E9 (below 0x800) gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
// It does not validate: the decoders and escape parsers only hand it values up to U+10FFFF that
// are not lone surrogates.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Builds "source:line: reason", the prefix every located error in this file shares.
Error located(int32_t code, std::string_view source, int line, std::string_view reason) {
    return Error(code, std::string(source) + ":" + std::to_string(line) + ": " + std::string(reason));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Result<std::u32string> decode_utf8(std::span<const uint8_t> bytes, std::string_view source) {
    std::u32string out;
    // Each byte yields at most one code point, so the byte count bounds the output.
    out.reserve(bytes.size());
    // The line is tracked only so that encoding errors can name where they occur.
    int line = 1;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            if (lead == '\n')
                ++line;
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // The lead byte fixes the sequence length and the smallest code point that length may
        // encode; E2 82 AC starts with c = 2, becomes 0x82 and then 0x20AC, which is at least
        // 0x800 and is kept.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            // A stray continuation byte (10xxxxxx) or a lead of 0xF8 or above cannot start a
            // sequence.
            return located(kPlistBadEncoding, source, line, "invalid UTF-8");
        }
        // A sequence cut off by the end of the input.
        if (bytes.size() - i < length)
            return located(kPlistBadEncoding, source, line, "invalid UTF-8");
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return located(kPlistBadEncoding, source, line, "invalid UTF-8");
            c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms decode below their minimum (C0 80 gives 0, less than 0x80) and are
        // rejected, as are surrogates and anything past U+10FFFF.
        if (c < minimum || c > 0x10FFFF || is_high_surrogate(c) || is_low_surrogate(c))
            return located(kPlistBadEncoding, source, line, "invalid UTF-8");
        out.push_back(c);
        i += length;
    }
    return out;
}

enum class ByteOrder { Little, Big };

Result<std::u32string> decode_utf16(std::span<const uint8_t> bytes, ByteOrder order,
                                    std::string_view source) {
    // Rejecting an odd length first keeps unit_at from reading one byte past the end.
    if (bytes.size() % 2 != 0)
        return Error(kPlistBadEncoding, std::string(source) + ": UTF-16 text with an odd number of bytes");
    auto unit_at = [&](size_t index) -> char32_t {
        uint8_t first = bytes[index * 2];
        uint8_t second = bytes[index * 2 + 1];
        // Bytes 41 00 read as 0x0041 in little-endian order and as 0x4100 in big-endian order.
        return order == ByteOrder::Little ? static_cast<char32_t>(first | (second << 8))
                                          : static_cast<char32_t>((first << 8) | second);
    };
    std::u32string out;
    size_t units = bytes.size() / 2;
    int line = 1;
    for (size_t i = 0; i < units; ++i) {
        char32_t c = unit_at(i);
        if (is_high_surrogate(c) && i + 1 < units && is_low_surrogate(unit_at(i + 1))) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the low unit
            // is consumed here.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            return located(kPlistBadEncoding, source, line, "unpaired surrogate in UTF-16 text");
        }
        // Counted after decoding, so an error names the line of the bad unit.
        if (c == '\n')
            ++line;
        out.push_back(c);
    }
    return out;
}

Result<std::u32string> decode(std::span<const uint8_t> bytes, std::string_view source) {
    // Each mark is stripped before decoding. The three-byte UTF-8 mark is tested first; it cannot
    // collide with the UTF-16 marks.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return decode_utf8(bytes.subspan(3), source);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return decode_utf16(bytes.subspan(2), ByteOrder::Little, source);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return decode_utf16(bytes.subspan(2), ByteOrder::Big, source);
    // A table never begins with a NUL character, so one zero byte in the first pair marks UTF-16 saved
    // without its byte-order mark.
    if (bytes.size() >= 2 && (bytes[0] == 0) != (bytes[1] == 0))
        return decode_utf16(bytes, bytes[0] == 0 ? ByteOrder::Big : ByteOrder::Little, source);
    // No mark and either both or neither of the first two bytes zero: UTF-8. Empty input also
    // lands here and decodes to an empty text.
    return decode_utf8(bytes, source);
}

// Any other character ends an unquoted string; "a b;" reads the key "a" and then fails at "b" with
// "expected '=' or ';'".
bool is_unquoted_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
}

// U+2028 and U+2029 separate tokens, but only '\n' advances the line count (in next()).
bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x2028 ||
           c == 0x2029;
}

// A non-hex character ends the digit run in read_hex_unit.
std::optional<unsigned> hex_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// A single forward pass over decoded code points. The viewed text must outlive the parser; pos_
// indexes code points, not bytes.
class Parser {
public:
    Parser(std::u32string_view text, std::string_view source) : text_(text), source_(source) {}

    Result<std::map<std::string, std::string, std::less<>>> parse() {
        std::map<std::string, std::string, std::less<>> entries;
        while (true) {
            CORVANE_TRY(skip_filler());
            if (at_end())
                return entries;
            // Both quoted and unquoted keys come back as UTF-8.
            auto key = parse_string("a key");
            if (!key)
                return key.error();
            // Taken after the key, so a key whose quoted form spans lines is reported on its last
            // line.
            int key_line = line_;
            CORVANE_TRY(skip_filler());
            if (at_end())
                return error("missing ';' after the key", key_line);
            if (peek() == ';') {
                ++pos_;
                // The "key;" form maps a key to itself. insert_or_assign makes a later duplicate
                // replace an earlier one.
                entries.insert_or_assign(*key, *key);
                continue;
            }
            if (peek() != '=')
                return error("expected '=' or ';' after the key", key_line);
            ++pos_;
            CORVANE_TRY(skip_filler());
            auto value = parse_string("a value after '='");
            if (!value)
                return value.error();
            // Reported on the value's line: the token after it is usually the next line's key.
            int value_line = line_;
            CORVANE_TRY(skip_filler());
            if (at_end() || peek() != ';')
                return error("missing ';' after the value", value_line);
            ++pos_;
            entries.insert_or_assign(std::move(*key), std::move(*value));
        }
    }

private:
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char32_t peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0;
    }
    // The only advance that counts newlines. The plain pos_ increments elsewhere skip characters
    // already known not to be '\n': comment delimiters, the opening quote, hex digits and a "\U"
    // pair.
    char32_t next() {
        char32_t c = text_[pos_++];
        if (c == '\n')
            ++line_;
        return c;
    }
    // A line of 0 means the current line.
    [[nodiscard]] Error error(std::string_view reason, int line = 0) const {
        return located(kPlistMalformed, source_, line > 0 ? line : line_, reason);
    }

    // Skips any mix of whitespace and comments; on success the cursor is at the end or on a
    // character that starts a token.
    base::Status skip_filler() {
        while (!at_end()) {
            char32_t c = peek();
            if (is_space(c)) {
                next();
            } else if (c == '/' && peek(1) == '*') {
                int start = line_;
                pos_ += 2;
                while (!at_end() && !(peek() == '*' && peek(1) == '/'))
                    next();
                if (at_end())
                    return error("unterminated comment", start);
                pos_ += 2;
            } else if (c == '/' && peek(1) == '/') {
                // Stops before the '\n' so the whitespace branch consumes it and counts the line.
                while (!at_end() && peek() != '\n')
                    next();
            } else {
                break;
            }
        }
        return {};
    }

    // An empty unquoted run means no string starts here, e.g. '=' where a key belongs gives
    // "expected a key". An empty quoted string "" is accepted.
    Result<std::string> parse_string(std::string_view what) {
        if (!at_end() && peek() == '"')
            return parse_quoted();
        std::string out;
        while (!at_end() && is_unquoted_char(peek()))
            append_utf8(out, next());
        if (out.empty())
            return error("expected " + std::string(what));
        return out;
    }

    Result<std::string> parse_quoted() {
        // A quoted string may span lines; unterminated errors name the line of the opening quote.
        int start = line_;
        ++pos_;
        std::string out;
        while (true) {
            if (at_end())
                return error("unterminated string", start);
            char32_t c = next();
            if (c == '"')
                return out;
            if (c != '\\') {
                append_utf8(out, c);
                continue;
            }
            // A backslash as the last character of the input.
            if (at_end())
                return error("unterminated string", start);
            auto escaped = parse_escape();
            if (!escaped)
                return escaped.error();
            append_utf8(out, *escaped);
        }
    }

    // After the backslash.
    Result<char32_t> parse_escape() {
        // The caller has checked there is a character after the backslash. Its line is counted if
        // it is a newline.
        char32_t c = next();
        switch (c) {
        case 'n':
            return U'\n';
        case 't':
            return U'\t';
        case 'r':
            return U'\r';
        case 'a':
            return U'\a';
        case 'b':
            return U'\b';
        case 'f':
            return U'\f';
        case 'v':
            return U'\v';
        case 'u':
        case 'U':
            return parse_unicode_escape();
        default:
            break;
        }
        if (c >= '0' && c <= '7')
            return parse_octal_escape(c);
        // Any other character, quotes and backslash included, stands for itself.
        return c;
    }

    Result<char32_t> parse_unicode_escape() {
        auto unit = read_hex_unit();
        if (!unit)
            return unit.error();
        char32_t c = *unit;
        if (is_low_surrogate(c))
            return error("unpaired surrogate in a \\U escape");
        if (!is_high_surrogate(c))
            return c;
        if (peek() != '\\' || (peek(1) != 'U' && peek(1) != 'u'))
            return error("unpaired surrogate in a \\U escape");
        pos_ += 2;
        auto low = read_hex_unit();
        if (!low)
            return low.error();
        if (!is_low_surrogate(*low))
            return error("unpaired surrogate in a \\U escape");
        return static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00));
    }

    // One to four hex digits.
    Result<char32_t> read_hex_unit() {
        char32_t value = 0;
        int digits = 0;
        while (digits < 4 && !at_end()) {
            auto digit = hex_value(peek());
            if (!digit)
                break;
            value = value * 16 + *digit;
            ++pos_;
            ++digits;
        }
        if (digits == 0)
            return error("\\U escape without hex digits");
        return value;
    }

    // Takes up to three digits in all: "\101" is 'A', "\0" is NUL, "\1234" is "\123" followed by a
    // literal '4'. "\400" is 256, above 0377, and is rejected.
    Result<char32_t> parse_octal_escape(char32_t first) {
        unsigned value = first - '0';
        for (int digits = 1; digits < 3 && !at_end() && peek() >= '0' && peek() <= '7'; ++digits)
            value = value * 8 + (next() - '0');
        if (value > 0377)
            return error("octal escape above \\377");
        if (value < 0x80)
            return static_cast<char32_t>(value);
        // Values from 0x80 to 0xFF select kNextUpperHalf[value - 0x80].
        return static_cast<char32_t>(kNextUpperHalf[value - 0x80]);
    }

    // Refers to the caller's decoded text; the parser never owns it.
    std::u32string_view text_;
    std::string_view source_;
    size_t pos_ = 0;
    // 1-based; raised only by next().
    int line_ = 1;
};

} // namespace

// Returns the table only when the whole input decodes and parses; there is no partial result.
base::Result<StringsTable> StringsTable::parse(std::span<const uint8_t> bytes, std::string_view source) {
    auto text = decode(bytes, source);
    if (!text)
        return text.error();
    std::u32string_view view = *text;
    // A U+FEFF still at the front after decoding is dropped; otherwise it would not be an unquoted
    // character and the first key would fail.
    if (!view.empty() && view.front() == 0xFEFF)
        view.remove_prefix(1);
    // `text` is still alive here, so the parser's view of it stays valid for the whole parse.
    auto entries = Parser(view, source).parse();
    if (!entries)
        return entries.error();
    StringsTable table;
    table.entries_ = std::move(*entries);
    return table;
}

base::Result<StringsTable> StringsTable::read_file(const std::filesystem::path& file, size_t max_bytes) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file and a denied permission get their own codes; every other open
        // failure is kIoErr.
        int code = errno == ENOENT ? base::kFnfErr : errno == EACCES ? base::kPermErr : base::kIoErr;
        return Error(code, file.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Directories and devices are refused, since their reported size does not describe readable
    // content.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Error(base::kIoErr, file.string() + ": not a regular file");
    }
    // The cap is checked before allocating, so an oversized file never gets its buffer.
    if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        close(fd);
        return Error(kPlistTooLarge, file.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
    // Sized from fstat. A file that grows afterwards is read only up to its earlier size.
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = read(fd, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried.
        if (count < 0 && errno == EINTR)
            continue;
        // A zero count before the buffer is full means the file got shorter after fstat.
        if (count <= 0) {
            // errno is saved before close, which can overwrite it.
            int saved = errno;
            close(fd);
            return Error(base::kIoErr, file.string() + ": " +
                                           (count == 0 ? "file shrank while read" : std::strerror(saved)));
        }
        done += static_cast<size_t>(count);
    }
    close(fd);
    // The path becomes the source name in parse errors.
    return parse(bytes, file.string());
}

std::string StringsTable::lookup(std::string_view key) const {
    const std::string* text = find(key);
    // A missing key returns the key itself, so lookup("OK") gives "OK" for a table with no such
    // entry.
    return text != nullptr ? *text : std::string(key);
}

const std::string* StringsTable::find(std::string_view key) const {
    auto found = entries_.find(key);
    // The pointer refers into this table's map and is valid while the table lives.
    return found != entries_.end() ? &found->second : nullptr;
}

} // namespace corvane::cf

/*
 * Parses one line of an FTP directory listing, in UNIX or Windows form, into a name, a size and a
 * directory flag. LineScanner walks the line with a single position that every call moves forward.
 * The parsers call it in the order the fields appear, so each step starts where the last one
 * stopped. Both parsers end with read_name, which logs and rejects a line without a name.
 */
#include "updater/listing_line.h"

namespace corvane::updater {
namespace {

// These are the same six characters isspace accepts in the C locale, tested without a locale or a
// char-to-int conversion.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_control(char c) {
    // The cast makes bytes above 0x7F, as in UTF-8 names, compare as large values, so they count
    // as part of a name.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

class LineScanner {
public:
    explicit LineScanner(std::string_view line) : line_(line) {}

    void skip_blanks() {
        while (position_ < line_.size() && is_blank(line_[position_]))
            ++position_;
    }

    // The next field, or empty at the end of the line.
    std::string_view field() {
        // At the end of the line, or with only blanks left, start equals position and the field is
        // empty; skip_fields relies on that.
        skip_blanks();
        size_t start = position_;
        while (position_ < line_.size() && !is_blank(line_[position_]))
            ++position_;
        return line_.substr(start, position_ - start);
    }

    bool skip_fields(int count) {
        // Stops at the first missing field and reports false. Fields read before it stay consumed.
        for (int i = 0; i < count; ++i) {
            if (field().empty())
                return false;
        }
        return true;
    }

    // A decimal size: digits up to a blank or the end of the line, within 64 bits.
    std::optional<int64_t> size() {
        skip_blanks();
        size_t start = position_;
        int64_t value = 0;
        while (position_ < line_.size() && is_digit(line_[position_])) {
            int digit = line_[position_] - '0';
            // This checks for overflow before multiplying: value*10+digit exceeds INT64_MAX
            // exactly when value > (INT64_MAX-digit)/10. Example: with value 922337203685477580,
            // digit 7 gives INT64_MAX and is accepted, while digit 8 is rejected.
            if (value > (INT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++position_;
        }
        // No digits at all, or digits running into another character as in 12K or 1,234, reject
        // the size. A leading sign counts as no digits.
        if (position_ == start || (position_ < line_.size() && !is_blank(line_[position_])))
            return std::nullopt;
        return value;
    }

    bool peek_field(std::string_view expected) {
        skip_blanks();
        // substr clamps at the line end, so a tail shorter than expected simply compares unequal.
        if (line_.substr(position_, expected.size()) != expected)
            return false;
        size_t end = position_ + expected.size();
        // The mark must be a whole field: <DIR>x does not count.
        return end == line_.size() || is_blank(line_[end]);
    }

    // Moves past what peek_field matched; the caller passes that field's length.
    void advance(size_t count) { position_ += count; }

    // The rest of the line up to the first control character; nothing when only blanks remain.
    std::optional<std::string_view> name() {
        skip_blanks();
        if (position_ == line_.size())
            return std::nullopt;
        size_t start = position_;
        // Blanks inside the name are kept, and so are spaces just before a carriage return. A
        // control character right after the leading blanks gives an empty name rather than
        // nothing.
        while (position_ < line_.size() && !is_control(line_[position_]))
            ++position_;
        return line_.substr(start, position_ - start);
    }

private:
    std::string_view line_;
    size_t position_ = 0;
};

std::optional<std::string> read_name(LineScanner& scanner, std::string_view line,
                                     cvg::Diagnostics& diagnostics) {
    auto name = scanner.name();
    std::string text(line);
    // The two messages tell apart a line with nothing after its fields and a name that is empty.
    if (!name) {
        diagnostics.info("Couldn't scan filename on line: %s", text.c_str());
        return std::nullopt;
    }
    if (name->empty()) {
        diagnostics.info(">>> Filename not obtained or zero length");
        return std::nullopt;
    }
    return std::string(*name);
}

} // namespace

std::optional<ListingLine> parse_unix_entry(std::string_view line, cvg::Diagnostics& diagnostics) {
    LineScanner scanner(line);
    ListingLine entry;
    std::string_view permissions = scanner.field();
    if (permissions.empty())
        return std::nullopt;
    // Only regular files (-) and directories (d) are accepted. A link line or a "total" line ends
    // here without a log.
    if (permissions.front() == 'd')
        entry.is_directory = true;
    else if (permissions.front() != '-')
        return std::nullopt;
    // Skips link count, owner and group, so the size is the fifth field. Example: "-rw-r--r-- 1
    // owner group 1234567 ..." gives 1234567. A line too short to reach it is logged like a bad
    // size.
    auto size = scanner.skip_fields(3) ? scanner.size() : std::nullopt;
    if (!size) {
        diagnostics.info("Couldn't scan UNIX filesize on line: %s", std::string(line).c_str());
        return std::nullopt;
    }
    entry.filesize = *size;
    // Skips month, day, and time or year. The result is not checked: a line cut short here leaves
    // the scanner at its end, and read_name then rejects it.
    scanner.skip_fields(3);
    auto name = read_name(scanner, line, diagnostics);
    if (!name)
        return std::nullopt;
    entry.filename = std::move(*name);
    return entry;
}

std::optional<ListingLine> parse_windows_entry(std::string_view line, cvg::Diagnostics& diagnostics) {
    constexpr std::string_view kDirectoryMark = "<DIR>";
    LineScanner scanner(line);
    ListingLine entry;
    // Skips date and time. A short line leaves the scanner at its end, and the size read that
    // follows rejects it.
    scanner.skip_fields(2);
    if (scanner.peek_field(kDirectoryMark)) {
        entry.is_directory = true;
        // The mark takes the place of the size, so filesize stays 0 for a directory.
        scanner.advance(kDirectoryMark.size());
    } else {
        auto size = scanner.size();
        if (!size) {
            diagnostics.info("Couldn't scan Windows filesize on line: %s", std::string(line).c_str());
            return std::nullopt;
        }
        entry.filesize = *size;
    }
    auto name = read_name(scanner, line, diagnostics);
    if (!name)
        return std::nullopt;
    entry.filename = std::move(*name);
    return entry;
}

} // namespace corvane::updater

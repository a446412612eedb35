#include "platform/cf/internal/xml_prescan.h"

#include "platform/cf/internal/plist_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace corvane::cf::internal {
namespace {

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_xml_space(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reason for refusing an integer's text, or nothing. A decimal text with leading zeros gets `canonical`,
// which libplist would otherwise read as octal.
std::optional<std::string_view> check_integer(std::string_view text, std::optional<std::string>& canonical) {
    text = trim_xml_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
    if (text.empty() || stop != end || text.front() == '+' || text.front() == '-')
        return "invalid integer";
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (error == std::errc::result_out_of_range || magnitude > limit)
        return "integer out of range";
    if (base == 10 && text.size() > 1 && text.front() == '0') {
        canonical = negative ? "-" + std::to_string(magnitude) : std::to_string(magnitude);
    }
    return std::nullopt;
}

// Must run under CLocaleScope: it reads the number as libplist will.
std::optional<std::string_view> check_real(std::string_view text) {
    const std::string copy(trim_xml_space(text));
    if (copy.empty())
        return "invalid real";
    char* stop = nullptr;
    std::strtod(copy.c_str(), &stop);
    if (stop != copy.c_str() + copy.size())
        return "invalid real";
    return std::nullopt;
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The form libplist writes and reads: YYYY-MM-DDTHH:MM:SSZ. libplist hands out the seconds since the
// reference date in 32 bits, so a date before 1933-12-13 or after 2069-01-19 is refused rather than read
// as a wrong one.
std::optional<std::string_view> check_date(std::string_view text) {
    text = trim_xml_space(text);
    static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kPattern.size())
        return "invalid date";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i])
            return "invalid date";
    }
    auto field = [&text](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 || minute > 59 ||
        second > 59)
        return "invalid date";
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return "invalid date";
    const int64_t unix_seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const int64_t seconds = unix_seconds - kReferenceDateUnix;
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return "date out of range";
    return std::nullopt;
}

bool has_odd_quotes(std::string_view text) {
    return std::count(text.begin(), text.end(), '"') % 2 != 0;
}

class XmlScanner {
public:
    XmlScanner(std::string_view text, std::string_view source, const PlistLimits& limits)
        : text_(text), source_(source), limits_(limits) {}

    // On success, the edits that make libplist read the document as written.
    Result<std::vector<TextEdit>> scan() {
        std::vector<TextEdit> edits;
        if (text_.starts_with("\xEF\xBB\xBF"))
            edits.push_back({0, 3, {}});
        int depth = 0;
        size_t at = 0;
        while ((at = text_.find('<', at)) != std::string_view::npos) {
            ++at;
            if (at >= text_.size())
                return not_a_property_list(source_);
            const std::string_view rest = text_.substr(at);
            if (rest.starts_with('?')) {
                if (!skip_to(at, "?>", Quotes::MustPair))
                    return not_a_property_list(source_);
            } else if (rest.starts_with("!--")) {
                at += 3; // "<!-->" does not close itself
                if (!skip_to(at, "-->", Quotes::Ignored))
                    return not_a_property_list(source_);
            } else if (rest.starts_with("![CDATA[")) {
                at += 8;
                if (!skip_to(at, "]]>", Quotes::Ignored))
                    return not_a_property_list(source_);
            } else if (rest.starts_with("!DOCTYPE")) {
                if (!skip_doctype(at))
                    return not_a_property_list(source_);
            } else if (rest.starts_with('!')) {
                return not_a_property_list(source_);
            } else {
                auto tag = read_tag(at);
                if (!tag)
                    return not_a_property_list(source_);
                const bool container = tag->name == "array" || tag->name == "dict";
                if (tag->closing) {
                    if (container && depth > 0)
                        --depth;
                } else if (container) {
                    // An empty container counts too: "<array/>" is as deep as "<array></array>".
                    if (depth + 1 > limits_.max_depth)
                        return failure(kPlistTooDeep, source_, too_deep_reason(limits_.max_depth));
                    // libplist keeps an empty root container open and puts what follows into it.
                    if (!tag->empty || depth == 0)
                        ++depth;
                } else if (!tag->empty &&
                           (tag->name == "integer" || tag->name == "real" || tag->name == "date")) {
                    CORVANE_TRY(check_leaf(tag->name, at, edits));
                }
            }
        }
        return edits;
    }

private:
    enum class Quotes { Ignored, MustPair };

    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false;
    };

    // Moves past the next `end`. With Quotes::MustPair the text before it must hold whole quoted strings,
    // so a reader that skips quoted text finds the same end.
    bool skip_to(size_t& at, std::string_view end, Quotes quotes) {
        const size_t found = text_.find(end, at);
        if (found == std::string_view::npos)
            return false;
        if (quotes == Quotes::MustPair && has_odd_quotes(text_.substr(at, found - at)))
            return false;
        at = found + end.size();
        return true;
    }

    // A DOCTYPE without markup inside: "<!DOCTYPE plist PUBLIC "..." "...">", or with an empty internal
    // subset. Declarations in a subset are refused: readers split them differently.
    bool skip_doctype(size_t& at) {
        const size_t end = text_.find('>', at);
        if (end == std::string_view::npos)
            return false;
        const std::string_view body = text_.substr(at, end - at);
        if (body.find('<') != std::string_view::npos || has_odd_quotes(body))
            return false;
        if (body.find('[') != std::string_view::npos && !body.ends_with(']'))
            return false;
        at = end + 1;
        return true;
    }

    // `at` is just past '<'. A tag ends at the first '>'; a '<' before it, or a '>' that could be inside
    // quotes, makes the document unreadable.
    std::optional<Tag> read_tag(size_t& at) {
        Tag tag;
        size_t name_start = at;
        if (text_[at] == '/') {
            tag.closing = true;
            ++name_start;
        }
        const size_t name_end = text_.find_first_of(" \r\n\t<>", name_start);
        if (name_end == std::string_view::npos)
            return std::nullopt;
        const size_t close = text_.find_first_of("<>", name_end);
        if (close == std::string_view::npos || text_[close] == '<')
            return std::nullopt;
        if (has_odd_quotes(text_.substr(name_end, close - name_end)))
            return std::nullopt;
        tag.name = text_.substr(name_start, name_end - name_start);
        tag.empty = text_[close - 1] == '/';
        if (tag.empty && tag.name.ends_with('/'))
            tag.name.remove_suffix(1);
        at = close + 1;
        return tag;
    }

    // `at` is just past the start tag of an integer, real or date.
    Status check_leaf(std::string_view name, size_t at, std::vector<TextEdit>& edits) {
        const size_t end = text_.find('<', at);
        if (end == std::string_view::npos)
            return not_a_property_list(source_);
        const std::string_view content = text_.substr(at, end - at);
        std::optional<std::string_view> refusal;
        std::optional<std::string> canonical;
        if (name == "integer")
            refusal = check_integer(content, canonical);
        else if (name == "real")
            refusal = check_real(content);
        else
            refusal = check_date(content);
        // Comments or CDATA inside a number would be joined by libplist; they are not worth supporting.
        const std::string closing = "</" + std::string(name);
        if (!refusal && !text_.substr(end).starts_with(closing))
            refusal = name == "integer" ? "invalid integer"
                      : name == "real"  ? "invalid real"
                                        : "invalid date";
        if (refusal)
            return failure(kPlistMalformed, source_, *refusal);
        if (canonical)
            edits.push_back({at, content.size(), std::move(*canonical)});
        return {};
    }

    std::string_view text_;
    std::string_view source_;
    const PlistLimits& limits_;
};

} // namespace

Result<std::vector<TextEdit>> prescan_xml(std::string_view text, std::string_view source,
                                          const PlistLimits& limits) {
    return XmlScanner(text, source, limits).scan();
}

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
    std::string result;
    result.reserve(text.size());
    size_t at = 0;
    for (const TextEdit& edit : edits) {
        result.append(text.substr(at, edit.offset - at));
        result.append(edit.replacement);
        at = edit.offset + edit.length;
    }
    result.append(text.substr(at));
    return result;
}

} // namespace corvane::cf::internal

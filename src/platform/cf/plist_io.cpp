#include "platform/cf/plist_io.h"

#include "platform/base/macroman.h"
#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <locale.h>
#include <plist/plist.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::cf {
namespace {

using base::Error;
using base::Result;
using base::Status;

constexpr std::string_view kBinaryMagic = "bplist00";
// Seconds from 1970-01-01 to 2001-01-01, the platform's reference date.
constexpr int64_t kReferenceDateUnix = 978307200;

Error failure(int32_t code, std::string_view source, std::string_view reason) {
    std::string text(source);
    text += ": ";
    text += reason;
    return Error(code, std::move(text));
}

std::string too_deep_reason(int max_depth) {
    return "nesting deeper than " + std::to_string(max_depth);
}

Error not_a_property_list(std::string_view source) {
    return failure(kPlistMalformed, source, "not a property list");
}

Error invalid_utf8(std::string_view source) {
    return failure(kPlistBadEncoding, source, "invalid UTF-8 in a string");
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

// ---------------------------------------------------------------------------------------------------------
// XML pre-scan.
//
// libplist builds its tree without a depth limit and frees it recursively, so the nesting is measured here
// before it sees the bytes: one pass over the markup, no recursion. The scan splits markup the way
// libplist does (comments end at the first "-->", CDATA at the first "]]>", a tag at its first '>'), and
// refuses the constructs where two readings could disagree (a quoted '>' inside a tag, markup inside a
// DOCTYPE), so that libplist never nests deeper than the depth counted here.
//
// It also checks the text of integers, reals and dates, which libplist would otherwise read leniently
// ("12abc" as 12, "010" as octal 8, a bad date as 1970, a huge integer as a negative one).

struct TextEdit {
    size_t offset;
    size_t length;
    std::string replacement;
};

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

// ---------------------------------------------------------------------------------------------------------
// libplist tree to Value, without recursion.

Value uid_value(uint64_t uid) {
    // A keyed-archive reference reads as the dictionary it is written as in XML.
    Value dictionary = Value::dictionary();
    dictionary.as_dictionary()->set("CF$UID", Value::integer(static_cast<int64_t>(uid)));
    return dictionary;
}

Result<Value> scalar_from_node(plist_t node, std::string_view source) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return Value::boolean(value != 0);
    }
    case PLIST_UINT: {
        // The pre-scan refused integers outside the signed range, so the bits are the signed value.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return Value::integer(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return Value::real(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::string value(text != nullptr ? text : "", text != nullptr ? length : 0);
        if (!base::utf8::is_valid(value))
            return invalid_utf8(source);
        return Value::string(std::move(value));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (bytes == nullptr)
            return Value::data({});
        const auto* first = reinterpret_cast<const uint8_t*>(bytes);
        return Value::data(std::vector<uint8_t>(first, first + length));
    }
    case PLIST_DATE: {
        // XML dates have whole seconds, so the microseconds are zero.
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return Value::date(seconds + microseconds / 1e6);
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return uid_value(uid);
    }
    default:
        return not_a_property_list(source);
    }
}

Result<Value> value_from_tree(plist_t root, std::string_view source, const PlistLimits& limits) {
    struct Frame {
        plist_t node;
        Value container;
        std::unique_ptr<void, FreeDeleter> iterator;
    };
    auto open = [](plist_t node, Value container) {
        void* iterator = nullptr;
        if (plist_get_node_type(node) == PLIST_ARRAY)
            plist_array_new_iter(node, &iterator);
        else
            plist_dict_new_iter(node, &iterator);
        return Frame{node, std::move(container), std::unique_ptr<void, FreeDeleter>(iterator)};
    };
    auto new_container = [](plist_t node) -> std::optional<Value> {
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            return Value::array();
        case PLIST_DICT:
            return Value::dictionary();
        default:
            return std::nullopt;
        }
    };

    std::optional<Value> root_container = new_container(root);
    if (!root_container)
        return scalar_from_node(root, source);
    if (limits.max_depth < 1)
        return failure(kPlistTooDeep, source, too_deep_reason(limits.max_depth));
    Value result = *root_container;
    std::vector<Frame> frames;
    frames.push_back(open(root, result));
    while (!frames.empty()) {
        Frame& frame = frames.back();
        plist_t child = nullptr;
        std::unique_ptr<char, FreeDeleter> key;
        if (frame.container.as_array() != nullptr) {
            plist_array_next_item(frame.node, frame.iterator.get(), &child);
            if (child == nullptr) {
                frames.pop_back();
                continue;
            }
        } else {
            char* key_text = nullptr;
            plist_dict_next_item(frame.node, frame.iterator.get(), &key_text, &child);
            key.reset(key_text);
            if (child == nullptr) {
                frames.pop_back();
                continue;
            }
            if (key_text == nullptr)
                return not_a_property_list(source);
            if (!base::utf8::is_valid(key_text))
                return invalid_utf8(source);
        }
        Value value;
        std::optional<Value> container = new_container(child);
        if (container) {
            if (static_cast<int>(frames.size()) >= limits.max_depth)
                return failure(kPlistTooDeep, source, too_deep_reason(limits.max_depth));
            value = *container;
        } else {
            auto scalar = scalar_from_node(child, source);
            if (!scalar)
                return scalar.error();
            value = std::move(*scalar);
        }
        if (Array* array = frame.container.as_array())
            array->push_back(value);
        else
            frame.container.as_dictionary()->set(key.get(), value);
        if (container)
            frames.push_back(open(child, std::move(value)));
    }
    return result;
}

Result<Value> parse_xml(std::span<const uint8_t> bytes, std::string_view source, const PlistLimits& limits) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CLocaleScope c_locale;
    auto edits = XmlScanner(text, source, limits).scan();
    if (!edits)
        return edits.error();
    std::string edited;
    std::string_view input = text;
    if (!edits->empty()) {
        edited = apply_edits(text, *edits);
        input = edited;
    }
    plist_t root = nullptr;
    plist_from_xml(input.data(), static_cast<uint32_t>(input.size()), &root);
    if (root == nullptr)
        return not_a_property_list(source);
    PlistNode owner(root);
    return value_from_tree(root, source, limits);
}

// ---------------------------------------------------------------------------------------------------------
// Binary property lists.
//
// Read by our own decoder rather than libplist's: libplist 2.2 expands shared objects once per reference
// (an 80-byte file of 22 nested shared arrays takes seconds, a few more takes hours), recurses without a
// limit, and loses the sign of a date's fraction (-0.5 reads as +0.5). This reader checks every offset,
// length and reference against the file before it uses it, walks the object graph with its own stack,
// refuses cycles and excess depth, and stops when the expanded tree has more nodes than the file has bytes.

class BinaryReader {
public:
    BinaryReader(std::span<const uint8_t> bytes, std::string_view source, const PlistLimits& limits)
        : bytes_(bytes), source_(source), limits_(limits) {}

    Result<Value> read() {
        CORVANE_TRY(read_trailer());
        auto top = object_at(top_object_);
        if (!top)
            return top.error();
        if (!is_container(*top))
            return scalar(*top);
        if (limits_.max_depth < 1)
            return failure(kPlistTooDeep, source_, too_deep_reason(limits_.max_depth));

        on_path_.assign(object_count_, false);
        Value result = new_container(*top);
        std::vector<Frame> frames;
        frames.push_back({*top, result, 0});
        on_path_[top_object_] = true;
        size_t expanded = 1;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.next == frame.object.count) {
                on_path_[frame.object.index] = false;
                frames.pop_back();
                continue;
            }
            const uint64_t position = frame.next++;
            const bool dictionary = frame.object.marker >> 4 == 0xD;
            std::string key;
            if (dictionary) {
                auto key_object = object_at(reference(frame.object, position));
                if (!key_object)
                    return key_object.error();
                auto key_text = dictionary_key(*key_object);
                if (!key_text)
                    return key_text.error();
                key = std::move(*key_text);
                ++expanded;
            }
            const uint64_t child_index =
                reference(frame.object, dictionary ? frame.object.count + position : position);
            if (++expanded > bytes_.size())
                return damaged("too many objects");
            auto child = object_at(child_index);
            if (!child)
                return child.error();
            Value value;
            if (is_container(*child)) {
                if (on_path_[child_index])
                    return damaged("reference cycle");
                if (static_cast<int>(frames.size()) >= limits_.max_depth)
                    return failure(kPlistTooDeep, source_, too_deep_reason(limits_.max_depth));
                value = new_container(*child);
            } else {
                auto decoded = scalar(*child);
                if (!decoded)
                    return decoded.error();
                value = std::move(*decoded);
            }
            if (dictionary)
                frame.container.as_dictionary()->set(key, value);
            else
                frame.container.as_array()->push_back(value);
            if (is_container(*child)) {
                on_path_[child_index] = true;
                frames.push_back({*child, std::move(value), 0});
            }
        }
        return result;
    }

private:
    // An object's marker and where its content lies; `count` is the length of a string, data, array or
    // dictionary.
    struct Object {
        uint64_t index = 0;
        uint8_t marker = 0;
        uint64_t count = 0;
        size_t content = 0;
    };

    struct Frame {
        Object object;
        Value container;
        uint64_t next;
    };

    Error damaged(std::string_view detail) const {
        return failure(kPlistMalformed, source_,
                       "damaged binary property list (" + std::string(detail) + ")");
    }

    uint64_t read_unsigned(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value = (value << 8) | bytes_[at + i];
        return value;
    }

    Status read_trailer() {
        constexpr size_t kTrailerSize = 32;
        if (bytes_.size() < kBinaryMagic.size() + 1 + kTrailerSize)
            return damaged("bad trailer");
        const size_t trailer = bytes_.size() - kTrailerSize;
        offset_size_ = bytes_[trailer + 6];
        reference_size_ = bytes_[trailer + 7];
        object_count_ = read_unsigned(trailer + 8, 8);
        top_object_ = read_unsigned(trailer + 16, 8);
        const uint64_t table = read_unsigned(trailer + 24, 8);
        if (offset_size_ < 1 || offset_size_ > 8 || reference_size_ < 1 || reference_size_ > 8 ||
            object_count_ == 0 || top_object_ >= object_count_ || table <= kBinaryMagic.size() ||
            table >= trailer || object_count_ > (trailer - table) / offset_size_)
            return damaged("bad trailer");
        offset_table_ = static_cast<size_t>(table);
        return {};
    }

    static bool is_container(const Object& object) {
        const int type = object.marker >> 4;
        return type == 0xA || type == 0xD;
    }

    static Value new_container(const Object& object) {
        return object.marker >> 4 == 0xA ? Value::array() : Value::dictionary();
    }

    // Objects lie between the header and the offset table; nothing is read outside that range.
    Result<Object> object_at(uint64_t index) const {
        if (index >= object_count_)
            return damaged("object reference out of range");
        const uint64_t offset = read_unsigned(offset_table_ + index * offset_size_, offset_size_);
        if (offset < kBinaryMagic.size() || offset >= offset_table_)
            return damaged("object offset out of range");
        Object object;
        object.index = index;
        object.marker = bytes_[offset];
        object.content = static_cast<size_t>(offset) + 1;
        const int type = object.marker >> 4;
        const int info = object.marker & 0xF;
        uint64_t length = 0;
        switch (type) {
        case 0x0:
            if (object.marker != 0x08 && object.marker != 0x09)
                return unknown_type(object.marker);
            break;
        case 0x1:
            if (info > 4)
                return unknown_type(object.marker);
            length = uint64_t{1} << info;
            break;
        case 0x2:
            if (info != 2 && info != 3)
                return unknown_type(object.marker);
            length = uint64_t{1} << info;
            break;
        case 0x3:
            if (object.marker != 0x33)
                return unknown_type(object.marker);
            length = 8;
            break;
        case 0x8:
            if (info != 0 && info != 1 && info != 3 && info != 7)
                return unknown_type(object.marker);
            length = static_cast<uint64_t>(info) + 1;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xD: {
            CORVANE_TRY(read_count(object, info));
            const uint64_t unit = type == 0x6   ? 2
                                  : type == 0xA ? reference_size_
                                  : type == 0xD ? 2u * reference_size_
                                                : 1;
            if (object.count > (offset_table_ - object.content) / unit)
                return damaged("object overruns the offset table");
            length = object.count * unit;
            break;
        }
        default:
            return unknown_type(object.marker);
        }
        if (object.content > offset_table_ || length > offset_table_ - object.content)
            return damaged("object overruns the offset table");
        return object;
    }

    // A count of 15 or more follows the marker as an integer object.
    Status read_count(Object& object, int info) const {
        if (info != 0xF) {
            object.count = static_cast<uint64_t>(info);
            return {};
        }
        if (object.content >= offset_table_)
            return damaged("object overruns the offset table");
        const uint8_t size_marker = bytes_[object.content];
        if (size_marker >> 4 != 0x1 || (size_marker & 0xF) > 3)
            return damaged("bad object length");
        const size_t size = size_t{1} << (size_marker & 0xF);
        if (size > offset_table_ - object.content - 1)
            return damaged("object overruns the offset table");
        object.count = read_unsigned(object.content + 1, size);
        object.content += 1 + size;
        return {};
    }

    Error unknown_type(uint8_t marker) const {
        char detail[32];
        std::snprintf(detail, sizeof detail, "unknown object type 0x%02X", marker);
        return damaged(detail);
    }

    uint64_t reference(const Object& container, uint64_t position) const {
        return read_unsigned(container.content + position * reference_size_, reference_size_);
    }

    Result<std::string> dictionary_key(const Object& object) const {
        const int type = object.marker >> 4;
        if (type != 0x5 && type != 0x6)
            return damaged("dictionary key is not a string");
        auto key = scalar(object);
        if (!key)
            return key.error();
        return *key->as_string();
    }

    Result<Value> scalar(const Object& object) const {
        const uint8_t* content = bytes_.data() + object.content;
        const int info = object.marker & 0xF;
        switch (object.marker >> 4) {
        case 0x0:
            return Value::boolean(object.marker == 0x09);
        case 0x1:
            return integer(object.content, size_t{1} << info);
        case 0x2: {
            if (info == 2) {
                uint32_t bits = static_cast<uint32_t>(read_unsigned(object.content, 4));
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                return Value::real(value);
            }
            return Value::real(read_double(object.content));
        }
        case 0x3:
            return Value::date(read_double(object.content));
        case 0x4:
            return Value::data(std::vector<uint8_t>(content, content + object.count));
        case 0x5: {
            std::string text(reinterpret_cast<const char*>(content), object.count);
            if (!base::utf8::is_valid(text))
                return invalid_utf8(source_);
            return Value::string(std::move(text));
        }
        case 0x6:
            return utf16_string(object);
        case 0x8:
            return uid_value(read_unsigned(object.content, static_cast<size_t>(info) + 1));
        default:
            return unknown_type(object.marker);
        }
    }

    double read_double(size_t at) const {
        const uint64_t bits = read_unsigned(at, 8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes hold values beyond the signed 64-bit range,
    // which this model cannot keep.
    Result<Value> integer(size_t at, size_t size) const {
        if (size <= 4)
            return Value::integer(static_cast<int64_t>(read_unsigned(at, size)));
        if (size == 8)
            return Value::integer(static_cast<int64_t>(read_unsigned(at, 8)));
        const uint64_t high = read_unsigned(at, 8);
        const uint64_t low = read_unsigned(at + 8, 8);
        const bool fits =
            (high == 0 && low <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ||
            (high == ~uint64_t{0} && low > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        if (!fits)
            return failure(kPlistMalformed, source_, "integer out of range");
        return Value::integer(static_cast<int64_t>(low));
    }

    Result<Value> utf16_string(const Object& object) const {
        std::string text;
        text.reserve(object.count);
        for (uint64_t i = 0; i < object.count; ++i) {
            char32_t unit = static_cast<char32_t>(read_unsigned(object.content + i * 2, 2));
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 >= object.count)
                    return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
                const char32_t low = static_cast<char32_t>(read_unsigned(object.content + (i + 1) * 2, 2));
                if (low < 0xDC00 || low > 0xDFFF)
                    return failure(kPlistBadEncoding, source_, "invalid UTF-16 in a string");
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            append_utf8(text, unit);
        }
        return Value::string(std::move(text));
    }

    static void append_utf8(std::string& text, char32_t code_point) {
        if (code_point < 0x80) {
            text.push_back(static_cast<char>(code_point));
        } else if (code_point < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else if (code_point < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        }
    }

    std::span<const uint8_t> bytes_;
    std::string_view source_;
    const PlistLimits& limits_;
    size_t offset_size_ = 0;
    size_t reference_size_ = 0;
    uint64_t object_count_ = 0;
    uint64_t top_object_ = 0;
    size_t offset_table_ = 0;
    std::vector<bool> on_path_;
};

// ---------------------------------------------------------------------------------------------------------
// Value to libplist, for writing.

class PlistBuilder {
public:
    explicit PlistBuilder(int max_depth) : max_depth_(max_depth) {}

    Result<PlistNode> build(const Value& value) {
        switch (value.type()) {
        case ValueType::Null:
            return Error(base::kParamErr, "a null value has no property-list form");
        case ValueType::Boolean:
            return PlistNode(plist_new_bool(*value.as_bool() ? 1 : 0));
        case ValueType::Integer:
            // libplist keeps integers as 64-bit patterns and writes them signed.
            return PlistNode(plist_new_uint(static_cast<uint64_t>(*value.as_integer())));
        case ValueType::Real:
            return PlistNode(plist_new_real(*value.as_real()));
        case ValueType::String: {
            CORVANE_TRY(check_text(*value.as_string(), "a string"));
            return PlistNode(plist_new_string(value.as_string()->c_str()));
        }
        case ValueType::Data: {
            const auto& bytes = *value.as_data();
            return PlistNode(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case ValueType::Date:
            return date(*value.as_date());
        case ValueType::Array:
        case ValueType::Dictionary:
            return container(value);
        }
        return Error(base::kParamErr, "unknown value type");
    }

private:
    // XML cannot hold U+0000, and libplist takes C strings.
    static Status check_text(const std::string& text, std::string_view what) {
        if (text.find('\0') != std::string::npos)
            return Error(base::kParamErr, std::string(what) + " contains a NUL character");
        if (!base::utf8::is_valid(text))
            return Error(kPlistBadEncoding, "invalid UTF-8 in " + std::string(what));
        return {};
    }

    // The XML form holds whole seconds. libplist would round a fraction toward zero, which moves a date
    // before 2001 forward; the fraction is dropped here instead, rounding down.
    static Result<PlistNode> date(double absolute_time) {
        const double seconds = std::floor(absolute_time);
        if (!std::isfinite(absolute_time) || seconds < std::numeric_limits<int32_t>::min() ||
            seconds > std::numeric_limits<int32_t>::max())
            return Error(base::kParamErr, "date out of range");
        return PlistNode(plist_new_date(static_cast<int32_t>(seconds), 0));
    }

    Result<PlistNode> container(const Value& value) {
        const void* identity = value.as_array() != nullptr ? static_cast<const void*>(value.as_array())
                                                           : static_cast<const void*>(value.as_dictionary());
        if (std::find(path_.begin(), path_.end(), identity) != path_.end())
            return Error(base::kParamErr, "a container holds itself");
        if (static_cast<int>(path_.size()) >= max_depth_)
            return Error(kPlistTooDeep, too_deep_reason(max_depth_));
        path_.push_back(identity);
        auto node =
            value.as_array() != nullptr ? array(*value.as_array()) : dictionary(*value.as_dictionary());
        path_.pop_back();
        return node;
    }

    Result<PlistNode> array(const Array& array) {
        PlistNode node(plist_new_array());
        for (const Value& item : array) {
            auto child = build(item);
            if (!child)
                return child.error();
            plist_array_append_item(node.get(), child->release());
        }
        return node;
    }

    Result<PlistNode> dictionary(const Dictionary& dictionary) {
        PlistNode node(plist_new_dict());
        for (const auto& [key, value] : dictionary) {
            CORVANE_TRY(check_text(key, "a dictionary key"));
            auto child = build(value);
            if (!child)
                return child.error();
            plist_dict_set_item(node.get(), key.c_str(), child->release());
        }
        return node;
    }

    int max_depth_;
    std::vector<const void*> path_;
};

// ---------------------------------------------------------------------------------------------------------
// Files.

Error file_failure(const std::filesystem::path& file, std::string_view what, int error) {
    return Error(base::code_for_errno(error),
                 file.string() + ": " + std::string(what) + ": " + std::generic_category().message(error));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // The name only has to be unlikely to collide; O_EXCL keeps a collision safe.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint64_t fallback = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32);
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string suffix;
    for (unsigned char byte : random)
        suffix.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    return suffix;
}

} // namespace

Result<Value> parse_property_list(std::span<const uint8_t> bytes, std::string_view source,
                                  const PlistLimits& limits) {
    if (bytes.size() > limits.max_bytes || bytes.size() > std::numeric_limits<uint32_t>::max())
        return failure(kPlistTooLarge, source,
                       "file is larger than " + std::to_string(limits.max_bytes) + " bytes");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kBinaryMagic))
        return BinaryReader(bytes, source, limits).read();
    if (text.find('<') == std::string_view::npos)
        return not_a_property_list(source);
    return parse_xml(bytes, source, limits);
}

Result<Value> read_property_list_file(const std::filesystem::path& file, const PlistLimits& limits) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the reader.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return file_failure(file, "cannot open", errno);
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return file_failure(file, "cannot examine", errno);
    if (!S_ISREG(info.st_mode))
        return Error(base::kIoErr, file.string() + ": not a regular file");
    const std::string source = file.string();
    const std::string too_large = "file is larger than " + std::to_string(limits.max_bytes) + " bytes";
    if (static_cast<uint64_t>(info.st_size) > limits.max_bytes)
        return failure(kPlistTooLarge, source, too_large);

    // The file may grow while it is read; never read more than one byte past the limit.
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > limits.max_bytes)
                return failure(kPlistTooLarge, source, too_large);
            bytes.resize(std::min(bytes.size() * 2, limits.max_bytes + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return file_failure(file, "cannot read", errno);
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return parse_property_list(bytes, source, limits);
}

Result<std::string> serialize_xml(const Value& value) {
    const PlistLimits limits;
    auto root = PlistBuilder(limits.max_depth).build(value);
    if (!root)
        return root.error();
    CLocaleScope c_locale;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root->get(), &xml, &length);
    if (xml == nullptr)
        return Error(base::kCoreFoundationUnknownErr, "the XML writer failed");
    std::string text(xml, length);
    plist_to_xml_free(xml);
    // Never write what the reader would refuse.
    if (text.size() > limits.max_bytes)
        return Error(kPlistTooLarge,
                     "property list is larger than " + std::to_string(limits.max_bytes) + " bytes");
    return text;
}

Status write_property_list_file(const std::filesystem::path& file, const Value& value, mode_t mode) {
    auto xml = serialize_xml(value);
    if (!xml)
        return Error(xml.error().code(), file.string() + ": " + xml.error().context());

    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / ("." + file.filename().string() + ".tmp-" + random_suffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return file_failure(file, "cannot create a temporary file", errno);
    }
    if (fd < 0)
        return file_failure(file, "cannot create a temporary file", EEXIST);

    base::UniqueFd temporary_fd(fd);
    auto abandon = [&](std::string_view what, int error) {
        if (temporary_fd.get() >= 0)
            temporary_fd.close();
        ::unlink(temporary.c_str());
        return file_failure(file, what, error);
    };
    // The mode is set before the sync, so that it is as durable as the contents.
    if (!write_all(temporary_fd.get(), *xml))
        return abandon("cannot write", errno);
    if (fchmod(temporary_fd.get(), mode & 07777) != 0)
        return abandon("cannot set the mode", errno);
    if (fsync(temporary_fd.get()) != 0)
        return abandon("cannot write", errno);
    if (temporary_fd.close() != 0)
        return abandon("cannot write", errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return abandon("cannot replace", errno);

    // The new name is in place; syncing the folder makes the rename itself durable. Some file systems
    // cannot sync a folder, and the file is already replaced, so a failure here is not reported.
    base::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() >= 0)
        (void)fsync(folder_fd.get());
    return {};
}

} // namespace corvane::cf

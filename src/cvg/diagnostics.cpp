/*
 * Routes log calls through one packed filter word: the front ends and the display calls test a
 * level against the filter, then format the text and hand it to the console under the app name.
 * The filter starts at the header's starting value. The override read from preferences can replace
 * it, once at construction and again each time `identify_app` changes the domain.
 * `set_initial_display_level` only takes effect while the filter still holds its starting value,
 * so an override loaded earlier wins.
 */
#include "cvg/diagnostics.h"

#include "cvg/describe.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace corvane::cvg {
namespace {

constexpr std::string_view kOverrideKey = "CVGDiagLevel";

// Measures on a copy of the list, because vsnprintf consumes a va_list, then formats from the
// original. A negative result (a format error) or zero length gives an empty string.
std::string format_text(const char* format, va_list arguments) {
    va_list measure;
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // Passing size() + 1 lets vsnprintf write its terminating NUL into the string's own terminator
    // slot, so all `length` characters fit.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// Trailing text after the digits is ignored ("1Fzz" gives 0x1F), and leading blanks are skipped.
// "0x" is skipped only when a hex digit follows, so "0x" alone reads the '0' as a digit and gives
// 0. Text with no hex digit gives nothing.
std::optional<uint32_t> parse_hex_level(std::string_view text) {
    size_t position = 0;
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
        ++position;
    if (text.size() - position > 2 && text[position] == '0' &&
        (text[position + 1] == 'x' || text[position + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[position + 2])))
        position += 2;
    uint64_t value = 0;
    bool any = false;
    for (; position < text.size() && std::isxdigit(static_cast<unsigned char>(text[position])); ++position) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[position])));
        uint64_t digit = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
        value = value * 16 + digit;
        // Clamping to 2^32 keeps the next step at most 2^32 * 16 + 15, well inside 64 bits, and
        // the end result becomes UINT32_MAX.
        if (value > UINT32_MAX)
            value = uint64_t{UINT32_MAX} + 1; // saturate; keeps the sum from overflowing on long texts
        any = true;
    }
    if (!any)
        return std::nullopt;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

} // namespace

// A string is read as hex; an integer keeps its low 32 bits, so -1 becomes 0xFFFFFFFF. Other
// numbers are tried as int64_t.
std::optional<uint32_t> read_diagnostic_level(const cf::Value& value) {
    if (const std::string* text = value.as_string())
        return parse_hex_level(*text);
    if (auto integer = value.as_integer())
        return static_cast<uint32_t>(static_cast<uint64_t>(*integer));
    if (auto number = value.number_as<int64_t>())
        return static_cast<uint32_t>(static_cast<uint64_t>(number->value));
    return std::nullopt;
}

Diagnostics::Diagnostics(ConsoleLog& console, cf::Preferences* preferences, std::string app_name,
                         std::string app_id)
    : console_(console), preferences_(preferences), app_name_(std::move(app_name)),
      app_id_(std::move(app_id)) {
    load_diagnostic_override();
}

void Diagnostics::identify_app(std::optional<std::string> name, std::optional<std::string> id) {
    app_name_ = name.value_or(std::string());
    app_id_ = id.value_or(std::string());
    load_diagnostic_override();
}

void Diagnostics::load_diagnostic_override() {
    // Without a preference store or an app id there is no domain to read. An absent or unusable
    // value also leaves the filter as it was.
    if (preferences_ == nullptr || app_id_.empty())
        return;
    cf::Value value =
        preferences_->copy_value(kOverrideKey, app_id_, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    if (auto level = read_diagnostic_level(value))
        set_filter(*level);
}

void Diagnostics::set_initial_display_level(uint32_t level) {
    // The test is on the values, not on whether an override ran. An override that sets exactly
    // categories 0x8000 and priority 0 still counts as untouched and is replaced here.
    if (category_flags() == kStartingCategoryFlags && priority() == kStartingPriority)
        set_filter(level);
}

void Diagnostics::set_filter(uint32_t level) {
    filter_.store(level, std::memory_order_relaxed);
}

uint16_t Diagnostics::category_flags() const {
    return static_cast<uint16_t>(filter_.load(std::memory_order_relaxed) >> 16);
}

uint16_t Diagnostics::priority() const {
    return static_cast<uint16_t>(filter_.load(std::memory_order_relaxed) & 0xFFFF);
}

bool Diagnostics::will_show_level(uint32_t level) const {
    // One load gives both halves from the same update. Example: kLevelError 0x00802000 is category
    // 0x0080, priority 0x2000. It shows only when the filter's categories include bit 0x0080 and
    // its priority is at least 0x2000. The starting filter 0x80000000 has 0x8000 & 0x0080 = 0, so
    // it is hidden.
    uint32_t filter = filter_.load(std::memory_order_relaxed);
    auto categories = static_cast<uint16_t>(filter >> 16);
    auto shown_priority = static_cast<uint16_t>(filter & 0xFFFF);
    return (categories & static_cast<uint16_t>(level >> 16)) != 0 &&
           shown_priority >= static_cast<uint16_t>(level & 0xFFFF);
}

void Diagnostics::display_diagnostic(std::string_view text, uint32_t level) {
    if (will_show_level(level))
        console_.write_line(app_name_, text);
}

void Diagnostics::display_object(const cf::Value& object, uint32_t level) {
    if (will_show_level(level))
        console_.write_line(app_name_, describe(object));
}

void Diagnostics::write_formatted(uint32_t level, const char* format, va_list arguments) {
    // Formatting costs more than the filter: skip it for lines that are not written.
    if (!will_show_level(level))
        return;
    // The formatted result goes to write_line as plain data.
    console_.write_line(app_name_, format_text(format, arguments));
}

// Each generated front end fixes a level and forwards its arguments. va_end runs after
// write_formatted, which only reads the list.
#define CORVANE_DIAG_FRONT_END(name, level)                                                                  \
    void Diagnostics::name(const char* format, ...) {                                                        \
        va_list arguments;                                                                                   \
        va_start(arguments, format);                                                                         \
        write_formatted(level, format, arguments);                                                           \
        va_end(arguments);                                                                                   \
    }

CORVANE_DIAG_FRONT_END(info, kLevelInfo)
CORVANE_DIAG_FRONT_END(error, kLevelError)
CORVANE_DIAG_FRONT_END(warning, kLevelWarning)
CORVANE_DIAG_FRONT_END(severe, kLevelSevere)
CORVANE_DIAG_FRONT_END(generic, kLevelGeneric)

#undef CORVANE_DIAG_FRONT_END

void Diagnostics::diag(uint32_t level, const char* format, ...) {
    // Like the fixed-level front ends, but the caller supplies the level.
    va_list arguments;
    va_start(arguments, format);
    write_formatted(level, format, arguments);
    va_end(arguments);
}

} // namespace corvane::cvg

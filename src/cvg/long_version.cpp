/*
 * Parses dotted version texts into the packed long-version number. A small scanner skips blanks
 * before every token and either consumes a recognised token or leaves the position unchanged.
 * `parse_long_version` calls it in a fixed order: major, '.', minor, then an optional '.' and
 * bug-fix, then an optional stage letter with its build, requiring the end of the text. It then
 * packs the parts with `encode_long_version`.
 */
#include "cvg/long_version.h"

#include <cctype>

namespace corvane::cvg {
namespace {

constexpr uint32_t kLargestPart = 0x7FFFFFFF;

class VersionScanner {
public:
    explicit VersionScanner(std::string_view text) : text_(text) {}

    // Consumes trailing blanks, so "1.2 " ends here.
    bool at_end() {
        skip_blanks();
        return position_ == text_.size();
    }

    // No sign is accepted, so "-1" fails. Values saturate while scanning: "99999999999" gives
    // 2147483647 and keeps reading digits.
    std::optional<uint32_t> integer() {
        skip_blanks();
        if (position_ == text_.size() || !std::isdigit(static_cast<unsigned char>(text_[position_])))
            return std::nullopt;
        uint64_t value = 0;
        while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) {
            value = value * 10 + static_cast<uint64_t>(text_[position_] - '0');
            if (value > kLargestPart)
                value = kLargestPart;
            ++position_;
        }
        return static_cast<uint32_t>(value);
    }

    bool literal(char expected) {
        skip_blanks();
        if (position_ == text_.size() || text_[position_] != expected)
            return false;
        ++position_;
        return true;
    }

    // Consumes the letter only when it names a stage; the match ignores case, and 'r' and 'f' both
    // mean Release.
    std::optional<VersionStage> stage() {
        skip_blanks();
        if (position_ == text_.size())
            return std::nullopt;
        switch (std::tolower(static_cast<unsigned char>(text_[position_]))) {
        case 'd':
            ++position_;
            return VersionStage::Development;
        case 'a':
            ++position_;
            return VersionStage::Alpha;
        case 'b':
            ++position_;
            return VersionStage::Beta;
        case 'r':
        case 'f':
            ++position_;
            return VersionStage::Release;
        default:
            return std::nullopt;
        }
    }

private:
    void skip_blanks() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
            ++position_;
    }

    std::string_view text_;
    size_t position_ = 0;
};

} // namespace

uint32_t encode_long_version(uint32_t major, uint32_t minor, uint32_t bug_fix, VersionStage stage,
                             uint32_t build) {
    // Worked example, 1.2.3b4: 0x01000000 | 0x00020000 | 0x0300 | (2 << 6 = 0x80) | 4 =
    // 0x01020384.
    return (major << 24) | (minor << 16) | (bug_fix << 8) | (static_cast<uint32_t>(stage) << 6) | build;
}

std::optional<uint32_t> parse_long_version(std::string_view text) {
    VersionScanner scanner(text);
    auto major = scanner.integer();
    if (!major || !scanner.literal('.'))
        return std::nullopt;
    auto minor = scanner.integer();
    if (!minor)
        return std::nullopt;
    uint32_t bug_fix = 0;
    // "1.2" encodes as 1.2.0, a release with build 0.
    if (scanner.at_end())
        return encode_long_version(*major, *minor, 0, VersionStage::Release, 0);
    // Without a second dot a stage may follow the minor number directly: "1.2b3" is 1.2.0, beta,
    // build 3.
    if (scanner.literal('.')) {
        auto scanned = scanner.integer();
        if (!scanned)
            return std::nullopt;
        bug_fix = *scanned;
        if (scanner.at_end())
            return encode_long_version(*major, *minor, bug_fix, VersionStage::Release, 0);
    }
    auto stage = scanner.stage();
    if (!stage)
        return std::nullopt;
    // A stage needs a build number, so "1.2.3r" fails, and anything left over (such as ".4") fails
    // too.
    auto build = scanner.integer();
    if (!build || !scanner.at_end())
        return std::nullopt;
    return encode_long_version(*major, *minor, bug_fix, *stage, *build);
}

} // namespace corvane::cvg

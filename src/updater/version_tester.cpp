/*
 * Holds a reference version and up to three optional clauses, read from a test dictionary and
 * checked against an installed version text. An exact text match passes at once when Equals is
 * true. Otherwise both texts must parse as long versions, which are compared as unsigned numbers
 * with the clauses joined by OR. Unparsable text makes the test false. Every evaluation logs its
 * inputs and its verdict.
 */
#include "updater/version_tester.h"

#include "cvg/key_path.h"
#include "cvg/long_version.h"
#include "updater/internal/test_dictionary.h"

namespace corvane::updater {
namespace {

// Looks only at the top level and only at number values; an absent key or a value of another class
// gives nothing.
std::optional<bool> read_flag(const cf::Value& dictionary, std::string_view key) {
    return cvg::number_bool(cvg::find_key(key, dictionary, cvg::ValueClass::Number, cvg::Recursion::No));
}

} // namespace

VersionTester::VersionTester(std::string version, std::optional<bool> equals, std::optional<bool> lesser,
                             std::optional<bool> greater)
    : version_(std::move(version)), equals_(equals), lesser_(lesser), greater_(greater) {}

std::optional<VersionTester> VersionTester::from_dictionary(const cf::Value& dictionary) {
    // "Version" must be a string directly in this dictionary; nested dictionaries are not
    // searched.
    cf::Value version = cvg::find_key("Version", dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    if (version.is_null())
        return std::nullopt;
    auto equals = read_flag(dictionary, "Equals");
    auto greater = read_flag(dictionary, "Greater");
    auto lesser = read_flag(dictionary, "Lesser");
    // At least one clause is required, so a tester always has something to compare.
    if (!equals && !greater && !lesser)
        return std::nullopt;
    return VersionTester(*version.as_string(), equals, lesser, greater);
}

bool VersionTester::evaluate_with_version(std::string_view installed, cvg::Diagnostics& diagnostics) const {
    bool result = false;
    // The text shortcut applies only when Equals is present and true. For example, "1.0" against
    // "1.0" passes without parsing.
    if (equals_.value_or(false) && installed == version_) {
        result = true;
    } else {
        auto installed_long = cvg::parse_long_version(installed);
        // The reference is parsed only when the installed text parsed, so either failure leaves
        // result false.
        auto reference_long = installed_long ? cvg::parse_long_version(version_) : std::nullopt;
        if (installed_long && reference_long) {
            uint32_t left = *installed_long;
            uint32_t right = *reference_long;
            diagnostics.info("  Testing Numeric Versions, v1=%lx, v2=%lx", static_cast<unsigned long>(left),
                             static_cast<unsigned long>(right));
            // A false clause passes when its comparison is false. With Equals=NO, left=3 and
            // right=5 the result is true; with Greater=YES, Equals=YES, left=3 and right=5 every
            // clause fails, so the result is false.
            result = equals_ && (left == right) == *equals_;
            if (greater_ && (left > right) == *greater_)
                result = true;
            if (lesser_ && (left < right) == *lesser_)
                result = true;
        }
    }
    // Absent clauses print as blanks in the log line.
    auto label = [](const std::optional<bool>& clause, const char* name) { return clause ? name : " "; };
    auto value = [](const std::optional<bool>& clause) { return !clause ? " " : *clause ? "YES  " : "NO  "; };
    diagnostics.info("  Evaluating Version test, v1=%.*s, v2=%s; %s%s%s%s%s%s%s",
                     static_cast<int>(installed.size()), installed.data(), version_.c_str(),
                     label(equals_, "Equals="), value(equals_), label(lesser_, "Lesser="), value(lesser_),
                     label(greater_, "Greater="), value(greater_), internal::verdict(result));
    return result;
}

} // namespace corvane::updater

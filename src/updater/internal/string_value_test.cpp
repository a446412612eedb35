/*
 * Builds and runs the StringValue update test. The maker accepts a dictionary whose only key is
 * StringValue, and pulls the FullPath, StringName and Value strings plus an optional numeric
 * Substring flag. At evaluation the test reads the strings file at the path and looks the name up.
 * It passes when the found text equals the value, or contains it when Substring is set. A name
 * with a slash, an unreadable file or a missing key all fail, and every evaluation logs its inputs
 * and verdict.
 */
#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "platform/cf/strings_table.h"
#include "updater/internal/test_dictionary.h"
#include "updater/internal/test_kinds.h"

namespace corvane::updater::internal {
namespace {

class StringValueTest final : public UpdateTest {
public:
    StringValueTest(std::string full_path, std::string string_name, std::string string_value,
                    bool is_substring)
        : full_path_(std::move(full_path)), string_name_(std::move(string_name)),
          string_value_(std::move(string_value)), is_substring_(is_substring) {}

    // The session is not used. Any lookup failure leaves result false, so the log line still
    // prints with a failed verdict. Example: value "ab" against found text "xabc" passes only with
    // Substring set.
    bool evaluate(const TestSession&, cvg::Diagnostics& diagnostics) const override {
        bool result = false;
        if (auto found = lookup())
            result =
                is_substring_ ? found->find(string_value_) != std::string::npos : *found == string_value_;
        diagnostics.info("  Evaluating StringValue test: File=%s Key=%s Value=%s Substring=%s %s",
                         full_path_.c_str(), string_name_.c_str(), string_value_.c_str(),
                         cvg::yes_no(is_substring_), verdict(result));
        return result;
    }

private:
    // The key is a key path; a strings file is flat, so a path of two or more parts never matches.
    std::optional<std::string> lookup() const {
        if (string_name_.find('/') != std::string::npos)
            return std::nullopt;
        // The file is read again on every evaluation. An unreadable file fails the same way as a
        // missing key.
        auto table = cf::StringsTable::read_file(full_path_);
        if (!table.ok())
            return std::nullopt;
        const std::string* found = table->find(string_name_);
        if (found == nullptr)
            return std::nullopt;
        // The text is copied out because the table is a local and is gone after return.
        return *found;
    }

    std::string full_path_;
    std::string string_name_;
    std::string string_value_;
    bool is_substring_;
};

} // namespace

std::unique_ptr<UpdateTest> string_value_test(const cf::Value& dictionary) {
    if (!is_test_dictionary(dictionary, "StringValue"))
        return nullptr;
    auto path = string_at(dictionary, "StringValue/FullPath");
    auto name = string_at(dictionary, "StringValue/StringName");
    auto value = string_at(dictionary, "StringValue/Value");
    // All three strings are required. If any one is missing or not a string, the dictionary is
    // rejected rather than turned into a test that always fails.
    if (!path || !name || !value)
        return nullptr;
    // Substring is optional: when number_bool yields nothing, the test falls back to an exact
    // match.
    auto substring = cvg::number_bool(
        cvg::find_key("StringValue/Substring", dictionary, cvg::ValueClass::Number, cvg::Recursion::No));
    return std::make_unique<StringValueTest>(std::move(*path), std::move(*name), std::move(*value),
                                             substring.value_or(false));
}

} // namespace corvane::updater::internal

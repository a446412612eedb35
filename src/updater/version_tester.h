// The version comparison of the "InstallerVersion", "BundleVersion" and "PlistVersion" tests: an
// installed version text against a reference, by any of equal, greater and lesser, the clauses joined by
// OR ("Greater" and "Equals" both true mean "at least the reference").
//
// Versions compare as long versions (cvg/long_version.h), unsigned. A plain value; no callbacks.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

class VersionTester {
public:
    VersionTester(std::string version, std::optional<bool> equals, std::optional<bool> lesser,
                  std::optional<bool> greater);

    // From the dictionary of a version test: "Version" (string) and at least one of "Equals", "Greater",
    // "Lesser" (boolean numbers); nothing otherwise.
    static std::optional<VersionTester> from_dictionary(const cf::Value& dictionary);

    // Whether the installed version passes; writes "  Testing Numeric Versions, ..." when both parse and
    // always "  Evaluating Version test, ..." at the info level.
    [[nodiscard]] bool evaluate_with_version(std::string_view installed, cvg::Diagnostics& diagnostics) const;

    [[nodiscard]] const std::string& version() const { return version_; }

private:
    std::string version_;
    std::optional<bool> equals_;
    std::optional<bool> lesser_;
    std::optional<bool> greater_;
};

} // namespace corvane::updater

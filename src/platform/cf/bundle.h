// Bundles: folders that hold a program or plug-in with its resources.
//
//   Name.ext/Contents/Info.plist                 the info dictionary
//   Name.ext/Contents/MacOS/<executable>         named by CFBundleExecutable
//   Name.ext/Contents/Resources/                 resources that are the same in every language
//   Name.ext/Contents/Resources/<lang>.lproj/    localized resources and string tables
//
// Resources are found first in Resources/ (or its subfolder), then in the .lproj folders of the language
// order: the preferred languages ("English", then "en", unless set), then the bundle's
// CFBundleDevelopmentRegion. Localized strings come from <table>.strings found the same way; a missing
// key or table yields the key itself. Parsed tables are cached for the bundle's lifetime.
//
// Names, types, subfolders, tables and languages are single path components: a "/" or a component of
// "." or ".." is refused (kParamErr), so a name from a file cannot reach outside the bundle.
//
// Errors: a missing bundle folder or resource is kFnfErr; an Info.plist that exists but cannot be read as
// a dictionary fails `create` with the reader's code. A Bundle is a plain value and not thread-safe.
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/result.h"
#include "platform/cf/strings_table.h"
#include "platform/cf/value.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cf {

class Bundle {
public:
    static base::Result<Bundle> create(const std::filesystem::path& path);

    // The bundle whose Contents/MacOS/ folder holds `executable` after links are resolved.
    static base::Result<Bundle> main_bundle_for_executable(const std::filesystem::path& executable);
    // The running program's bundle, found from /proc/self/exe.
    static base::Result<Bundle> main_bundle();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path resources_dir() const { return path_ / "Contents" / "Resources"; }

    // Empty when the bundle has no Info.plist.
    [[nodiscard]] const Dictionary& info_dictionary() const { return *info_.as_dictionary(); }
    // CFBundleIdentifier, when it is a string.
    [[nodiscard]] std::optional<std::string> identifier() const;
    // CFBundleSignature, when it is a string of exactly four bytes.
    [[nodiscard]] std::optional<base::FourCharCode> signature() const;
    // Contents/MacOS/<CFBundleExecutable>; kFnfErr when the key is missing or the file does not exist.
    [[nodiscard]] base::Result<std::filesystem::path> executable_path() const;

    // The resource "<name>.<type>" (just "<name>" when type is empty), optionally in a subfolder.
    [[nodiscard]] base::Result<std::filesystem::path>
    resource_path(std::string_view name, std::string_view type, std::string_view subfolder = {}) const;
    // Every resource whose name ends in ".<type>" (every one when type is empty), files and folders,
    // including names that begin with "."; sorted by file name. A missing folder gives an empty list.
    [[nodiscard]] base::Result<std::vector<std::filesystem::path>>
    resources_of_type(std::string_view type, std::string_view subfolder = {}) const;

    // The localized text for `key` from <table>.strings, or the key itself. A table that cannot be parsed
    // counts as missing and is reported once on standard error.
    [[nodiscard]] std::string localized_string(std::string_view key,
                                               std::string_view table = "Localizable") const;

    // Replaces the preferred languages (invalid names are skipped) and drops the cached tables.
    void set_preferred_languages(std::vector<std::string> languages);
    [[nodiscard]] const std::vector<std::string>& preferred_languages() const { return languages_; }

private:
    Bundle(std::filesystem::path path, Value info);
    // The .lproj folders to search, best first; only those that exist.
    [[nodiscard]] std::vector<std::filesystem::path> localized_dirs() const;

    std::filesystem::path path_;
    Value info_;
    std::vector<std::string> languages_;
    mutable std::map<std::string, StringsTable, std::less<>> tables_;
};

} // namespace corvane::cf

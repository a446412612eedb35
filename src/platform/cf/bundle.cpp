/*
 * Locates a bundle folder, loads its Info.plist, and answers questions about its executable,
 * resources and localized strings. create and the main_bundle lookups check the folder and read
 * the info dictionary once; every later query builds paths under Contents/ from that dictionary
 * and the preferred languages. Resource lookups share one search order, Resources/ first and then
 * localized_dirs(), and localized_string reuses resource_path to find string tables, caching each
 * parsed table in tables_ until set_preferred_languages changes the order.
 */
#include "platform/cf/bundle.h"

#include "platform/base/log.h"
#include "platform/cf/plist_io.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace corvane::cf {
namespace {

using base::Error;
using base::Result;

// One path component that stays where it is put.
bool is_single_component(std::string_view name) {
    // Rejects "", ".", "..", any "/" and any embedded NUL, so joining the name to a folder adds
    // exactly one component below it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Type and subfolder may be empty, meaning none; the name may not.
base::Status check_names(std::string_view name, std::string_view type, std::string_view subfolder) {
    auto bad = [](std::string_view what, std::string_view text) {
        return Error(base::kParamErr, "resource " + std::string(what) + " \"" + std::string(text) +
                                          "\" is not a single path component");
    };
    if (!is_single_component(name))
        return bad("name", name);
    if (!type.empty() && !is_single_component(type))
        return bad("type", type);
    if (!subfolder.empty() && !is_single_component(subfolder))
        return bad("subfolder", subfolder);
    return {};
}

// "Info" with "plist" gives "Info.plist"; with an empty type the name is used as it is.
std::string resource_file_name(std::string_view name, std::string_view type) {
    std::string file(name);
    if (!type.empty())
        file.append(".").append(type);
    return file;
}

// The file name must be longer than the type and have a dot just before it: "plist" matches
// "a.plist" but neither "plist" nor "aplist".
bool has_type(const std::string& file_name, std::string_view type) {
    if (type.empty())
        return true;
    return file_name.size() > type.size() && file_name.ends_with(type) &&
           file_name[file_name.size() - type.size() - 1] == '.';
}

const std::vector<std::string>& default_languages() {
    static const std::vector<std::string> languages = {"English", "en"};
    return languages;
}

} // namespace

// The constructor is private, so a Bundle comes only from create, which makes sure info_ holds a
// dictionary; info_dictionary relies on that when it dereferences without a check.
Bundle::Bundle(std::filesystem::path path, Value info)
    : path_(std::move(path)), info_(std::move(info)), languages_(default_languages()) {}

Result<Bundle> Bundle::create(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return Error(base::kFnfErr, path.string() + ": no such bundle folder");
    if (!std::filesystem::is_directory(status))
        return Error(base::kParamErr, path.string() + ": not a folder");
    auto info_file = path / "Contents" / "Info.plist";
    auto info = read_property_list_file(info_file);
    // A missing Info.plist is allowed and yields an empty dictionary; any other read failure is
    // passed back with the reader's code.
    if (!info) {
        if (info.code() != base::kFnfErr)
            return info.error();
        return Bundle(path, Value::dictionary());
    }
    if (info->as_dictionary() == nullptr)
        return Error(kPlistMalformed, info_file.string() + ": the top level is not a dictionary");
    return Bundle(path, std::move(*info));
}

Result<Bundle> Bundle::main_bundle_for_executable(const std::filesystem::path& executable) {
    std::error_code error;
    // canonical resolves links first, so a link to the executable from outside the bundle still
    // finds the real folder; /apps/Foo.app/Contents/MacOS/foo gives the bundle /apps/Foo.app.
    auto real = std::filesystem::canonical(executable, error);
    if (error)
        return Error(base::kFnfErr, executable.string() + ": " + error.message());
    auto macos = real.parent_path();
    auto contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return Error(base::kFnfErr, real.string() + ": not inside a bundle's Contents/MacOS folder");
    return create(contents.parent_path());
}

Result<Bundle> Bundle::main_bundle() {
    return main_bundle_for_executable("/proc/self/exe");
}

std::optional<std::string> Bundle::identifier() const {
    const std::string* text = info_dictionary().get("CFBundleIdentifier").as_string();
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<base::FourCharCode> Bundle::signature() const {
    const std::string* text = info_dictionary().get("CFBundleSignature").as_string();
    return text != nullptr ? base::fourcc_from_string(*text) : std::nullopt;
}

Result<std::filesystem::path> Bundle::executable_path() const {
    const std::string* name = info_dictionary().get("CFBundleExecutable").as_string();
    if (name == nullptr)
        return Error(base::kFnfErr, path_.string() + ": Info.plist names no CFBundleExecutable");
    // The name comes from the plist, so it is checked like any resource name before being joined
    // to MacOS/.
    if (!is_single_component(*name))
        return Error(base::kParamErr, path_.string() + ": CFBundleExecutable \"" + *name +
                                          "\" is not a single path component");
    auto file = path_ / "Contents" / "MacOS" / *name;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return Error(base::kFnfErr, file.string() + ": no such file");
    return file;
}

std::vector<std::filesystem::path> Bundle::localized_dirs() const {
    std::vector<std::string> order = languages_;
    // The development region goes after the preferred languages, so it serves only as a fallback.
    if (const std::string* region = info_dictionary().get("CFBundleDevelopmentRegion").as_string())
        order.push_back(*region);
    std::vector<std::filesystem::path> dirs;
    for (const auto& language : order) {
        if (!is_single_component(language))
            continue;
        auto dir = resources_dir() / (language + ".lproj");
        std::error_code error;
        // Only existing folders are kept and a folder reached twice is listed once; languages
        // {"English", "en"} with region "en" list en.lproj a single time.
        if (std::filesystem::is_directory(dir, error) &&
            std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(std::move(dir));
    }
    return dirs;
}

Result<std::filesystem::path> Bundle::resource_path(std::string_view name, std::string_view type,
                                                    std::string_view subfolder) const {
    CORVANE_TRY(check_names(name, type, subfolder));
    std::string file_name = resource_file_name(name, type);
    // Resources/ itself comes first, so an unlocalized file is found before any localized copy of
    // the same name.
    std::vector<std::filesystem::path> bases = {resources_dir()};
    for (auto& dir : localized_dirs())
        bases.push_back(std::move(dir));
    for (const auto& folder : bases) {
        // The first existing candidate wins; a failed status check counts as absent.
        auto candidate = subfolder.empty() ? folder / file_name : folder / subfolder / file_name;
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            return candidate;
    }
    std::string shown = subfolder.empty() ? file_name : std::string(subfolder) + "/" + file_name;
    return Error(base::kFnfErr, path_.string() + ": no resource " + shown);
}

Result<std::vector<std::filesystem::path>> Bundle::resources_of_type(std::string_view type,
                                                                     std::string_view subfolder) const {
    if (!type.empty() && !is_single_component(type))
        return Error(base::kParamErr,
                     "resource type \"" + std::string(type) + "\" is not a single path component");
    if (!subfolder.empty() && !is_single_component(subfolder))
        return Error(base::kParamErr,
                     "resource subfolder \"" + std::string(subfolder) + "\" is not a single path component");
    std::vector<std::filesystem::path> bases = {resources_dir()};
    for (auto& dir : localized_dirs())
        bases.push_back(std::move(dir));

    // A name found in an earlier folder hides the same name in a later one.
    std::map<std::string, std::filesystem::path> found;
    for (const auto& folder : bases) {
        auto dir = subfolder.empty() ? folder : folder / subfolder;
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error))
            continue;
        std::filesystem::directory_iterator entries(dir, error);
        if (error)
            return Error(base::kIoErr, dir.string() + ": " + error.message());
        for (const auto& entry : entries) {
            std::string file_name = entry.path().filename().string();
            // At the top of Resources/ the .lproj folders hold languages rather than resources, so
            // they are skipped here; their contents are searched as separate bases.
            if (folder == resources_dir() && subfolder.empty() && file_name.ends_with(".lproj"))
                continue;
            if (has_type(file_name, type))
                found.emplace(file_name, entry.path());
        }
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(found.size());
    for (auto& [name, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::string Bundle::localized_string(std::string_view key, std::string_view table) const {
    // tables_ has a transparent comparator, so the string_view finds an entry without building a
    // string.
    auto cached = tables_.find(table);
    if (cached == tables_.end()) {
        StringsTable parsed;
        if (auto file = resource_path(table, "strings"); file.ok()) {
            auto read = StringsTable::read_file(*file);
            if (read.ok())
                parsed = std::move(*read);
            else
                base::log_line(read.error().context());
        }
        // The table is cached even when it was missing or failed to parse, so the file is read and
        // any failure logged only once per table.
        cached = tables_.emplace(std::string(table), std::move(parsed)).first;
    }
    return cached->second.lookup(key);
}

void Bundle::set_preferred_languages(std::vector<std::string> languages) {
    // Invalid names are dropped so localized_dirs never builds a path from them, and the cache is
    // cleared because the languages decide which .strings file each table came from.
    std::erase_if(languages, [](const std::string& language) { return !is_single_component(language); });
    languages_ = std::move(languages);
    tables_.clear();
}

} // namespace corvane::cf

/*
 * Builds and checks the server paths and URLs the downloader uses. Every function works on the
 * parts that split cuts at each "/". Server folders are repaired by normalize_server_path, while
 * relative file paths from the update information are only accepted or refused by
 * is_safe_relative_path. Folder choice, file folders and listing paths all pass through
 * normalisation before ftp_url escapes each part into a URL. No state is shared.
 */
#include "updater/ftp_paths.h"

#include <vector>

namespace corvane::updater {
namespace {

// Keeps empty parts, so "" gives one empty part and "a//b/" gives "a", "", "b", "". The `<=` lets
// the text after the last slash, even an empty one, become a part.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string join(std::string_view folder, std::string_view relative) {
    std::string joined(folder);
    joined += '/';
    joined.append(relative);
    return joined;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_server_character(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
}

} // namespace

std::string normalize_server_path(std::string_view path) {
    std::vector<std::string_view> kept;
    for (std::string_view part : split(path)) {
        // Empty parts come from leading, doubled or trailing slashes, so "//a/./b/" normalises to
        // "/a/b".
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." at the top is dropped rather than kept, so "a/../.." gives "/" and a path can
            // never climb above the root.
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty())
        return "/";
    std::string out;
    for (std::string_view part : kept) {
        out += '/';
        out.append(part);
    }
    return out;
}

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    // Refuses a part instead of normalising it, so "sub/../a" and "sub/" are refused even though
    // they would stay inside the folder.
    for (std::string_view part : split(path)) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

std::string_view last_path_component(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string command_folder(std::string_view directory, std::string_view command_directory,
                           std::string_view downloader_directory) {
    if (!directory.empty())
        return normalize_server_path(directory);
    if (!command_directory.empty())
        return normalize_server_path(command_directory);
    if (!downloader_directory.empty())
        return normalize_server_path(downloader_directory);
    return "/";
}

std::string file_folder(std::string_view folder, std::string_view relative_file) {
    // For example, folder "/up" and "sub/a.dmg" give "/up/sub/a.dmg", so the cut at the last slash
    // gives "/up/sub". With "a.dmg" in "/", the join "//a.dmg" normalises to "/a.dmg", and the
    // slash at 0 gives "/".
    std::string joined = normalize_server_path(join(folder, relative_file));
    size_t slash = joined.rfind('/');
    return slash == 0 ? "/" : joined.substr(0, slash);
}

std::string ftp_path(std::string_view folder, std::optional<std::string_view> relative_file) {
    std::string normalized = normalize_server_path(folder);
    if (relative_file)
        return normalize_server_path(join(normalized, *relative_file));
    // A folder listing path ends in "/", as in "/up/", but the root stays "/" and is not doubled.
    return normalized == "/" ? normalized : normalized + "/";
}

std::string escape_path_component(std::string_view component) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(component.size());
    for (unsigned char c : component) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each byte is escaped on its own, so a two-byte UTF-8 letter becomes two %XX groups.
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> ftp_url(std::string_view server_id, std::string_view path) {
    if (server_id.empty())
        return std::nullopt;
    for (unsigned char c : server_id) {
        if (!is_server_character(c))
            return std::nullopt;
    }
    std::string url = "ftp://";
    url.append(server_id);
    std::string absolute;
    if (path.empty() || path.front() != '/')
        absolute = "/";
    absolute.append(path);
    std::vector<std::string_view> parts = split(absolute);
    // parts[0] is the empty text before the leading "/".
    for (size_t i = 1; i < parts.size(); ++i) {
        url += '/';
        url += escape_path_component(parts[i]);
    }
    return url;
}

} // namespace corvane::updater

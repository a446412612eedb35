// Paths on the FTP server and the URLs that name them.
//
// Server folders are normalised as paths: written from "/", no empty or "." parts, ".." taken back
// lexically (never above "/"), no trailing slash. Relative file paths come from the update information,
// which comes from the server: they must stay inside the folder they are relative to, so an empty or
// absolute path, a "." or ".." part, an empty part or a control character is refused.
//
// A URL is "ftp://<server><path>", every character of a path part that URLs reserve (blanks, "#", "?",
// ";", "%", ...) escaped as UTF-8 %XX; the "/" between parts stays. The server part is a host name or
// address with an optional port and nothing else. No callbacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

// "/" for an empty path.
std::string normalize_server_path(std::string_view path);

// Whether a relative file path may be used (see above).
bool is_safe_relative_path(std::string_view path);

// The last part of a relative file path.
std::string_view last_path_component(std::string_view path);

// The folder of a command: the first of `directory`, `command_directory` and `downloader_directory`
// that is not empty, else "/"; normalised.
std::string command_folder(std::string_view directory, std::string_view command_directory,
                           std::string_view downloader_directory);

// The server folder that holds `relative_file` of `folder` (so "sub/a.dmg" lies in "<folder>/sub").
std::string file_folder(std::string_view folder, std::string_view relative_file);

// The server path of a file, or with no file the listing path of the folder ("<folder>/", or "/").
std::string ftp_path(std::string_view folder, std::optional<std::string_view> relative_file);

// Percent-escapes one path part.
std::string escape_path_component(std::string_view component);

// "ftp://<server><escaped path>", or nothing when the server part is not a plain host[:port].
std::optional<std::string> ftp_url(std::string_view server_id, std::string_view path);

} // namespace corvane::updater

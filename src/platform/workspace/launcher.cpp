/*
 * Checks every launch request before a backend's do_ method sees it, stopping at the first failure
 * and returning that error as it is. A URL needs a scheme. A file or application must be an
 * absolute path that exists. An application folder is resolved through its bundle to the
 * executable, which must then be a regular file this process may execute.
 */
#include "platform/workspace/launcher.h"

#include "platform/base/posix_error.h"
#include "platform/cf/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Status;

bool is_scheme_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_scheme_start(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// `what` only names the path in messages. A zero byte is refused because the path is later passed
// to stat and access as a C string, which would end at that byte.
Status check_absolute(const std::filesystem::path& path, const char* what) {
    const std::string& text = path.native();
    if (text.empty() || text.front() != '/')
        return Error(base::kParamErr, std::string(what) + " \"" + text + "\" is not an absolute path");
    if (text.find('\0') != std::string::npos)
        return Error(base::kParamErr, std::string(what) + " path holds a zero byte");
    return {};
}

base::Result<struct stat> examine(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // errno is saved first, since building the message may change it.
        const int error = errno;
        return Error(base::code_for_errno(error), path.string() + ": " + std::strerror(error));
    }
    return info;
}

} // namespace

Status check_url(std::string_view text) {
    if (text.empty())
        return Error(base::kParamErr, "the URL is empty");
    if (text.find('\0') != std::string_view::npos)
        return Error(base::kParamErr, "the URL holds a zero byte");
    // Example: in "mailto:x" the colon is at 6, 'm' is a letter and "ailto" are all scheme
    // characters, so it passes. ":x" fails with its colon at 0, "1http:" fails because it starts
    // with a digit, and text with no colon fails too.
    const std::size_t colon = text.find(':');
    bool scheme = colon != std::string_view::npos && colon > 0 && is_scheme_start(text.front());
    for (std::size_t index = 1; scheme && index < colon; ++index)
        scheme = is_scheme_char(text[index]);
    if (!scheme)
        return Error(base::kParamErr, "\"" + std::string(text) + "\" does not begin with a URL scheme");
    return {};
}

Status Launcher::open_url(std::string_view url) {
    CORVANE_TRY(check_url(url));
    return do_open_url(url);
}

Status Launcher::open_file(const std::filesystem::path& file) {
    CORVANE_TRY(check_absolute(file, "the file"));
    CORVANE_TRY(examine(file));
    return do_open_file(file);
}

Status Launcher::launch_application(const std::filesystem::path& application,
                                    const std::vector<std::string>& arguments) {
    CORVANE_TRY(check_absolute(application, "the application"));
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos)
            return Error(base::kParamErr, "an argument holds a zero byte");
    }
    // Kept as a Result so st_mode can be tested. For a folder it is re-read from the bundle's
    // executable, so the regular-file and X_OK checks apply to the program that is actually
    // started.
    auto info = examine(application);
    if (!info)
        return info.error();
    std::filesystem::path executable = application;
    if (S_ISDIR(info->st_mode)) {
        auto bundle = cf::Bundle::create(application);
        if (!bundle)
            return bundle.error();
        auto path = bundle->executable_path();
        if (!path)
            return Error(path.code(), application.string() + " is not an application bundle");
        executable = *path;
        info = examine(executable);
        if (!info)
            return info.error();
    }
    if (!S_ISREG(info->st_mode))
        return Error(base::kParamErr, executable.string() + " is not a program");
    if (access(executable.c_str(), X_OK) != 0)
        return Error(base::kPermErr, executable.string() + " is not executable");
    return do_launch_application(executable, arguments);
}

} // namespace corvane::workspace

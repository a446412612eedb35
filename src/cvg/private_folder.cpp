/*
 * Makes a fresh uniquely named folder under $TMPDIR or /tmp: it checks the prefix, builds a
 * "prefix-XXXXXX" pattern, and mkdtemp creates the folder.
 */
#include "cvg/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane::cvg {

base::Result<std::filesystem::path> make_private_folder(std::string_view prefix) {
    if (prefix.empty() || prefix.find('/') != std::string_view::npos)
        return base::Error(base::kParamErr, "bad folder prefix");
    std::filesystem::path parent = "/tmp";
    // TMPDIR is used only when it is an absolute path; unset or relative falls back to /tmp.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/')
        parent = tmpdir;
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp rewrites the six X's inside `pattern`'s own buffer, so afterwards `pattern` holds
    // the created path.
    if (::mkdtemp(pattern.data()) == nullptr)
        return base::Error(base::kIoErr, "cannot make a private folder in " + parent.string() + ": " +
                                             std::strerror(errno));
    return std::filesystem::path(pattern);
}

} // namespace corvane::cvg

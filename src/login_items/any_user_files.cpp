/*
 * Decides whether an any-user preference file may be believed. It examines the path itself and
 * returns the first reason against it, or nothing when no reason applies.
 */
#include "login_items/any_user_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace corvane::login_items {

std::optional<std::string> untrusted_any_user_file(const std::filesystem::path& file) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link is judged as a link and then refused below as not
    // a regular file.
    if (lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return file.string() + " cannot be examined (" + std::strerror(errno) + ")";
    }
    if (!S_ISREG(info.st_mode))
        return file.string() + " is not a regular file";
    if (info.st_uid != 0)
        return file.string() + " is owned by uid " + std::to_string(info.st_uid) + ", not root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return file.string() + " may be written by users other than root";
    return std::nullopt;
}

} // namespace corvane::login_items

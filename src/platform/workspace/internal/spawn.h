// Starting a program detached from the caller: see xdg_open_launcher.h for how and why.
#pragma once

#include "platform/base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::workspace::internal {

// Starts `program` (an absolute path) with `arguments` (argv[1]...) and this process's environment.
// Returns once it runs, or with the errno code of the fork or exec that failed.
base::Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The first executable file `name` in an absolute PATH entry (the system's default path when PATH is
// unset); nothing when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

} // namespace corvane::workspace::internal

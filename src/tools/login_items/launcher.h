// What corvane-login-items does at login: starts the programs of both login-item lists, the computer-wide
// list first, then the user's, each program at most once. An item names an application bundle (its
// executable is started) or an executable file; it is started by its path alone, as an argument vector,
// never through a shell, in a session of its own, and not waited for. A computer-wide list that root does
// not guard is not believed (login_items.h says why on standard error).
#pragma once

#include "login_items/login_items.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::tools {

struct LaunchReport {
    std::vector<std::string> lines; // one per item: started, already started, or why not
    int failures = 0;
};

// Starts `program` and returns its pid, or a negative errno.
using Spawner = std::function<long(const std::string& program)>;
long spawn_detached(const std::string& program);

LaunchReport start_login_items(login_items::LoginItems& items, const Spawner& spawn = spawn_detached);

} // namespace corvane::tools

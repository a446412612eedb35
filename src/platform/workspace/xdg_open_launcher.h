// The launcher of every real system: URLs and files go to `xdg-open`, looked up on PATH at each request
// (absolute PATH entries only; without PATH, the system's default search path), applications run
// directly.
//
// The opener is started detached, by a double fork: the intermediate child forks the opener and exits at
// once, so the caller reaps it at once and the opener, re-parented, never becomes our zombie. The opener
// starts in a session of its own, with standard input from /dev/null, every signal unblocked and at its
// default action, and no descriptor of ours beyond standard output and error. The call waits only until
// the opener's exec succeeded or failed (a close-on-exec pipe tells which), never for the opener to
// finish, so a slow browser never holds up the run loop.
#pragma once

#include "platform/workspace/launcher.h"

namespace corvane::workspace {

class XdgOpenLauncher final : public Launcher {
protected:
    base::Status do_open_url(std::string_view url) override;
    base::Status do_open_file(const std::filesystem::path& file) override;
    base::Status do_launch_application(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments) override;
};

} // namespace corvane::workspace

// The launcher of every real system: URLs and files go to `xdg-open`, looked up on PATH at each request
// (absolute PATH entries only; without PATH, the system's default search path), applications run
// directly.
//
// The opener is started with posix_spawn, which returns as soon as its exec succeeded or failed, never
// waiting for the opener to finish, so a slow browser never holds up the run loop. The opener starts in a
// session of its own, with standard input from /dev/null, every signal unblocked and at its default
// action, and no descriptor of ours beyond standard output and error. It is our child: a launcher given a
// run loop reaps it from the loop as soon as it exits; one without reaps the exited ones whenever it
// starts another (and when it is destroyed).
#pragma once

#include "platform/runloop/run_loop.h"
#include "platform/workspace/launcher.h"

#include <memory>

namespace corvane::workspace {

namespace internal {
class ChildReaper;
}

class XdgOpenLauncher final : public Launcher {
public:
    XdgOpenLauncher();
    // Reaps its children from `loop`, which must outlive the launcher.
    explicit XdgOpenLauncher(runloop::RunLoop& loop);
    ~XdgOpenLauncher() override;
    XdgOpenLauncher(const XdgOpenLauncher&) = delete;
    XdgOpenLauncher& operator=(const XdgOpenLauncher&) = delete;

protected:
    base::Status do_open_url(std::string_view url) override;
    base::Status do_open_file(const std::filesystem::path& file) override;
    base::Status do_launch_application(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments) override;

private:
    std::unique_ptr<internal::ChildReaper> children_;
};

} // namespace corvane::workspace

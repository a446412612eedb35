#include "platform/workspace/xdg_open_launcher.h"

#include "platform/workspace/internal/spawn.h"

#include <cerrno>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Status;

Status run_xdg_open(const std::string& argument) {
    const auto opener = internal::find_on_path("xdg-open");
    if (!opener)
        return Error(kLSApplicationNotFoundErr, "no xdg-open on PATH to open " + argument);
    auto started = internal::spawn_detached(*opener, {argument});
    // Gone between the look-up and the start: still nothing to open it with.
    if (!started && started.code() == base::kFnfErr)
        return Error(kLSApplicationNotFoundErr, started.error().context());
    return started;
}

} // namespace

Status XdgOpenLauncher::do_open_url(std::string_view url) {
    return run_xdg_open(std::string(url));
}

Status XdgOpenLauncher::do_open_file(const std::filesystem::path& file) {
    return run_xdg_open(file.string());
}

Status XdgOpenLauncher::do_launch_application(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments) {
    return internal::spawn_detached(executable, arguments);
}

} // namespace corvane::workspace

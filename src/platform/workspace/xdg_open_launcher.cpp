/*
 * Implements the launcher's three requests through the single ChildReaper the launcher owns, built
 * with or without a run loop. URLs and files go to an xdg-open found on PATH as its only argument,
 * and applications are spawned directly with their own arguments.
 */
#include "platform/workspace/xdg_open_launcher.h"

#include "platform/workspace/internal/spawn.h"

#include <cerrno>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Status;

// Looks the opener up anew on each request. A missing opener becomes kLSApplicationNotFoundErr
// whether it was absent from PATH or gone by the time of the spawn (kFnfErr). Any other spawn
// failure, and success, pass through unchanged.
Status run_xdg_open(internal::ChildReaper& children, const std::string& argument) {
    const auto opener = internal::find_on_path("xdg-open");
    if (!opener)
        return Error(kLSApplicationNotFoundErr, "no xdg-open on PATH to open " + argument);
    auto started = children.spawn(*opener, {argument});
    // Gone between the look-up and the start: still nothing to open it with.
    if (!started && started.code() == base::kFnfErr)
        return Error(kLSApplicationNotFoundErr, started.error().context());
    return started;
}

} // namespace

XdgOpenLauncher::XdgOpenLauncher() : children_(std::make_unique<internal::ChildReaper>(nullptr)) {}

XdgOpenLauncher::XdgOpenLauncher(runloop::RunLoop& loop)
    : children_(std::make_unique<internal::ChildReaper>(&loop)) {}

XdgOpenLauncher::~XdgOpenLauncher() = default;

Status XdgOpenLauncher::do_open_url(std::string_view url) {
    return run_xdg_open(*children_, std::string(url));
}

Status XdgOpenLauncher::do_open_file(const std::filesystem::path& file) {
    return run_xdg_open(*children_, file.string());
}

Status XdgOpenLauncher::do_launch_application(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments) {
    return children_->spawn(executable, arguments);
}

} // namespace corvane::workspace

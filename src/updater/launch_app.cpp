/*
 * Starts an application for an update command and reports the outcome through a completion.
 * launch_application makes a runner in a shared_ptr and starts it. While running, the runner holds
 * itself in keep_alive_. It resolves a directory to its bundle executable or takes a regular file
 * as is, then starts a child process on the session's loop. complete() drops the self-reference
 * and the child before dispatching the status, so it is the last thing a runner does.
 */
#include "updater/launch_app.h"

#include "platform/cf/bundle.h"

#include <sys/stat.h>

namespace corvane::updater {
namespace {

// The executable to start for `app`, or nothing.
std::optional<std::filesystem::path> executable_for(const std::filesystem::path& app) {
    // The error_code overloads make a missing or unreadable path count as neither directory nor
    // file instead of throwing, so the result is nothing.
    std::error_code error;
    if (std::filesystem::is_directory(app, error)) {
        auto bundle = cf::Bundle::create(app);
        if (!bundle.ok())
            return std::nullopt;
        auto executable = bundle->executable_path();
        if (!executable.ok())
            return std::nullopt;
        return *executable;
    }
    if (std::filesystem::is_regular_file(app, error))
        return app;
    return std::nullopt;
}

} // namespace

std::shared_ptr<LaunchApp> LaunchApp::launch_application(Session& session, const std::filesystem::path& app,
                                                         LaunchMode mode, LaunchAppCompletion completion) {
    // The constructor is private, so make_shared cannot reach it. The runner must sit in a
    // shared_ptr before the next call uses shared_from_this.
    auto runner = std::shared_ptr<LaunchApp>(new LaunchApp(session, app, mode == LaunchMode::Async));
    runner->launch_application_with_completion(std::move(completion));
    return runner;
}

void LaunchApp::launch_application_with_completion(LaunchAppCompletion completion) {
    completion_ = std::move(completion);
    // Taken before any early complete(), because complete moves this reference out. It keeps the
    // runner alive while its child runs, even after the caller drops its pointer.
    keep_alive_ = shared_from_this();
    auto executable = executable_for(app_path_);
    if (!executable) {
        session_.diagnostics().info("Cannot launch application: %s", app_path_.c_str());
        return complete(-1);
    }
    internal::ChildRequest request;
    request.program = *executable;
    // argv holds only the program path as argument zero, so the application gets no arguments.
    request.argv = {executable->string()};
    request.detach = async_;
    auto child = internal::ChildProcess::start(session_.loop(), std::move(request),
                                               {nullptr, [this](int) {
                                                    session_.diagnostics().info("App Terminated: %s",
                                                                                app_path_.c_str());
                                                    session_.diagnostics().info("Matched PSN");
                                                    complete(1);
                                                }});
    if (!child.ok()) {
        session_.diagnostics().info("Cannot launch application %s: %s", app_path_.c_str(),
                                    child.error().context().c_str());
        return complete(-1);
    }
    session_.diagnostics().info("App Launched: %s", app_path_.c_str());
    // An async launch is not waited for: it completes with 0 at once and child_ is never set.
    if (async_)
        return complete(0);
    session_.diagnostics().info("Got PSN");
    child_ = std::move(*child);
}

void LaunchApp::complete(int32_t status) {
    // Moving keep_alive_ into a local keeps the runner alive through dispatch even though the
    // member is now empty. The runner is freed once self and the caller's copies are gone.
    auto self = std::move(keep_alive_);
    child_.reset();
    completion_.dispatch(status, self);
}

} // namespace corvane::updater

// Launching an application for an update command: an application bundle (its
// Contents/MacOS/<CFBundleExecutable>) or an executable file, started as the user with no arguments.
//
// Statuses: -1 it could not be launched, 0 launched and not waited for (async), 1 the application quit.
// Each launch completes exactly once, from the loop for the wait and at once for the others. A waited-for
// launch follows exactly the process it started. An async launch is detached: it outlives the updater.
//
// Ownership: a launch that waits keeps its runner alive until its completion has run.
#pragma once

#include "cvg/completion.h"
#include "updater/internal/child_process.h"
#include "updater/session.h"

#include <filesystem>
#include <memory>

namespace corvane::updater {

class LaunchApp;
using LaunchAppCompletion = cvg::Completion<std::shared_ptr<LaunchApp>>;

enum class LaunchMode { Wait, Async };

class LaunchApp : public std::enable_shared_from_this<LaunchApp> {
public:
    // Starts the launch; nothing when no runner could be made.
    static std::shared_ptr<LaunchApp> launch_application(Session& session, const std::filesystem::path& app,
                                                         LaunchMode mode, LaunchAppCompletion completion);

    [[nodiscard]] const std::filesystem::path& app_path() const { return app_path_; }
    [[nodiscard]] bool is_async() const { return async_; }

private:
    LaunchApp(Session& session, std::filesystem::path app, bool async)
        : session_(session), app_path_(std::move(app)), async_(async) {}
    void launch_application_with_completion(LaunchAppCompletion completion);
    void complete(int32_t status);

    Session& session_;
    std::filesystem::path app_path_;
    bool async_ = false;
    LaunchAppCompletion completion_;
    std::unique_ptr<internal::ChildProcess> child_;
    std::shared_ptr<LaunchApp> keep_alive_;
};

} // namespace corvane::updater

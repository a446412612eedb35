/*
 * Runs the install command list one command at a time and ends the install either through
 * `finished` or on the error page. `start` resets the index and the progress, checks the temporary
 * folder, and then calls `execute_next_command`. That method gives each command a completion that
 * comes back through `on_command_complete`, which either advances to the next command or reports
 * the failure. The progress shown is the share of commands already started, so the bar moves
 * before each command runs rather than after it ends.
 */
#include "installer/install_run.h"

#include "cvg/localized_format.h"

namespace corvane::installer {

void InstallRun::start() {
    cmd_index_ = 0;
    progress_.set_progress(0.0);
    // A folder that fails this check ends the run here, before any command starts, and is reported
    // through `internal_error` with the folder's path as the description.
    auto folder = prepare_temp_folder(context_.temp_folder_path());
    if (!folder.ok()) {
        context_.session().diagnostics().error("Unsafe temporary folder: %s",
                                               folder.error().context().c_str());
        internal_error(context_.temp_folder_path().string(), kInstallCommandCannotRun);
        return;
    }
    execute_next_command();
}

void InstallRun::execute_next_command() {
    const size_t count = commands_.size();
    // An empty list is complete at once.
    progress_.set_progress(count == 0 ? 100.0 : cmd_index_ * 100.0 / static_cast<double>(count));
    if (static_cast<size_t>(cmd_index_) < count) {
        current_command_ = commands_[static_cast<size_t>(cmd_index_)];
        // The index is advanced before `execute` is called, so a completion that arrives
        // synchronously inside `execute` moves on to the next command instead of repeating this
        // one.
        ++cmd_index_;
        progress_.set_progress_text(current_command_->display_description());
        // `shared_from_this` requires the run to be owned by a `std::shared_ptr`; the command
        // holds that strong reference, while the completion keeps only a weak one and drops a
        // status that arrives after the run is gone.
        current_command_->execute(
            shared_from_this(),
            InstallCompletion([weak = weak_from_this()](int32_t status, InstallObject object) {
                if (auto self = weak.lock())
                    self->on_command_complete(status, std::move(object));
            }));
        return;
    }
    progress_.set_progress(100.0);
    progress_.set_progress_text(" ");
    progress_.finished();
}

void InstallRun::on_command_complete(int32_t status, InstallObject) {
    // Moving the command out leaves `current_command_` empty once a command has completed, while
    // still keeping it available to name in the failure message.
    auto command = std::move(current_command_);
    if (status >= 0)
        return execute_next_command();
    context_.session().diagnostics().error("Install command %s failed with status %d",
                                           command ? command->kind() : "?", static_cast<int>(status));
    // This status gets its own texts; every other negative status falls through to the
    // internal-error page.
    if (status == updater::kCmdLineNotAuthorized) {
        context_.exit_with_error(context_.load_ci_string("keyInstallFailedNotAuthenticated"),
                                 context_.load_ci_string("keyInstallFailedNotAuthenticatedInfo"));
        return;
    }
    internal_error(command ? command->display_description() : std::string(" "), status);
}

void InstallRun::internal_error(const std::string& description, int32_t status) {
    context_.exit_with_error(
        context_.load_ci_string("keyInstallFailedInternalError"),
        cvg::format_localized(context_.load_ci_string("keyInstallFailedInternalErrorInfo"),
                              {description, static_cast<int64_t>(status)}));
}

} // namespace corvane::installer

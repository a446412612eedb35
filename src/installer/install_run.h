// The Installing page's work apart from its window: the command list run once, in order, with the
// progress cmdIndex x 100 / n, and the end of the install (finished, or the error page with the texts a
// status calls for).
//
//   start            checks (or makes) the temporary folder, then runs the first command; a folder that
//                    is not safely ours ends the install before any command runs
//   command status   0 or more: the next command; -1002: the not-authenticated texts; any other negative
//                    status: the internal-error texts naming the command and the status
//   no command left  progress 100 (also for an empty list), then `finished`
//
// Callbacks (`InstallProgress`) come from the loop; the run keeps itself alive while a command runs.
#pragma once

#include "installer/install_command.h"

#include <memory>
#include <string>

namespace corvane::installer {

class InstallProgress {
public:
    virtual ~InstallProgress() = default;
    virtual void set_progress(double percent) = 0;
    virtual void set_progress_text(const std::string& text) = 0;
    // Every command completed.
    virtual void finished() = 0;
};

class InstallRun : public std::enable_shared_from_this<InstallRun> {
public:
    InstallRun(InstallerContext& context, InstallCommandList commands, InstallProgress& progress)
        : context_(context), commands_(std::move(commands)), progress_(progress) {}

    void start();
    [[nodiscard]] int32_t cmd_index() const { return cmd_index_; }
    [[nodiscard]] const std::shared_ptr<InstallCommand>& current_command() const { return current_command_; }

private:
    void execute_next_command();
    void on_command_complete(int32_t status, InstallObject object);
    void internal_error(const std::string& description, int32_t status);

    InstallerContext& context_;
    InstallCommandList commands_;
    InstallProgress& progress_;
    int32_t cmd_index_ = 0;
    std::shared_ptr<InstallCommand> current_command_;
};

} // namespace corvane::installer

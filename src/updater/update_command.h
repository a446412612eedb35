// The install commands of an update, made from the command dictionaries of its "Install" array and
// run one after another:
//
//   MountDiskImage     mounts a disk image read-only with corvane-mount-image
//   LaunchScript       runs a shell script (/bin/sh), as the user or with administrator rights through
//                      the privileged helper, or the script that replaces the updater itself
//   LaunchApplication  launches an application, waiting for it to quit unless "Async"
//   Restart            notes that the computer must restart when the session ends
//
// A command dictionary has exactly one key, the command's name; the keys inside are read as paths
// ("LaunchScript/Arguments"); a value of the wrong type counts as absent. A "TempPath" (relative to the
// download folder) and a "CheckLog" must stay inside the download folder, or no command is made. A
// privileged script needs a digest: its "TempPath" must be listed in the update's "Digests".
//
// Statuses: -10202 the base command, -10206 nothing to run, -10207 the runner could not start (or the
// updater replacement did not happen); otherwise the runner's status. Each execution completes exactly
// once with the context it was given, except when a script's log reports a failure: the session then
// ends through the main window's error exit instead. Commands are shared objects (the update entry owns
// them); a running command keeps itself alive until its completion has run.
#pragma once

#include "cvg/completion.h"
#include "platform/cf/value.h"
#include "updater/session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::updater {

enum CommandStatus : int32_t {
    kCommandBase = -10202,
    kCommandNothingToRun = -10206,
    kCommandCannotStart = -10207,
};

using CommandContext = std::shared_ptr<void>;
using CommandCompletion = cvg::Completion<CommandContext>;

class UpdateCommand : public std::enable_shared_from_this<UpdateCommand> {
public:
    explicit UpdateCommand(Session& session) : session_(session) {}
    virtual ~UpdateCommand() = default;
    UpdateCommand(const UpdateCommand&) = delete;
    UpdateCommand& operator=(const UpdateCommand&) = delete;

    void execute(CommandContext context, CommandCompletion completion);
    // Notes the cancellation; a running command is not interrupted.
    void cancel_command() { canceled_ = true; }
    [[nodiscard]] bool canceled() const { return canceled_; }
    // The text shown while the command runs.
    [[nodiscard]] virtual std::string display_description() const { return " "; }
    // The command's name in the update information ("LaunchScript", ...).
    [[nodiscard]] virtual const char* kind() const { return "Command"; }

protected:
    virtual void start() { complete(kCommandBase); }
    void complete(int32_t status);

    Session& session_;

private:
    CommandContext context_;
    CommandCompletion completion_;
    std::shared_ptr<UpdateCommand> keep_alive_;
    bool canceled_ = false;
};

using CommandList = std::vector<std::shared_ptr<UpdateCommand>>;

// Offers the dictionary to the command kinds in order (mount disk, launch script, launch application,
// restart); nothing when none accepts it. `digests` is the update's "Digests" dictionary (or null).
std::shared_ptr<UpdateCommand> command_from_dictionary(const cf::Value& dictionary, Session& session,
                                                       const cf::Value& digests);

// One command per element; nothing when an element is not a dictionary or makes no command.
std::optional<CommandList> command_array_from_array(const cf::Value& array, Session& session,
                                                    const cf::Value& digests);

// The verdict of a script's log: the lines are walked in order; "%%START" sets failed and empties the
// error text, "%%SUCCESS" clears failed, "%%ERROR:" adds what follows and a line feed to the error text.
struct ScriptLogVerdict {
    bool failed = true;
    std::string error_text;
};
ScriptLogVerdict read_script_log(std::string_view text);

} // namespace corvane::updater

// The install commands of a package, made from the command dictionaries of the installer information's
// "Install/Commands" array and run one after another by the Installing page:
//
//   LaunchScript   runs a shell script of the package's "Installer Items" with /bin/sh:
//                  <items>/<FileName> <Arguments...> [<items>] [<temporary folder>]
//   InstallFiles   runs the package's copying script: installFiles.sh <items>/<Source> <Destination>
//                  <temporary folder> CIIF_CheckLog; with "OnlyIfNewer", only when the source bundle's
//                  version is higher than the installed one's
//
// Both run privileged (through the updater's helper) when the install authenticates. A script's exit
// status never fails an install; its log does (the log protocol, `read_install_log`). Before a command
// runs, its log file is removed; a log is read without following links, only as a regular file of at
// most 1 MiB.
//
// A command dictionary has exactly one key, the command's name; a value of the wrong type counts as
// absent. "FileName", "Source" and "CheckLog" must stay inside their folders (relative, no ".." part);
// "Destination" must be an absolute path without ".." parts and is placed under the install root. A
// dictionary that breaks these makes no command.
//
// Statuses: -10000 the base command, -10001 a script command without a script, -10002 no argument list
// or runner (a missing "Destination", no copying script); otherwise the runner's status (-1000 ... -1003,
// -1002 no administrator rights) or the script's exit status. Each execution completes exactly once,
// except when its log reports a failure (or cannot be removed or read): the install then ends through
// the context's `exit_with_error` instead. A running command keeps itself alive until it has finished.
#pragma once

#include "cvg/completion.h"
#include "installer/installer_context.h"
#include "platform/cf/value.h"
#include "updater/cmd_line.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::installer {

enum InstallCommandStatus : int32_t {
    kInstallCommandBase = -10000,
    kInstallCommandNoScript = -10001,
    kInstallCommandCannotRun = -10002,
};

// The log name the copying script writes.
inline constexpr std::string_view kInstallFilesLogName = "CIIF_CheckLog";

using InstallObject = std::shared_ptr<void>;
using InstallCompletion = cvg::Completion<InstallObject>;

class InstallCommand : public std::enable_shared_from_this<InstallCommand> {
public:
    explicit InstallCommand(InstallerContext& context) : context_(context) {}
    virtual ~InstallCommand() = default;
    InstallCommand(const InstallCommand&) = delete;
    InstallCommand& operator=(const InstallCommand&) = delete;

    // Offers the dictionary to the launch-script kind, then the install-files kind; nothing when neither
    // accepts it.
    static std::shared_ptr<InstallCommand> from_dictionary(const cf::Value& dictionary,
                                                           InstallerContext& context);

    void execute(InstallObject object, InstallCompletion completion);
    [[nodiscard]] virtual std::string display_description() const { return " "; }
    void set_display_description(std::optional<std::string> text) { display_description_ = std::move(text); }
    // "LaunchScript", "InstallFiles".
    [[nodiscard]] virtual const char* kind() const { return "Command"; }

    // Applies the log protocol to the log `name` in the temporary folder. True when the log shows a
    // failure (or cannot be read): the error has then been shown and the command must not complete.
    bool check_error_log(const std::optional<std::string>& name, bool local_errors);

protected:
    virtual void start() { complete(kInstallCommandBase); }
    // The log the command's script writes, removed before the script runs.
    [[nodiscard]] virtual std::optional<std::string> log_name() const { return std::nullopt; }
    void complete(int32_t status);
    // Runs /bin/sh with `arguments` (arguments[0] the script), privileged when the install authenticates;
    // the log is checked when the script has ended.
    void run_shell(const std::vector<std::string>& arguments);

    InstallerContext& context_;
    std::optional<std::string> display_description_;
    std::shared_ptr<updater::CmdLine> cmdline_;

private:
    void on_script_complete(int32_t status);
    // The command ends having reported its failure through the context: nothing more is called.
    void end_without_completion();

    InstallObject object_;
    InstallCompletion completion_;
    std::shared_ptr<InstallCommand> keep_alive_;
};

using InstallCommandList = std::vector<std::shared_ptr<InstallCommand>>;

// One command per element; nothing when the value is not an array, or an element is not a dictionary or
// makes no command.
std::optional<InstallCommandList> install_commands_from_array(const cf::Value& array,
                                                              InstallerContext& context);

// The verdict of a script's log, walked line by line: "%%START" sets failed and forgets the error name
// and text, "%%SUCCESS" clears failed, "%%ERRORNAME:" names the key of the failure's format,
// "%%ERROR:" adds what follows and a line feed to the error text. Other lines are ignored.
struct InstallLogVerdict {
    bool failed = true;
    std::optional<std::string> error_name;
    std::string error_text;
};
InstallLogVerdict read_install_log(std::string_view text);

// Whether an install-files command installs: always without "OnlyIfNewer"; else when either bundle's
// version cannot be had, or the installed one is lower than the source's (unsigned long versions).
bool install_is_needed(bool only_if_newer, const std::filesystem::path& source,
                       const std::optional<std::filesystem::path>& destination);

// The long version of a bundle's "Contents/Info.plist" "CFBundleVersion", parsed as the updater's
// version tests parse versions.
std::optional<uint32_t> bundle_long_version(const std::filesystem::path& bundle);

// Makes the temporary folder (0700) when it is missing; an existing one must be a real folder (not a
// link) owned by this user or root and not writable by group or others. kPermErr names the fault;
// the file system's errors otherwise.
base::Status prepare_temp_folder(const std::filesystem::path& folder);

} // namespace corvane::installer

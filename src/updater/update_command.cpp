/*
 * Builds runnable commands from an update entry's command dictionaries and runs them through
 * callbacks. command_from_dictionary tries the MountDiskImage, LaunchScript, LaunchApplication and
 * Restart factories in turn; each returns null unless has_single_key holds for its key.
 * command_array_from_array turns a whole array into a list, or into nothing. A command starts with
 * execute, which keeps it alive until complete hands the status and context back to the caller's
 * completion. Logs named by CheckLog are parsed by read_script_log to decide whether a script
 * really succeeded.
 */
#include "updater/update_command.h"

#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "cvg/localized_format.h"
#include "updater/cmd_line.h"
#include "updater/ftp_paths.h"
#include "updater/launch_app.h"
#include "updater/log_file.h"

namespace corvane::updater {
namespace {

using cvg::bool_at;
using cvg::find_key;
using cvg::has_single_key;
using cvg::Recursion;
using cvg::string_at;
using cvg::ValueClass;

// The path a command runs: "FullPath" as given, or "TempPath" inside the download folder. `refused` is
// set when a "TempPath" would leave the download folder.
struct CommandPath {
    std::filesystem::path path;
    std::optional<std::string> temp_path;
};
// FullPath wins and is used as given; only TempPath is checked and joined to the download folder.
// The relative TempPath text is kept so the digest table can be looked up by it. When neither key
// is present the result is nothing, and the factory makes no command.
std::optional<CommandPath> command_path(const cf::Value& dictionary, const std::string& name,
                                        Session& session) {
    if (auto full = string_at(dictionary, name + "/FullPath"))
        return CommandPath{*full, std::nullopt};
    if (auto temp = string_at(dictionary, name + "/TempPath")) {
        if (!is_safe_relative_path(*temp)) {
            session.diagnostics().error("Refused path outside the download folder: %s", temp->c_str());
            return std::nullopt;
        }
        return CommandPath{session.settings.download_path / *temp, *temp};
    }
    return std::nullopt;
}

class MountDisk final : public UpdateCommand {
public:
    MountDisk(Session& session, std::filesystem::path image)
        : UpdateCommand(session), disk_image_(std::move(image)) {}
    std::string display_description() const override {
        return session_.text("keyDownloadMountingDiskImage", "Mounting Disk Image...");
    }
    const char* kind() const override { return "MountDiskImage"; }

private:
    void start() override {
        cmdline_ = CmdLine::create(session_);
        // An empty image path, or a CmdLine that cannot be made, completes at once with
        // kCommandNothingToRun and runs no tool.
        if (disk_image_.empty() || !cmdline_) {
            session_.diagnostics().info("Unable to even try Mounting Disk: %s", disk_image_.c_str());
            return complete(kCommandNothingToRun);
        }
        session_.diagnostics().info("Mounting Disk at: %s", disk_image_.c_str());
        // The completion captures a shared pointer to this command, so it stays alive until the
        // mount tool reports. The tool's status is passed on unchanged.
        auto self = std::static_pointer_cast<MountDisk>(shared_from_this());
        cmdline_->launch(session_.tools().mount_image, {disk_image_.string()}, CollectOutput::No,
                         Privilege::User, CmdLineCompletion([self](int32_t status, std::shared_ptr<CmdLine>) {
                             self->on_disk_mounted(status);
                         }));
    }
    void on_disk_mounted(int32_t status) {
        session_.diagnostics().info("Mount Disk Command completed - result=%d", status);
        cmdline_.reset();
        complete(status);
    }

    std::filesystem::path disk_image_;
    std::shared_ptr<CmdLine> cmdline_;
};

class LaunchScript final : public UpdateCommand {
public:
    LaunchScript(Session& session, std::filesystem::path script)
        : UpdateCommand(session), launch_script_(std::move(script)) {}
    std::string display_description() const override {
        return session_.text("keyDownloadRunningScript", "Running Script...");
    }
    const char* kind() const override { return "LaunchScript"; }

    // These are filled in by launch_script_command after construction: the digest from the entry's
    // digest table, the CheckLog name, the Arguments list, and the four flags.
    std::optional<std::string> digest;
    std::optional<std::string> check_log;
    std::optional<std::vector<std::string>> arguments;
    bool wants_temp_folder = false;
    bool wants_updater_info = false;
    bool is_update_updater = false;
    bool privileged = false;

private:
    std::string describe_arguments() const {
        if (!arguments)
            return "(null)";
        cf::Value list = cf::Value::array();
        for (const std::string& argument : *arguments)
            list.as_array()->push_back(cf::Value::string(argument));
        return cvg::describe(list);
    }

    void start() override {
        if (launch_script_.empty())
            return complete(kCommandNothingToRun);
        // Without a main window no script runs, and the command completes with
        // kCommandCannotStart.
        if (session_.ui() == nullptr)
            return complete(kCommandCannotStart);
        const SessionSettings& settings = session_.settings;
        // The argument vector handed to the shell is the script path, then Arguments, then the
        // download folder, then -i with the helpers path or, lacking that, -a with the calling
        // bundle identifier. For example, Arguments ["x"] with TempFolder and UpdaterInfo set and
        // only an identifier com.a gives: script, x, the download folder, -a, com.a.
        std::vector<std::string> list{launch_script_.string()};
        if (arguments)
            list.insert(list.end(), arguments->begin(), arguments->end());
        if (wants_temp_folder)
            list.push_back(settings.download_path.string());
        if (wants_updater_info) {
            if (settings.installer_helpers_path) {
                list.emplace_back("-i");
                list.push_back(*settings.installer_helpers_path);
            } else if (settings.calling_bundle_identifier) {
                list.emplace_back("-a");
                list.push_back(*settings.calling_bundle_identifier);
            }
        }
        // An update updater hands off to a privileged process started asynchronously. This command
        // then completes with kCommandCannotStart whether or not that launch succeeded.
        if (is_update_updater) {
            launch_update_updater(list);
            return complete(kCommandCannotStart);
        }
        // The log shows only the entry's Arguments, or "(null)" when it has none, rather than the
        // full vector.
        session_.diagnostics().info("Launching Script with Args: %s", describe_arguments().c_str());
        cmdline_ = CmdLine::create(session_);
        if (!cmdline_)
            return complete(kCommandCannotStart);
        auto self = std::static_pointer_cast<LaunchScript>(shared_from_this());
        // Privileged scripts run with Privilege::Administrator; the digest, when present, goes
        // along with the launch.
        cmdline_->launch(session_.tools().shell, list, CollectOutput::No,
                         privileged ? Privilege::Administrator : Privilege::User,
                         CmdLineCompletion([self](int32_t status, std::shared_ptr<CmdLine>) {
                             self->on_command_complete(status);
                         }),
                         digest);
    }

    void launch_update_updater(const std::vector<std::string>& list) {
        session_.diagnostics().info("Launching Update Updater Script with Args: %s",
                                    describe_arguments().c_str());
        const SessionSettings& settings = session_.settings;
        if (session_.ui() == nullptr) {
            session_.diagnostics().error("Unable to get main window or dictionary for update updater");
            return;
        }
        // This is the context handed to the update updater: the download folder, the restart flag,
        // and either the helpers path with its no-restart flag or the calling bundle identifier.
        cf::Value info = cf::Value::dictionary();
        cf::Dictionary& entries = *info.as_dictionary();
        entries.set("DownloadPath", cf::Value::string(settings.download_path.string()));
        entries.set("NeedsRestart", cf::Value::boolean(settings.needs_restart));
        if (settings.installer_helpers_path) {
            entries.set("InstallerHelpersPath", cf::Value::string(*settings.installer_helpers_path));
            entries.set("InstallerNoRestart", cf::Value::boolean(settings.install_no_restart));
        } else if (settings.calling_bundle_identifier) {
            entries.set("CallingBundleIdentifier", cf::Value::string(*settings.calling_bundle_identifier));
        }
        cf::Preferences& preferences = session_.preferences();
        const auto user = cf::UserScope::CurrentUser;
        const auto host = cf::HostScope::AnyHost;
        // Preferences are synchronized before the write and after it, and UpdaterResult is set to
        // an empty value. Only a successful second synchronize lets the launch go ahead.
        preferences.synchronize(kUpdaterContextDomain, user, host);
        preferences.set_value("UpdaterInfo", info, kUpdaterContextDomain, user, host);
        preferences.set_value("UpdaterResult", cf::Value(), kUpdaterContextDomain, user, host);
        if (!preferences.synchronize(kUpdaterContextDomain, user, host)) {
            session_.diagnostics().error("Unable to resynchronize preferences for update updater");
            return;
        }
        // A script without a digest, such as a FullPath one, is never launched this way.
        if (!digest || !CmdLine::launch_privileged_async(session_, list, *digest)) {
            session_.diagnostics().error("Unable to launch command line tool async with privileges");
            return;
        }
        // The window is forced to exit only after a successful launch; each failure above only
        // logs.
        session_.ui()->force_exit();
    }

    void on_command_complete(int32_t status) {
        session_.diagnostics().info("Launch Script Command completed - result=%d", status);
        cmdline_.reset();
        // Without CheckLog, the shell's status is the result. With it, the log decides, and a log
        // that reads as success completes with the shell's status, whatever that was.
        if (!check_log)
            return complete(status);
        SessionUi* ui = session_.ui();
        auto text = read_log_file(session_.settings.download_path / *check_log);
        // A missing, oversized or unreadable log asks the window to exit with an error instead of
        // completing.
        if (!text) {
            if (ui != nullptr)
                ui->request_exit_with_error(session_.text("keyScriptNoCheckLogError"),
                                            session_.text("keyScriptNoCheckLogErrorInfo"));
            return;
        }
        ScriptLogVerdict verdict = read_script_log(*text);
        if (!verdict.failed)
            return complete(status);
        // When the script failed, the window, if there is one, is asked to exit with an error
        // instead of completing. The script's own %%ERROR: text is used when there is some.
        if (ui == nullptr)
            return;
        if (!verdict.error_text.empty()) {
            ui->request_exit_with_error(
                session_.text("keyScriptFailedBecauseError"),
                cvg::format_localized(session_.text("keyScriptFailedBecauseErrorInfo"),
                                      {verdict.error_text}));
        } else {
            ui->request_exit_with_error(session_.text("keyScriptFailedError"),
                                        session_.text("keyScriptFailedErrorInfo"));
        }
    }

    std::filesystem::path launch_script_;
    std::shared_ptr<CmdLine> cmdline_;
};

class LaunchApplication final : public UpdateCommand {
public:
    LaunchApplication(Session& session, std::filesystem::path app, bool async)
        : UpdateCommand(session), app_path_(std::move(app)), is_async_(async) {}
    std::string display_description() const override {
        return session_.text("keyDownloadRunningApplication", "Running Application...");
    }
    const char* kind() const override { return "LaunchApplication"; }

private:
    void start() override {
        if (app_path_.empty())
            return complete(kCommandNothingToRun);
        auto self = std::static_pointer_cast<LaunchApplication>(shared_from_this());
        launch_app_ = LaunchApp::launch_application(
            session_, app_path_, is_async_ ? LaunchMode::Async : LaunchMode::Wait,
            LaunchAppCompletion(
                [self](int32_t status, std::shared_ptr<LaunchApp>) { self->application_launched(status); }));
        // The completion may run inside launch_application itself; completed_ records that, so a
        // null result after it has already completed is not completed a second time.
        if (!launch_app_ && !completed_)
            complete(kCommandCannotStart);
    }
    void application_launched(int32_t status) {
        completed_ = true;
        launch_app_.reset();
        complete(status);
    }

    std::filesystem::path app_path_;
    bool is_async_ = false;
    bool completed_ = false;
    std::shared_ptr<LaunchApp> launch_app_;
};

class Restart final : public UpdateCommand {
public:
    using UpdateCommand::UpdateCommand;
    std::string display_description() const override {
        return session_.text("keyDownloadHandlingRestart", "Handling Restart...");
    }
    const char* kind() const override { return "Restart"; }

private:
    // Only records that a restart is needed, then completes with 0 at once.
    void start() override {
        session_.require_restart();
        complete(0);
    }
};

// Each factory below returns null unless has_single_key holds for its own key and a path can be
// resolved.
std::shared_ptr<UpdateCommand> mount_disk_command(const cf::Value& dictionary, Session& session) {
    if (!has_single_key(dictionary, "MountDiskImage"))
        return nullptr;
    auto path = command_path(dictionary, "MountDiskImage", session);
    if (!path)
        return nullptr;
    return std::make_shared<MountDisk>(session, path->path);
}

std::shared_ptr<UpdateCommand> launch_script_command(const cf::Value& dictionary, Session& session,
                                                     const cf::Value& digests) {
    if (!has_single_key(dictionary, "LaunchScript"))
        return nullptr;
    auto path = command_path(dictionary, "LaunchScript", session);
    if (!path)
        return nullptr;
    auto command = std::make_shared<LaunchScript>(session, path->path);
    // A digest is looked up only for TempPath scripts, keyed by the TempPath text as written in
    // the entry. A digest that is not a string is ignored.
    if (path->temp_path) {
        if (const cf::Dictionary* entries = digests.as_dictionary()) {
            if (const cf::Value* digest = entries->find(*path->temp_path);
                digest != nullptr && digest->as_string())
                command->digest = *digest->as_string();
        }
    }
    // When find_key yields no array, arguments stays unset and describe_arguments logs "(null)".
    cf::Value arguments = find_key("LaunchScript/Arguments", dictionary, ValueClass::Array, Recursion::No);
    if (const cf::Array* items = arguments.as_array()) {
        std::vector<std::string> list;
        for (const cf::Value& item : *items) {
            // Every argument reaches the script, or the command is not made: none is left out.
            const std::string* text = item.as_string();
            if (text == nullptr) {
                session.diagnostics().error("Script argument is not a string: %s",
                                            cvg::describe(item).c_str());
                return nullptr;
            }
            list.push_back(*text);
        }
        command->arguments = std::move(list);
    }
    command->wants_temp_folder = bool_at(dictionary, "LaunchScript/TempFolder");
    command->wants_updater_info = bool_at(dictionary, "LaunchScript/UpdaterInfo");
    command->is_update_updater = bool_at(dictionary, "LaunchScript/UpdateUpdater");
    command->privileged = bool_at(dictionary, "LaunchScript/Privileged");
    // CheckLog must stay inside the download folder, like TempPath, or no command is made.
    if (auto check_log = string_at(dictionary, "LaunchScript/CheckLog")) {
        if (!is_safe_relative_path(*check_log)) {
            session.diagnostics().error("Refused path outside the download folder: %s", check_log->c_str());
            return nullptr;
        }
        command->check_log = *check_log;
    }
    return command;
}

std::shared_ptr<UpdateCommand> launch_application_command(const cf::Value& dictionary, Session& session) {
    if (!has_single_key(dictionary, "LaunchApplication"))
        return nullptr;
    auto path = command_path(dictionary, "LaunchApplication", session);
    if (!path)
        return nullptr;
    return std::make_shared<LaunchApplication>(session, path->path,
                                               bool_at(dictionary, "LaunchApplication/Async"));
}

std::shared_ptr<UpdateCommand> restart_command(const cf::Value& dictionary, Session& session) {
    if (!has_single_key(dictionary, "Restart"))
        return nullptr;
    // The Restart command is made only when find_key finds the key as a number; the number itself
    // is never read.
    if (!find_key("Restart", dictionary, ValueClass::Number, Recursion::No).is_null())
        return std::make_shared<Restart>(session);
    return nullptr;
}

} // namespace

// keep_alive_ holds the command from execute until complete, so a caller may drop its own pointer
// while work is pending. execute must come first, since start and complete rely on the completion
// and context it stores.
void UpdateCommand::execute(CommandContext context, CommandCompletion completion) {
    context_ = std::move(context);
    completion_ = std::move(completion);
    keep_alive_ = shared_from_this();
    start();
}

void UpdateCommand::complete(int32_t status) {
    // Moving keep_alive_ into a local keeps the command alive through the dispatch, even when the
    // completion releases the last other reference. The context is moved out and handed back with
    // the status.
    auto self = std::move(keep_alive_);
    auto context = std::move(context_);
    completion_.dispatch(status, std::move(context));
}

// Factories are tried in this order and the first command made wins; the result is null when none
// applies.
std::shared_ptr<UpdateCommand> command_from_dictionary(const cf::Value& dictionary, Session& session,
                                                       const cf::Value& digests) {
    if (auto command = mount_disk_command(dictionary, session))
        return command;
    if (auto command = launch_script_command(dictionary, session, digests))
        return command;
    if (auto command = launch_application_command(dictionary, session))
        return command;
    return restart_command(dictionary, session);
}

// All or nothing: a non-array, any item that is not a dictionary, or any item that makes no
// command gives nullopt. An empty array gives an empty list.
std::optional<CommandList> command_array_from_array(const cf::Value& array, Session& session,
                                                    const cf::Value& digests) {
    const cf::Array* items = array.as_array();
    if (items == nullptr)
        return std::nullopt;
    CommandList commands;
    for (const cf::Value& item : *items) {
        if (item.as_dictionary() == nullptr)
            return std::nullopt;
        auto command = command_from_dictionary(item, session, digests);
        if (!command)
            return std::nullopt;
        commands.push_back(std::move(command));
    }
    return commands;
}

// Scans the log line by line. %%START begins an attempt, marking it failed and clearing earlier
// error text; %%SUCCESS clears the failure; each %%ERROR: line adds its text and a newline. So
// "%%START\n%%ERROR:disk full\n%%SUCCESS" ends not failed, with error text "disk full\n", and a
// later %%START would mark it failed again.
ScriptLogVerdict read_script_log(std::string_view text) {
    ScriptLogVerdict verdict;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with("%%START")) {
            verdict.error_text.clear();
            verdict.failed = true;
        } else if (line.starts_with("%%SUCCESS")) {
            verdict.failed = false;
        } else if (line.starts_with("%%ERROR:")) {
            // 8 is the length of "%%ERROR:".
            verdict.error_text.append(line.substr(8));
            verdict.error_text += '\n';
        }
    }
    return verdict;
}

} // namespace corvane::updater

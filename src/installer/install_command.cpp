/*
 * Builds install commands from the package's command dictionaries and runs them. `execute` removes
 * the command's old log, `start` builds the argument list, and `run_shell` hands that list to the
 * updater's command runner. When the script ends, `on_script_complete` reads the log and either
 * completes with the status or ends the install through the context's `exit_with_error`. A running
 * command holds a reference to itself and is also captured in the runner's callback, so the
 * command list may let go of it while the script runs. The remaining functions read a log's
 * verdict, compare bundle versions for "OnlyIfNewer", and check or make the temporary folder.
 */
#include "installer/install_command.h"

#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "cvg/localized_format.h"
#include "cvg/long_version.h"
#include "cvg/sha256.h"
#include "platform/base/posix_error.h"
#include "platform/cf/plist_io.h"
#include "updater/ftp_paths.h"
#include "updater/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvane::installer {
namespace {

using cvg::bool_at;
using cvg::find_key;
using cvg::has_single_key;
using cvg::Recursion;
using cvg::string_at;
using cvg::ValueClass;

// An absolute path without "." or ".." parts, so that placing it under the install root keeps it there.
bool is_safe_absolute_path(std::string_view path) {
    // A size above 1 refuses "/" on its own. Whatever follows the slash must pass the relative
    // check, so "/Applications/X.app" is accepted only when "Applications/X.app" is.
    return path.size() > 1 && path.front() == '/' && updater::is_safe_relative_path(path.substr(1));
}

// "(null)" means the package gave no usable argument list; otherwise the strings are described as
// a property-list array.
std::string describe_arguments(const std::optional<std::vector<std::string>>& arguments) {
    if (!arguments)
        return "(null)";
    cf::Value list = cf::Value::array();
    for (const std::string& argument : *arguments)
        list.as_array()->push_back(cf::Value::string(argument));
    return cvg::describe(list);
}

class LaunchScript final : public InstallCommand {
public:
    LaunchScript(InstallerContext& context, std::string script)
        : InstallCommand(context), launch_script_(std::move(script)) {}

    std::string display_description() const override {
        if (display_description_)
            return *display_description_;
        // Without a description key from the package, the text is the installer's own "launching
        // script" format filled with the script's name.
        return cvg::format_localized(context_.load_ci_string("keyLaunchingScript"), {launch_script_});
    }
    const char* kind() const override { return "LaunchScript"; }

    std::optional<std::string> check_log;
    std::optional<std::vector<std::string>> arguments;
    bool wants_temp_folder = false;
    bool wants_installer_items = false;

private:
    // Without "CheckLog" no log is removed beforehand, and `check_error_log` returns false, so the
    // script's exit status decides the completion.
    std::optional<std::string> log_name() const override { return check_log; }

    void start() override {
        // An empty script name completes with kInstallCommandNoScript without launching anything.
        if (launch_script_.empty())
            return complete(kInstallCommandNoScript);
        const std::filesystem::path items = context_.installer_items_path();
        // Order: the script, then the package's arguments, then the items folder, then the
        // temporary folder, the last two only when asked. For example, "post.sh" with ["-v"] and
        // both flags gives `<items>/post.sh -v <items> <temp>`.
        std::vector<std::string> list{(items / launch_script_).string()};
        if (arguments)
            list.insert(list.end(), arguments->begin(), arguments->end());
        if (wants_installer_items)
            list.push_back(items.string());
        if (wants_temp_folder)
            list.push_back(context_.temp_folder_path().string());
        // Only the package's own arguments are logged here, not the full list.
        context_.session().diagnostics().info("Launching Script with Args: %s",
                                              describe_arguments(arguments).c_str());
        run_shell(list);
    }

    std::string launch_script_;
};

class InstallFiles final : public InstallCommand {
public:
    InstallFiles(InstallerContext& context, std::string source)
        : InstallCommand(context), source_(std::move(source)) {}

    std::string display_description() const override {
        if (display_description_)
            return *display_description_;
        return cvg::format_localized(context_.load_ci_string("keyInstallingFiles"), {source_});
    }
    const char* kind() const override { return "InstallFiles"; }

    std::optional<std::string> destination;
    bool only_if_newer = false;

private:
    // The copying script's log name is fixed, so every run removes it first and reads it
    // afterwards.
    std::optional<std::string> log_name() const override { return std::string(kInstallFilesLogName); }

    std::optional<std::filesystem::path> destination_path() const {
        if (!destination)
            return std::nullopt;
        // The destination was checked to start with "/". That slash is dropped because `/` with an
        // absolute right-hand side would replace the root: "/Applications" under the root "/r"
        // gives "/r/Applications".
        return context_.install_root() / destination->substr(1);
    }

    void start() override {
        const std::filesystem::path source = context_.installer_items_path() / source_;
        auto target = destination_path();
        // A copy that is not needed completes with 0. No script runs and no log is read.
        if (!install_is_needed(only_if_newer, source, target)) {
            context_.session().diagnostics().info("Install not needed: %s is not newer than %s",
                                                  source.c_str(), target ? target->c_str() : "(null)");
            return complete(0);
        }
        auto script = context_.install_files_script();
        // A missing destination always ends here with kInstallCommandCannotRun: without
        // "OnlyIfNewer", and with it, `install_is_needed` answers true and the target is still
        // empty.
        if (!target || !script)
            return complete(kInstallCommandCannotRun);
        std::vector<std::string> list{script->string(), source.string(), target->string(),
                                      context_.temp_folder_path().string(),
                                      std::string(kInstallFilesLogName)};
        context_.session().diagnostics().info("Launching Script with Args: %s",
                                              describe_arguments(list).c_str());
        run_shell(list);
    }

    std::string source_;
};

std::shared_ptr<InstallCommand> launch_script_command(const cf::Value& dictionary,
                                                      InstallerContext& context) {
    // The dictionary must have exactly one key, "LaunchScript"; otherwise null is returned and the
    // next kind is tried.
    if (!has_single_key(dictionary, "LaunchScript"))
        return nullptr;
    auto file = string_at(dictionary, "LaunchScript/FileName");
    cvg::Diagnostics& diagnostics = context.session().diagnostics();
    // A missing or non-string "FileName" makes no command.
    if (!file)
        return nullptr;
    if (!updater::is_safe_relative_path(*file)) {
        diagnostics.error("Refused script outside the installer items: %s", file->c_str());
        return nullptr;
    }
    auto command = std::make_shared<LaunchScript>(context, *file);
    // Only a direct "Arguments" array is used; a value of any other type leaves `arguments` empty.
    cf::Value arguments = find_key("LaunchScript/Arguments", dictionary, ValueClass::Array, Recursion::No);
    if (const cf::Array* items = arguments.as_array()) {
        std::vector<std::string> list;
        bool all_strings = true;
        for (const cf::Value& item : *items) {
            const std::string* text = item.as_string();
            if (text == nullptr) {
                all_strings = false;
                break;
            }
            list.push_back(*text);
        }
        // A list with any other element counts as absent, as a value of the wrong type does.
        if (all_strings)
            command->arguments = std::move(list);
        else
            diagnostics.warning("Script arguments hold a value that is not a string; none are passed");
    }
    command->wants_temp_folder = bool_at(dictionary, "LaunchScript/TempFolder");
    command->wants_installer_items = bool_at(dictionary, "LaunchScript/InstallerItems");
    // A refused "CheckLog" refuses the whole dictionary, and with it the whole command array.
    if (auto log = string_at(dictionary, "LaunchScript/CheckLog")) {
        if (!updater::is_safe_relative_path(*log)) {
            diagnostics.error("Refused log outside the temporary folder: %s", log->c_str());
            return nullptr;
        }
        command->check_log = *log;
    }
    // A package description key is looked up in the package's string table, while the default text
    // comes from the installer's own table.
    if (auto key = string_at(dictionary, "LaunchScript/DisplayDescriptionKey"))
        command->set_display_description(context.load_installer_string(*key));
    return command;
}

std::shared_ptr<InstallCommand> install_files_command(const cf::Value& dictionary,
                                                      InstallerContext& context) {
    if (!has_single_key(dictionary, "InstallFiles"))
        return nullptr;
    auto source = string_at(dictionary, "InstallFiles/Source");
    cvg::Diagnostics& diagnostics = context.session().diagnostics();
    if (!source)
        return nullptr;
    if (!updater::is_safe_relative_path(*source)) {
        diagnostics.error("Refused source outside the installer items: %s", source->c_str());
        return nullptr;
    }
    auto command = std::make_shared<InstallFiles>(context, *source);
    if (auto destination = string_at(dictionary, "InstallFiles/Destination")) {
        if (!is_safe_absolute_path(*destination)) {
            diagnostics.error("Refused destination that is not a plain absolute path: %s",
                              destination->c_str());
            return nullptr;
        }
        command->destination = *destination;
    }
    command->only_if_newer = bool_at(dictionary, "InstallFiles/OnlyIfNewer");
    if (auto key = string_at(dictionary, "InstallFiles/DisplayDescriptionKey"))
        command->set_display_description(context.load_installer_string(*key));
    return command;
}

} // namespace

std::shared_ptr<InstallCommand> InstallCommand::from_dictionary(const cf::Value& dictionary,
                                                                InstallerContext& context) {
    // A dictionary whose only key is "InstallFiles" fails the launch-script check and reaches the
    // second kind.
    if (auto command = launch_script_command(dictionary, context))
        return command;
    return install_files_command(dictionary, context);
}

std::optional<InstallCommandList> install_commands_from_array(const cf::Value& array,
                                                              InstallerContext& context) {
    const cf::Array* items = array.as_array();
    if (items == nullptr)
        return std::nullopt;
    InstallCommandList list;
    for (const cf::Value& item : *items) {
        auto command = InstallCommand::from_dictionary(item, context);
        // All or nothing: a single bad element discards the list built so far.
        if (!command)
            return std::nullopt;
        list.push_back(std::move(command));
    }
    return list;
}

void InstallCommand::execute(InstallObject object, InstallCompletion completion) {
    object_ = std::move(object);
    completion_ = std::move(completion);
    // The self-reference keeps the command alive until `complete` or `end_without_completion`
    // runs, even if every other owner lets go.
    keep_alive_ = shared_from_this();
    // A log left by an earlier run must not speak for this one.
    if (auto log = log_name()) {
        const std::filesystem::path file = context_.temp_folder_path() / *log;
        // A log that is already absent (ENOENT) is fine. Any other failure to remove it ends the
        // install, because a stale log could pass for this run's log.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            context_.session().diagnostics().error("Unable to remove the old log %s: %s", file.c_str(),
                                                   std::generic_category().message(errno).c_str());
            context_.exit_with_error(
                context_.load_ci_string("keyScriptNoCheckLogError"),
                cvg::format_localized(context_.load_ci_string("keyScriptNoCheckLogErrorInfo"),
                                      {display_description(), *log}));
            end_without_completion();
            return;
        }
    }
    start();
}

void InstallCommand::complete(int32_t status) {
    // Moving `keep_alive_` into a local keeps the command alive through `dispatch`; it is freed
    // when this returns, unless someone else still holds it.
    auto self = std::move(keep_alive_);
    // The object holds the command list, which holds this command: kept past the end, neither would go.
    auto object = std::move(object_);
    completion_.dispatch(status, object);
}

void InstallCommand::end_without_completion() {
    object_.reset();
    completion_ = InstallCompletion();
    // The self-reference is dropped last because dropping it may destroy this command.
    keep_alive_.reset();
}

void InstallCommand::run_shell(const std::vector<std::string>& arguments) {
    updater::Session& session = context_.session();
    cmdline_ = updater::CmdLine::create(session);
    // When no runner can be made, the command completes with kInstallCommandCannotRun.
    if (!cmdline_)
        return complete(kInstallCommandCannotRun);
    const bool privileged = context_.authenticate();
    std::optional<std::string> digest;
    if (privileged) {
        // The helper runs only the script whose digest it is given: the one in the package now.
        if (auto sum = cvg::sha256_hex_of_file(arguments.front()); sum.ok())
            digest = *sum;
    }
    // The callback holds the command, so it outlives the launch even after `keep_alive_` is gone.
    auto self = shared_from_this();
    cmdline_->launch(session.tools().shell, arguments, updater::CollectOutput::No,
                     privileged ? updater::Privilege::Administrator : updater::Privilege::User,
                     updater::CmdLineCompletion([self](int32_t status, std::shared_ptr<updater::CmdLine>) {
                         self->on_script_complete(status);
                     }),
                     digest);
}

void InstallCommand::on_script_complete(int32_t status) {
    context_.session().diagnostics().info("Launch Script Command completed - result=%d",
                                          static_cast<int>(status));
    // The runner is released before the log is read.
    cmdline_.reset();
    // The runner's own failures (no rights, refused) say nothing about the log.
    if (status < 0)
        return complete(status);
    // Error names from the copying script are looked up in the installer's own table; those from
    // package scripts are looked up in the package's table.
    const bool local_errors = std::string_view(kind()) == "InstallFiles";
    // A nonzero exit status with a log that shows no failure still completes normally, carrying
    // that status.
    if (!check_error_log(log_name(), local_errors))
        return complete(status);
    end_without_completion();
}

bool InstallCommand::check_error_log(const std::optional<std::string>& name, bool local_errors) {
    // A command without a log never fails here.
    if (!name)
        return false;
    auto text = updater::read_log_file(context_.temp_folder_path() / *name);
    std::string error;
    std::string info;
    // A log that is missing or unreadable counts as a failure, with the "no check log" error.
    if (!text) {
        error = context_.load_ci_string("keyScriptNoCheckLogError");
        info = cvg::format_localized(context_.load_ci_string("keyScriptNoCheckLogErrorInfo"),
                                     {display_description(), *name});
    } else {
        InstallLogVerdict verdict = read_install_log(*text);
        if (!verdict.failed)
            return false;
        if (!verdict.error_name) {
            // A failure without "%%ERRORNAME" gets the generic failure text, which names only the
            // command.
            error = context_.load_ci_string("keyScriptFailedError");
            info = cvg::format_localized(context_.load_ci_string("keyScriptFailedErrorInfo"),
                                         {display_description()});
        } else {
            const std::string& key = *verdict.error_name;
            std::string format =
                local_errors ? context_.load_ci_string(key) : context_.load_installer_string(key);
            // A key that is in no table gives the error text alone: log text is never a format.
            std::string detail =
                format == key ? verdict.error_text : cvg::format_localized(format, {verdict.error_text});
            error = context_.load_ci_string("keyScriptFailedBecauseError");
            info = cvg::format_localized(context_.load_ci_string("keyScriptFailedBecauseInfo"),
                                         {display_description(), detail});
        }
    }
    context_.exit_with_error(std::move(error), std::move(info));
    return true;
}

InstallLogVerdict read_install_log(std::string_view text) {
    // `failed` starts true, so an empty log, or one without "%%SUCCESS", is a failure. For
    // example, "%%START\n%%ERRORNAME:k\n%%ERROR:disk full\n" gives failed, name "k" and text "disk
    // full\n". A "%%SUCCESS" keeps any error name and text but clears `failed`.
    InstallLogVerdict verdict;
    size_t at = 0;
    // The `<=` bound also reads a last line that has no line feed. When `end` is the text's size,
    // `at` becomes size + 1 and the loop stops.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.starts_with("%%START")) {
            verdict.failed = true;
            verdict.error_name.reset();
            verdict.error_text.clear();
        } else if (line.starts_with("%%SUCCESS")) {
            verdict.failed = false;
        } else if (line.starts_with("%%ERRORNAME:")) {
            // 12 and 8 are the lengths of the two prefixes, so only what follows the colon is
            // kept. A second "%%ERRORNAME" replaces the first.
            verdict.error_name = std::string(line.substr(12));
        } else if (line.starts_with("%%ERROR:")) {
            verdict.error_text.append(line.substr(8));
            verdict.error_text.push_back('\n');
        }
        at = end + 1;
    }
    return verdict;
}

std::optional<uint32_t> bundle_long_version(const std::filesystem::path& bundle) {
    auto info = cf::read_property_list_file(bundle / "Contents/Info.plist");
    if (!info.ok())
        return std::nullopt;
    // A missing or non-string "CFBundleVersion" gives no version, and so does an unreadable
    // Info.plist.
    cf::Value version = find_key("CFBundleVersion", *info, ValueClass::String, Recursion::No);
    const std::string* text = version.as_string();
    if (text == nullptr)
        return std::nullopt;
    return cvg::parse_long_version(*text);
}

bool install_is_needed(bool only_if_newer, const std::filesystem::path& source,
                       const std::optional<std::filesystem::path>& destination) {
    if (!only_if_newer)
        return true;
    auto source_version = bundle_long_version(source);
    auto installed_version = destination ? bundle_long_version(*destination) : std::nullopt;
    // An unknown version on either side installs. Otherwise equal versions skip the copy:
    // 0x01020000 over 0x01020000 is not needed, while a source one step higher is.
    if (!source_version || !installed_version)
        return true;
    return *installed_version < *source_version;
}

base::Status prepare_temp_folder(const std::filesystem::path& folder) {
    struct stat info {};
    // `lstat` looks at the path itself, so a link put at the folder's place is judged as a link
    // rather than followed.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return base::Error(base::code_for_errno(errno), folder.string() + ": " + std::strerror(errno));
        std::error_code error;
        // A failure to make the parents is ignored; the `mkdir` that follows reports it.
        std::filesystem::create_directories(folder.parent_path(), error);
        // EEXIST is tolerated, and the path is examined again, so whatever now stands there must
        // still pass the checks below.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return base::Error(base::code_for_errno(errno), folder.string() + ": " + std::strerror(errno));
        if (::lstat(folder.c_str(), &info) != 0)
            return base::Error(base::code_for_errno(errno), folder.string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
        return base::Error(base::kPermErr, folder.string() + " is not a folder");
    // Root ownership is accepted as well as this process's effective user.
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return base::Error(base::kPermErr, folder.string() + " belongs to another user");
    // Any group or other write bit refuses the folder, even when its owner is right.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return base::Error(base::kPermErr, folder.string() + " is writable by others");
    return base::Status();
}

} // namespace corvane::installer

/*
 * Builds an update entry from its dictionary and drives its install: download the listed files,
 * check each one against its SHA-256 digest, then run the install commands one at a time.
 * `install` stores the completion. The downloader callbacks and the command callbacks then chain
 * through `download_did_end`, `execute_next_command` and `on_command_complete`. Every path ends in
 * `complete`, which dispatches the status together with the entry. The callbacks hold the entry
 * weakly, so the entry's owner decides how long it lives.
 */
#include "updater/update_entry.h"

#include "cvg/key_path.h"
#include "cvg/localized_format.h"
#include "cvg/sha256.h"
#include "updater/ftp_paths.h"
#include "updater/size_text.h"

namespace corvane::updater {
namespace {

using cvg::find_key;
using cvg::Recursion;
using cvg::ValueClass;

// Returns nothing both when the path is absent and when it holds a non-string, because the lookup
// asks only for strings and does not recurse.
std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view path) {
    cf::Value value = find_key(path, dictionary, ValueClass::String, Recursion::No);
    if (const std::string* text = value.as_string())
        return *text;
    return std::nullopt;
}

// Looks up only numbers at the path and reads them as a flag through `cvg::number_bool`; both
// callers treat nothing as false.
std::optional<bool> bool_at(const cf::Value& dictionary, std::string_view path) {
    return cvg::number_bool(find_key(path, dictionary, ValueClass::Number, Recursion::No));
}

} // namespace

std::shared_ptr<UpdateEntry> UpdateEntry::from_dictionary(const cf::Value& dictionary, Session& session) {
    cvg::Diagnostics& diagnostics = session.diagnostics();
    // Uses `new` rather than `std::make_shared` because the constructor is private.
    auto entry = std::shared_ptr<UpdateEntry>(new UpdateEntry(session));
    auto label = string_at(dictionary, "Info/Label");
    // The label is the only required key; without it no entry is made.
    if (!label) {
        diagnostics.info("Update entry missing label");
        return nullptr;
    }
    entry->label_ = *label;
    entry->description_ = string_at(dictionary, "Info/Description");
    // A readme path that leaves the update folder is only logged and dropped; the entry is still
    // made.
    if (auto readme = string_at(dictionary, "Info/Readme")) {
        if (is_safe_relative_path(*readme))
            entry->readme_ = *readme;
        else
            diagnostics.error("Refused readme path outside the update folder: %s", readme->c_str());
    }
    entry->stop_if_valid_ = bool_at(dictionary, "Info/Stop").value_or(false);
    entry->needs_authentication_ = bool_at(dictionary, "Info/Authenticate").value_or(false);

    // When "Checks" is absent, `checks_` stays null and `evaluate_test` answers true. When it is
    // present, every test must be made and combined, or the whole entry is refused.
    cf::Value checks = find_key("Checks", dictionary, ValueClass::Array, Recursion::No);
    if (!checks.is_null()) {
        auto tests = test_array_from_array(checks, diagnostics);
        if (!tests) {
            diagnostics.info("Update entry cannot make test array");
            return nullptr;
        }
        entry->checks_ = make_and_test(std::move(*tests));
        if (!entry->checks_) {
            diagnostics.info("Update entry cannot make AND test");
            return nullptr;
        }
    }

    cf::Value files = find_key("Files", dictionary, ValueClass::Array, Recursion::No);
    // A single element that is not a string, or that leaves the update folder, refuses the whole
    // entry. An absent "Files" leaves `files_` empty, which is distinct from an empty list.
    if (const cf::Array* items = files.as_array()) {
        std::vector<std::string> paths;
        for (const cf::Value& item : *items) {
            const std::string* path = item.as_string();
            if (path == nullptr || !is_safe_relative_path(*path)) {
                diagnostics.info("Update entry cannot make file array");
                return nullptr;
            }
            paths.push_back(*path);
        }
        entry->files_ = std::move(paths);
    }

    cf::Value digests = find_key("Digests", dictionary, ValueClass::Dictionary, Recursion::No);
    if (const cf::Dictionary* items = digests.as_dictionary()) {
        // Values that are not SHA-256 hex strings are skipped silently, so their files later fail
        // `verify_digests`.
        for (const auto& [path, digest] : *items) {
            if (const std::string* text = digest.as_string(); text != nullptr && cvg::is_sha256_hex(*text))
                entry->digests_.emplace(path, *text);
        }
    }

    cf::Value install = find_key("Install", dictionary, ValueClass::Array, Recursion::No);
    if (!install.is_null()) {
        // The commands receive the raw "Digests" value (or null), not the filtered `digests_`.
        auto commands = command_array_from_array(install, session, digests);
        if (!commands) {
            diagnostics.info("Update entry cannot make command array");
            return nullptr;
        }
        entry->commands_ = std::move(*commands);
    }
    diagnostics.info("New Update Entry with label: %s", entry->label_.c_str());
    return entry;
}

// Only the helper path and the calling bundle identifier are passed from the session settings to
// the tests.
bool UpdateEntry::evaluate_test() const {
    if (!checks_)
        return true;
    TestSession test_session;
    const SessionSettings& settings = session_.settings;
    if (settings.installer_helpers_path)
        test_session.installer_helpers_path = std::filesystem::path(*settings.installer_helpers_path);
    test_session.calling_bundle_identifier = settings.calling_bundle_identifier;
    return checks_->evaluate(test_session, session_.diagnostics());
}

// With no "Files", the downloader is asked about an empty list.
void UpdateEntry::get_total_size(Downloader& downloader) {
    downloader.download_total_file_size(
        files_.value_or(std::vector<std::string>{}),
        DownloadCompletion::to(weak_from_this(), &UpdateEntry::on_received_size));
}

void UpdateEntry::on_received_size(int32_t status, DownloadObject object) {
    cvg::Diagnostics& diagnostics = session_.diagnostics();
    // The answer counts only when the status is non-negative and the object holds a byte count.
    if (status >= 0 && std::holds_alternative<int64_t>(object)) {
        const cf::StringsTable* no_table = nullptr;
        int64_t size = std::get<int64_t>(object);
        if (SessionUi* ui = session_.ui()) {
            // Size texts come from the main window's table.
            std::string under = ui->load_clu_string("keySizeUnderOneKilo");
            std::string kilo = ui->load_clu_string("keySizeInKilo");
            std::string megs = ui->load_clu_string("keySizeInMegs");
            // Thresholds are decimal. For example, 45,600 bytes gives the kilo text formatted with
            // 45, and anything under 1000 bytes gets the fixed under-one-kilo text.
            if (size < 1000)
                display_size_ = under;
            else if (size < 1000000)
                display_size_ = cvg::format_localized(kilo, {size / 1000});
            else
                display_size_ = cvg::format_localized(megs, {size / 1000000, (size / 1000000) % 10});
        } else {
            // Without a UI, the size text is made with no strings table.
            display_size_ = size_text(size, no_table);
        }
        diagnostics.info("Received size for %s - total size = %s", label_.c_str(), display_size_->c_str());
    } else {
        diagnostics.info("Size request failed for %s with error %d, files list follows:", label_.c_str(),
                         status);
        // On failure, the file list is shown; when "Files" is absent, a null value is shown
        // instead.
        cf::Value list = cf::Value::array();
        for (const std::string& file : files_.value_or(std::vector<std::string>{}))
            list.as_array()->push_back(cf::Value::string(file));
        diagnostics.show(cvg::kLevelGeneric, files_ ? list : cf::Value());
    }
    // The table is refreshed whether or not the size arrived.
    if (SessionUi* ui = session_.ui())
        ui->update_table();
}

// Resets the cancel flag and the current command, so an entry can be installed again.
void UpdateEntry::install(Downloader& downloader, EntryCompletion completion) {
    completion_ = std::move(completion);
    current_command_.reset();
    canceled_ = false;
    downloading_ = true;
    if (SessionUi* ui = session_.ui())
        ui->display_status(cvg::format_localized(ui->load_clu_string("keyStatusDownloading"), {label_}));
    // With no files, the download is skipped and `current_downloader_` stays null, so cancellation
    // falls through to the commands.
    if (!files_)
        return download_did_end(0, {});
    current_downloader_ = &downloader;
    downloader.download_files(*files_, session_.settings.download_path,
                              DownloadCompletion::to(weak_from_this(), &UpdateEntry::download_did_end));
}

void UpdateEntry::download_did_end(int32_t status, DownloadObject) {
    current_downloader_ = nullptr;
    downloading_ = false;
    if (SessionUi* ui = session_.ui())
        ui->display_status(cvg::format_localized(ui->load_clu_string("keyStatusInstalling"), {label_}));
    // A cancelled download maps to kInstallCancelled, and other negative statuses pass through
    // unchanged. The digests are checked before any command runs.
    if (status == kDownloadCancelled)
        return complete(kInstallCancelled);
    if (status < 0)
        return complete(status);
    if (!verify_digests())
        return complete(kDigestMismatch);
    cmd_index_ = 0;
    execute_next_command();
}

// Each listed file needs an entry in `digests_` and a readable file whose hash matches; the first
// failure stops the check.
bool UpdateEntry::verify_digests() {
    if (!files_)
        return true;
    for (const std::string& file : *files_) {
        auto expected = digests_.find(file);
        auto actual = cvg::sha256_hex_of_file(session_.settings.download_path / file);
        if (expected == digests_.end() || !actual.ok() || *actual != expected->second) {
            session_.diagnostics().error("Downloaded file does not match its digest: %s", file.c_str());
            return false;
        }
    }
    return true;
}

// Cancellation is checked only between commands, so a running command finishes first.
void UpdateEntry::execute_next_command() {
    if (canceled_)
        return complete(kInstallCancelled);
    SessionUi* ui = session_.ui();
    auto finish = [&] {
        if (ui != nullptr && ui->progress_bar() != nullptr)
            ui->progress_bar()->set_value(1.0);
        if (ui != nullptr && ui->download_text() != nullptr)
            ui->download_text()->set_text(" ");
        complete(0);
    };
    if (!commands_)
        return finish();
    if (ui != nullptr && ui->progress_bar() != nullptr && !commands_->empty())
        ui->progress_bar()->set_value(cmd_index_ * 100.0 / static_cast<double>(commands_->size()));
    if (cmd_index_ >= static_cast<int32_t>(commands_->size()))
        return finish();
    current_command_ = (*commands_)[static_cast<size_t>(cmd_index_++)];
    if (ui != nullptr && ui->download_text() != nullptr)
        ui->download_text()->set_text(current_command_->display_description());
    // The local copy keeps the command alive for the call even if `current_command_` is reset
    // inside it. The entry itself is the context handed back.
    auto command = current_command_;
    command->execute(shared_from_this(),
                     CommandCompletion::to(weak_from_this(), &UpdateEntry::on_command_complete));
}

void UpdateEntry::on_command_complete(int32_t status, CommandContext) {
    current_command_.reset();
    // Any negative status ends the install; the remaining commands never run.
    if (status >= 0)
        return execute_next_command();
    complete(status);
}

void UpdateEntry::cancel_install() {
    canceled_ = true;
    // During a download, cancellation is sent to the downloader; otherwise the running command is
    // only marked.
    if (downloading_ && current_downloader_ != nullptr)
        current_downloader_->cancel_commands();
    else if (current_command_)
        current_command_->cancel_command();
}

void UpdateEntry::complete(int32_t status) {
    // Holds a strong reference through the dispatch, because the completion may drop the last
    // outside reference to the entry.
    auto self = shared_from_this();
    completion_.dispatch(status, self);
}

} // namespace corvane::updater

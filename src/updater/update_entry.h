// One update that applies to this machine: its label and texts, tests, files with their SHA-256 digests,
// and install commands; it carries the update through the size query, the download (every file checked
// against its digest) and the commands, and ends with one completion.
//
// Made from an update dictionary of the update information ("Info/Label" required; "Info/Description",
// "Info/Readme", "Info/Stop", "Info/Authenticate", "Checks", "Files", "Digests", "Install"). An entry
// whose tests, files or commands cannot be made is not made at all (logged). "Files" and "Info/Readme"
// must stay inside the update folder.
//
// Install statuses: 0 or more success; -10101 cancelled; -10007 a downloaded file does not match its
// digest or has none (nothing is run then); the downloader's and the commands' failures as they come.
// `install` completes exactly once. An entry is shared: its downloader and command completions hold it
// weakly, and the completion may drop the last reference.
#pragma once

#include "cvg/completion.h"
#include "platform/cf/value.h"
#include "updater/downloader.h"
#include "updater/session.h"
#include "updater/update_command.h"
#include "updater/update_test.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updater {

enum EntryStatus : int32_t {
    kInstallCancelled = -10101,
    kDigestMismatch = -10007,
};

class UpdateEntry;
using EntryCompletion = cvg::Completion<std::shared_ptr<UpdateEntry>>;

class UpdateEntry : public std::enable_shared_from_this<UpdateEntry> {
public:
    // Nothing when the dictionary makes no entry (logged).
    static std::shared_ptr<UpdateEntry> from_dictionary(const cf::Value& dictionary, Session& session);

    [[nodiscard]] bool evaluate_test() const;
    // Asks the downloader for the total size of the files; the answer sets `display_size`.
    void get_total_size(Downloader& downloader);
    void install(Downloader& downloader, EntryCompletion completion);
    void cancel_install();

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const std::optional<std::string>& description() const { return description_; }
    [[nodiscard]] const std::optional<std::string>& readme() const { return readme_; }
    [[nodiscard]] const std::optional<std::string>& display_size() const { return display_size_; }
    [[nodiscard]] const std::optional<std::vector<std::string>>& files() const { return files_; }
    [[nodiscard]] const std::map<std::string, std::string>& digests() const { return digests_; }
    [[nodiscard]] const std::optional<CommandList>& commands() const { return commands_; }
    [[nodiscard]] bool needs_authentication() const { return needs_authentication_; }
    [[nodiscard]] bool stop_if_valid() const { return stop_if_valid_; }
    [[nodiscard]] bool install_requested() const { return install_requested_; }
    void set_install_requested(bool requested) { install_requested_ = requested; }
    [[nodiscard]] bool downloading() const { return downloading_; }
    [[nodiscard]] bool canceled() const { return canceled_; }

private:
    explicit UpdateEntry(Session& session) : session_(session) {}
    void on_received_size(int32_t status, DownloadObject object);
    void download_did_end(int32_t status, DownloadObject object);
    bool verify_digests();
    void execute_next_command();
    void on_command_complete(int32_t status, CommandContext context);
    void complete(int32_t status);

    Session& session_;
    std::string label_;
    std::optional<std::string> description_;
    std::optional<std::string> display_size_;
    std::optional<std::string> readme_;
    bool needs_authentication_ = false;
    bool stop_if_valid_ = false;
    bool install_requested_ = true;
    bool downloading_ = false;
    bool canceled_ = false;
    std::unique_ptr<UpdateTest> checks_;
    std::optional<std::vector<std::string>> files_;
    std::map<std::string, std::string> digests_;
    std::optional<CommandList> commands_;
    Downloader* current_downloader_ = nullptr;
    std::shared_ptr<UpdateCommand> current_command_;
    EntryCompletion completion_;
    int32_t cmd_index_ = 0;
};

using UpdateList = std::vector<std::shared_ptr<UpdateEntry>>;

} // namespace corvane::updater

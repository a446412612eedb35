// The updater's FTP downloader: one server, a queue of download commands run one at a time, and a cache
// of the server's directory listings (kept for the downloader's life) from which file sizes are read.
//
// Commands
//   files       download files (paths relative to the server folder) into a local folder, keeping their
//               relative paths; or, size-only, add up their sizes without downloading
//   directory   load and parse a folder's listing into the cache
// Before any file is loaded, the listing of every folder involved must be in the cache: a files command
// whose folder is not cached steps back to the head of the queue while a directory command loads that
// listing, then starts again. A file missing from its folder's listing fails the command (-10005).
//
// Completions (status and one object, cvg/completion.h) are called exactly once per command, always from
// the run loop, never inside a call to the downloader:
//   1        success; object: the DirectoryInfo (directory), the total size as int64_t (size-only), none
//   -10001   cancelled
//   -10002   a load failed; object: the reason text when there is one
//   -10004   never ran because a command waiting ahead of it failed
//   -10005   a file is not in its listing, a file path is refused, or no URL or load could be made
//   -10006   a received file could not be written
// When a command fails, every command that was waiting at that moment completes right after it with its
// own status (-10004); after a cancellation every one of them completes with -10001. Commands queued
// from inside a completion wait their turn and run normally.
//
// File paths come from the server's update information: a path that is absolute, has "." or ".."
// parts, or holds control characters is refused (-10005) before anything is loaded. Files are written
// below the local folder without following links, and appear complete or not at all (see
// internal/local_files.h); files finished before a failure stay.
//
// Ownership: the caller owns the downloader; the loop, the diagnostics and the texts must outlive it.
// Destroying it (also from inside a completion) stops the load in progress; commands still pending then
// get no completion. Not thread-safe: use it from the loop's thread.
#pragma once

#include "cvg/completion.h"
#include "cvg/diagnostics.h"
#include "platform/base/result.h"
#include "platform/cf/strings_table.h"
#include "platform/runloop/run_loop.h"
#include "updater/directory_info.h"
#include "updater/download_display.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::updater {

enum DownloadStatus : int32_t {
    kDownloadSucceeded = 1,
    kDownloadCancelled = -10001,
    kDownloadFailed = -10002,
    kDownloadNotRun = -10004,
    kDownloadFileNotFound = -10005,
    kDownloadWriteFailed = -10006,
};

using DownloadObject =
    std::variant<std::monostate, std::string, int64_t, std::shared_ptr<const DirectoryInfo>>;
using DownloadCompletion = cvg::Completion<DownloadObject>;

// What the downloader is doing, for logs and tests.
enum class DownloaderState {
    Idle,       // no command
    Starting,   // a command is current and begins on the next loop iteration
    Listing,    // a directory listing is loading
    Fetching,   // a file is loading
    Finishing,  // completions are being called
    Cancelling, // a cancellation is being delivered
};
const char* downloader_state_name(DownloaderState state);

class Downloader {
public:
    // `server_id` is the server part of every URL: a host name or address, optionally ":port".
    static base::Result<std::unique_ptr<Downloader>>
    create(runloop::RunLoop& loop, cvg::Diagnostics& diagnostics, std::string server_id);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The default server folder of commands queued from now on.
    void set_server_directory(std::string_view directory);
    [[nodiscard]] const std::string& server_directory() const;
    void set_download_status_field(std::shared_ptr<StatusField> field);
    void set_progress_bar(std::shared_ptr<ProgressIndicator> bar);
    // The program's string table for status and size texts; null when there is no main window.
    void set_texts(const cf::StringsTable* texts);

    void download_file(std::string file_path, std::filesystem::path local_folder,
                       DownloadCompletion completion);
    void download_files(std::vector<std::string> file_paths, std::filesystem::path local_folder,
                        DownloadCompletion completion);
    void download_total_file_size(std::vector<std::string> file_paths, DownloadCompletion completion);
    void download_directory_info(DownloadCompletion completion);
    void download_directory_info_for_directory(std::string_view folder, DownloadCompletion completion);
    // Cancels the current command and every waiting one (see above); nothing when idle.
    void cancel_commands();

    // The cached listing of a folder (empty: the server folder), or null.
    [[nodiscard]] std::shared_ptr<const DirectoryInfo>
    directory_info_for_directory(std::string_view folder) const;
    [[nodiscard]] const std::vector<std::shared_ptr<const DirectoryInfo>>& directory_cache() const;
    [[nodiscard]] size_t waiting_command_count() const;
    [[nodiscard]] DownloaderState state() const;

private:
    struct Impl;
    explicit Downloader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::updater

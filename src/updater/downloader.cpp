/*
 * Runs FTP commands one at a time: folder listings, which are parsed and cached as DirectoryInfo,
 * and file batches, which are sized from cached listings and then fetched file by file into a
 * partial file that is committed under the file's path. Every public call becomes an Event for
 * Impl::handle, whose DownloaderState decides what each event means; the transport reports back
 * through on_data and on_finished. A files command whose folder has not been listed puts itself
 * back at the head of the queue behind a listing command, and is begun again once that listing is
 * cached. finish_current dispatches completions, ends or cancels waiting commands and starts the
 * next, checking an alive token in case a completion destroys the downloader.
 */
#include "updater/downloader.h"

#include "cvg/localized_format.h"
#include "updater/ftp_paths.h"
#include "updater/internal/ftp_transport.h"
#include "updater/internal/local_files.h"
#include "updater/size_text.h"

#include <cassert>
#include <deque>

namespace corvane::updater {
namespace {

// A listing larger than this is refused rather than held in memory.
constexpr size_t kMaxListingBytes = 16u * 1024u * 1024u;

// One queued request; the same object stays queued and current across the listings it needs, so
// its progress fields persist between them.
struct Command {
    enum class Kind { Directory, Files };

    Kind kind = Kind::Files;
    std::string server_directory;
    DownloadCompletion completion;
    // Becomes the status passed to the completion; a listing the command waited on may set it
    // before the command runs again.
    int32_t status = kDownloadNotRun;
    // The result: a cached DirectoryInfo, the total size for size-only requests, or a failure
    // reason string.
    DownloadObject object;
    // Directory commands: the folder to list (empty: the command's or the downloader's).
    std::string directory_name;
    // Files commands.
    std::vector<std::string> file_array;
    std::filesystem::path target_directory;
    // Index of the next file to fetch; while it is 0 the command is validated and sized again each
    // time it is begun.
    int32_t completed_count = 0;
    int64_t total_size = 0;
    // Counts bytes across all files of the command, so progress covers the whole batch; it grows
    // only while a progress bar is set.
    int64_t received_size = 0;
    bool size_only = false;
};

using CommandPtr = std::shared_ptr<Command>;

enum class Event {
    CommandQueued,
    BeginDue,
    DataArrived,
    LoadSucceeded,
    LoadFailed,
    CancelRequested,
    CancelDue
};

struct EventInput {
    CommandPtr command;
    std::span<const uint8_t> bytes;
    // Only load events carry an outcome and only DataArrived carries bytes; handle dereferences
    // outcome without a check for load events.
    const internal::TransferOutcome* outcome = nullptr;
};

// Clamps instead of wrapping: INT64_MAX + 1 gives INT64_MAX; with right > 0 only upward overflow
// is possible.
int64_t saturating_add(int64_t left, int64_t right) {
    int64_t sum = 0;
    if (__builtin_add_overflow(left, right, &sum))
        return right > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// A failed listing load hands its reason to the files command that waited for it.
void on_directory_complete(Command& files, int32_t status, const DownloadObject& object) {
    // Successful listings leave the files command untouched; it is begun again from the queue and
    // then finds the listing in the cache.
    if (status >= 0)
        return;
    files.status = status;
    // Only a plain failure passes its reason string; other negative statuses pass the status
    // alone.
    if (status == kDownloadFailed && std::holds_alternative<std::string>(object))
        files.object = object;
}

} // namespace

const char* downloader_state_name(DownloaderState state) {
    switch (state) {
    case DownloaderState::Idle:
        return "Idle";
    case DownloaderState::Starting:
        return "Starting";
    case DownloaderState::Listing:
        return "Listing";
    case DownloaderState::Fetching:
        return "Fetching";
    case DownloaderState::Finishing:
        return "Finishing";
    case DownloaderState::Cancelling:
        return "Cancelling";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

struct Downloader::Impl final : internal::TransferClient {
    runloop::RunLoop& loop;
    cvg::Diagnostics& diagnostics;
    std::string server_id;
    std::string server_directory;
    std::shared_ptr<StatusField> status_field;
    std::shared_ptr<ProgressIndicator> progress_bar;
    const cf::StringsTable* texts = nullptr;
    std::unique_ptr<internal::FtpTransport> transport;

    std::vector<std::shared_ptr<const DirectoryInfo>> directory_cache;
    std::deque<CommandPtr> command_queue;
    CommandPtr current;
    DownloaderState state = DownloaderState::Idle;
    // Commands that were waiting when a cancellation came, still to be told.
    std::vector<CommandPtr> cancelled;
    runloop::Timer begin_timer;
    runloop::Timer cancel_timer;

    // The load in progress.
    std::string listing_folder;
    std::vector<uint8_t> listing_bytes;
    bool listing_too_large = false;
    internal::PartialFile partial_file;
    bool write_failed = false;

    // Its lifetime marks the Impl's: finish_current keeps a weak_ptr to it and stops touching
    // members once it expires.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Impl(runloop::RunLoop& run_loop, cvg::Diagnostics& diags, std::string server)
        : loop(run_loop), diagnostics(diags), server_id(std::move(server)) {}

    ~Impl() override {
        *alive = false;
        // Resetting here destroys the transport before the members declared after it (buffers,
        // partial file, timers) instead of after them.
        transport.reset();
    }

    // The one transition function. Answers whether arriving bytes are wanted (DataArrived only).
    bool handle(Event event, const EventInput& input = {}) {
        switch (event) {
        case Event::CommandQueued:
            // A command arriving in any other state waits in the queue, including during
            // Finishing, where finish_current picks it up.
            if (state == DownloaderState::Idle)
                make_current(input.command);
            else
                command_queue.push_back(input.command);
            return true;
        case Event::BeginDue:
            // A begin that fires after a cancellation moved the state on is ignored.
            if (state == DownloaderState::Starting)
                begin_current();
            return true;
        case Event::DataArrived:
            if (state == DownloaderState::Listing)
                return listing_data(input.bytes);
            if (state == DownloaderState::Fetching)
                return file_data(input.bytes);
            // Bytes arriving in any other state, such as after a cancellation, are refused.
            return false;
        case Event::LoadSucceeded:
        case Event::LoadFailed:
            // Outcomes outside Listing and Fetching, such as one that trails a cancellation, are
            // dropped.
            if (state == DownloaderState::Listing)
                listing_finished(*input.outcome);
            else if (state == DownloaderState::Fetching)
                file_finished(*input.outcome);
            return true;
        case Event::CancelRequested:
            cancel_requested();
            return true;
        case Event::CancelDue:
            if (state == DownloaderState::Cancelling)
                finish_current();
            return true;
        }
        return true;
    }

    // TransferClient
    bool on_data(std::span<const uint8_t> bytes) override {
        // Answering false tells the transport that the bytes were not taken.
        return handle(Event::DataArrived, {nullptr, bytes, nullptr});
    }
    void on_finished(const internal::TransferOutcome& outcome) override {
        handle(outcome.succeeded ? Event::LoadSucceeded : Event::LoadFailed, {nullptr, {}, &outcome});
    }

    // Without a strings table every key reads as a single space.
    std::string localized(std::string_view key) const { return texts != nullptr ? texts->lookup(key) : " "; }

    void make_current(CommandPtr command) {
        current = std::move(command);
        state = DownloaderState::Starting;
        // Beginning on the next iteration keeps every completion out of the caller's own call, and keeps
        // a run of commands that finish at once from nesting.
        auto timer = loop.add_one_shot(runloop::Duration::zero(), [this] { handle(Event::BeginDue); });
        assert(timer.ok() && "a zero-delay timer with a callback is always accepted");
        // The timer is kept so that a cancellation during Starting can remove it before it fires.
        begin_timer = std::move(*timer);
    }

    void begin_current() {
        if (current->kind == Command::Kind::Directory)
            begin_directory();
        else
            process_files();
    }

    bool begin_download_request(const std::string& url) {
        diagnostics.info("Beginning download for URL:");
        diagnostics.show(cvg::kLevelGeneric, cf::Value::string(url));
        // A transfer that cannot start is answered as false, and the caller fails the current
        // command.
        if (!transport->start(url, *this).ok()) {
            diagnostics.info("Cannot make mURLHandle");
            return false;
        }
        return true;
    }

    void begin_directory() {
        // command_folder picks the folder from the command's own name, then the command's server
        // directory, then the downloader's.
        listing_folder = command_folder(current->directory_name, current->server_directory, server_directory);
        auto url = ftp_url(server_id, ftp_path(listing_folder, std::nullopt));
        if (progress_bar) {
            progress_bar->set_indeterminate(true);
            progress_bar->start_animation();
        }
        if (status_field)
            status_field->set_text(localized("keyDownloadFolderInfo"));
        listing_bytes.clear();
        listing_too_large = false;
        // A URL that cannot be made and a transfer that cannot start both finish the command as
        // kDownloadFailed, without a reason string.
        if (!url || !begin_download_request(*url)) {
            current->status = kDownloadFailed;
            return finish_current();
        }
        // Listing is set only once the transfer has started, so data and outcome events reach
        // listing_data and listing_finished.
        state = DownloaderState::Listing;
    }

    bool listing_data(std::span<const uint8_t> bytes) {
        // Exactly kMaxListingBytes (16 MiB) is accepted; one byte more refuses the chunk and marks
        // the listing too large, so a failed outcome is reported with that reason.
        if (listing_bytes.size() + bytes.size() > kMaxListingBytes) {
            listing_too_large = true;
            return false;
        }
        listing_bytes.insert(listing_bytes.end(), bytes.begin(), bytes.end());
        return true;
    }

    void listing_finished(const internal::TransferOutcome& outcome) {
        if (!outcome.succeeded) {
            if (listing_too_large)
                return fail_load("Directory listing larger than " + std::to_string(kMaxListingBytes) +
                                 " bytes");
            return fail_load(outcome.reason);
        }
        auto info = std::make_shared<const DirectoryInfo>(
            DirectoryInfo::from_listing(listing_folder, listing_bytes, diagnostics, texts));
        // Assigning an empty vector frees the buffer, not just its contents.
        listing_bytes = {};
        // Listings are appended without replacing an older one for the same folder, and cached()
        // answers the first match.
        directory_cache.push_back(info);
        current->status = kDownloadSucceeded;
        current->object = info;
        finish_current();
    }

    void fail_load(const std::string& reason) {
        diagnostics.info("Load failed with reason: %s", reason.c_str());
        current->status = kDownloadFailed;
        // The reason string becomes the command's object, which on_directory_complete hands on to
        // a waiting files command.
        current->object = reason;
        finish_current();
    }

    void fail_files(int32_t status, const char* message) {
        diagnostics.info("%s", message);
        // Unlike fail_load, the object is left as it was.
        current->status = status;
        finish_current();
    }

    std::shared_ptr<const DirectoryInfo> cached(std::string_view folder) const {
        std::string wanted =
            normalize_server_path(folder.empty() ? std::string_view(server_directory) : folder);
        for (const auto& info : directory_cache) {
            if (info->directory_name() == wanted)
                return info;
        }
        return nullptr;
    }

    void process_files() {
        Command& files = *current;
        std::string folder = command_folder({}, files.server_directory, server_directory);
        // Validation and sizing run each time the command begins with no file done, so after a
        // listing completes they run again and now find it cached.
        if (files.completed_count == 0) {
            for (const std::string& path : files.file_array) {
                // All paths are checked before anything is listed or fetched; one refused path
                // fails the whole command as file-not-found.
                if (!is_safe_relative_path(path)) {
                    diagnostics.info("Refused file path: %s", path.c_str());
                    files.status = kDownloadFileNotFound;
                    return finish_current();
                }
            }
            int64_t sum = 0;
            for (const std::string& path : files.file_array) {
                std::string path_folder = file_folder(folder, path);
                auto info = cached(path_folder);
                // The first folder without a cached listing interrupts sizing; the command
                // restarts once it is listed, one missing folder per round.
                if (!info)
                    return list_folder_first(path_folder);
                // Only the last component is looked up, in the listing of the folder that
                // file_folder derives from the path.
                const DirectoryEntry* entry = info->file_entry(last_path_component(path));
                if (entry == nullptr) {
                    files.status = kDownloadFileNotFound;
                    return finish_current();
                }
                sum = saturating_add(sum, entry->filesize);
            }
            diagnostics.info("Total filesize = %s", size_text(sum, texts).c_str());
            if (files.size_only) {
                files.status = kDownloadSucceeded;
                // Size-only commands end here with the total as their object and fetch nothing; an
                // empty file list gives 0.
                files.object = sum;
                return finish_current();
            }
            files.total_size = sum;
            if (progress_bar) {
                progress_bar->set_indeterminate(false);
                progress_bar->set_min_value(0);
                // The bar runs from 0 to 100 as a percentage, fed by file_data.
                progress_bar->set_max_value(100.0);
                progress_bar->set_value(0);
            }
        }
        // Reached again after each committed file; when all are done the command succeeds, and an
        // empty list succeeds at once.
        if (files.completed_count >= static_cast<int32_t>(files.file_array.size())) {
            files.status = kDownloadSucceeded;
            diagnostics.info("Finished Files Download");
            return finish_current();
        }
        const std::string& path = files.file_array[static_cast<size_t>(files.completed_count)];
        auto url = ftp_url(server_id, ftp_path(folder, path));
        if (!url)
            return fail_files(kDownloadFileNotFound, "Cannot make URL");
        if (status_field)
            status_field->set_text(
                cvg::format_localized(localized("keyDownloadFileName"), {last_path_component(path)}));
        // The download folder is made when it is missing, private to the user.
        std::error_code missing;
        // Errors of these calls go into error codes that are not checked; owner_all leaves the
        // folder usable by its owner alone, and only when this code created it.
        if (!std::filesystem::exists(files.target_directory, missing)) {
            std::error_code made;
            std::filesystem::create_directories(files.target_directory, made);
            std::filesystem::permissions(files.target_directory, std::filesystem::perms::owner_all, made);
        }
        auto file = internal::PartialFile::create(files.target_directory);
        if (!file.ok())
            return fail_files(kDownloadWriteFailed, "Writing file failed");
        // The partial file is held until file_finished commits or discards it.
        partial_file = std::move(*file);
        write_failed = false;
        if (!begin_download_request(*url)) {
            // No transfer started, so the partial file is thrown away at once.
            partial_file.discard();
            files.status = kDownloadFileNotFound;
            return finish_current();
        }
        state = DownloaderState::Fetching;
    }

    // The files command waits at the head of the queue while its folder's listing loads.
    void list_folder_first(const std::string& folder) {
        diagnostics.info("Getting directory info for: %s", folder.c_str());
        CommandPtr files = current;
        // Pushed to the front so it runs right after the listing, ahead of commands queued
        // earlier.
        command_queue.push_front(files);
        auto listing = std::make_shared<Command>();
        listing->kind = Command::Kind::Directory;
        listing->directory_name = folder;
        listing->server_directory = files->server_directory;
        // The listing's completion runs before finish_current ends the queue, so the files command
        // already carries the listing's status and reason when it is told.
        listing->completion = DownloadCompletion([files](int32_t status, DownloadObject object) {
            on_directory_complete(*files, status, object);
        });
        // The listing becomes current directly, without passing through the queue, and begins on
        // the next loop iteration.
        make_current(std::move(listing));
    }

    bool file_data(std::span<const uint8_t> bytes) {
        Command& files = *current;
        if (progress_bar) {
            files.received_size = saturating_add(files.received_size, static_cast<int64_t>(bytes.size()));
            // Example: 250 of 1000 bytes gives 25; a total of 0 leaves the bar at 0.
            double value = files.total_size > 0 ? static_cast<double>(files.received_size) * 100.0 /
                                                      static_cast<double>(files.total_size)
                                                : 0.0;
            progress_bar->set_value(value);
        }
        // A write failure refuses the bytes and is remembered, so the failed outcome is reported
        // as a write failure rather than a load failure.
        if (!partial_file.append(bytes).ok()) {
            write_failed = true;
            return false;
        }
        return true;
    }

    void file_finished(const internal::TransferOutcome& outcome) {
        Command& files = *current;
        if (!outcome.succeeded) {
            partial_file.discard();
            if (write_failed)
                return fail_files(kDownloadWriteFailed, "Writing file failed");
            return fail_load(outcome.reason);
        }
        const std::string& path = files.file_array[static_cast<size_t>(files.completed_count)];
        // The file is committed under its relative path; a kFnfErr code is reported as a folder
        // that could not be made.
        base::Status committed = partial_file.commit(path, diagnostics);
        if (!committed.ok()) {
            partial_file.discard();
            return fail_files(kDownloadWriteFailed, committed.code() == base::kFnfErr
                                                        ? "Creating directory failed"
                                                        : "Writing file failed");
        }
        // Counting the file and then re-entering process_files fetches the next file, or succeeds
        // after the last.
        ++files.completed_count;
        process_files();
    }

    void cancel_requested() {
        switch (state) {
        case DownloaderState::Idle:
            return;
        case DownloaderState::Starting:
        case DownloaderState::Listing:
        case DownloaderState::Fetching: {
            // The transfer, the pending begin and the partial file are all stopped, and the state
            // guards in handle drop anything that still arrives for the cancelled command.
            transport->cancel();
            begin_timer.remove();
            partial_file.discard();
            // Commands waiting in the queue are told after the current one, with the cancelled
            // status.
            take_waiting_into_cancelled();
            current->status = kDownloadCancelled;
            current->object = std::monostate{};
            state = DownloaderState::Cancelling;
            // The completion waits for the next loop iteration instead of running inside the
            // caller's own cancel call.
            auto timer = loop.add_one_shot(runloop::Duration::zero(), [this] { handle(Event::CancelDue); });
            assert(timer.ok() && "a zero-delay timer with a callback is always accepted");
            cancel_timer = std::move(*timer);
            return;
        }
        case DownloaderState::Finishing:
        case DownloaderState::Cancelling:
            // A command is already being finished; only the queue is moved, and finish_current
            // tells those commands before starting anything else.
            take_waiting_into_cancelled();
            return;
        }
    }

    void take_waiting_into_cancelled() {
        for (CommandPtr& command : command_queue)
            cancelled.push_back(std::move(command));
        command_queue.clear();
    }

    // Static and working only on the given list, so it can finish telling commands after the
    // downloader is destroyed.
    static void tell(std::vector<CommandPtr> commands, bool as_cancelled) {
        for (const CommandPtr& command : commands) {
            if (as_cancelled) {
                command->status = kDownloadCancelled;
                command->object = std::monostate{};
            }
            command->completion.dispatch(command->status, command->object);
        }
    }

    // Completes the current command, then the waiting commands that fail with it, then starts the next.
    void finish_current() {
        CommandPtr finished = current;
        // Must be read before the state becomes Finishing.
        bool was_cancelled = state == DownloaderState::Cancelling;
        state = DownloaderState::Finishing;
        if (progress_bar)
            progress_bar->stop_animation();
        if (status_field)
            status_field->set_text("");

        std::vector<CommandPtr> failing;
        if (was_cancelled) {
            // After a failure every waiting command is also ended, each with the status it already
            // carries, which is kDownloadNotRun unless a listing set it.
            failing = std::exchange(cancelled, {});
        } else if (finished->status < 0) {
            failing.assign(std::make_move_iterator(command_queue.begin()),
                           std::make_move_iterator(command_queue.end()));
            command_queue.clear();
        }

        std::weak_ptr<bool> alive_token = alive;
        // The command is still current while its completion runs, so commands queued there wait.
        finished->completion.dispatch(finished->status, finished->object);
        if (alive_token.expired())
            return tell(std::move(failing), was_cancelled);
        // current is cleared only after the completion, so a command queued from inside it waits
        // in the queue.
        current = nullptr;
        tell(std::move(failing), was_cancelled);
        if (alive_token.expired())
            return;
        // Cancellations that came while completions ran.
        while (!cancelled.empty()) {
            tell(std::exchange(cancelled, {}), true);
            if (alive_token.expired())
                return;
        }
        if (command_queue.empty()) {
            state = DownloaderState::Idle;
            return;
        }
        // The next command begins on a zero-delay timer, not inside this call.
        CommandPtr next = command_queue.front();
        command_queue.pop_front();
        make_current(std::move(next));
    }

    void queue(CommandPtr command) { handle(Event::CommandQueued, {std::move(command), {}, nullptr}); }

    CommandPtr files_command(std::vector<std::string> paths, std::filesystem::path folder, bool size_only,
                             DownloadCompletion completion) {
        auto command = std::make_shared<Command>();
        command->kind = Command::Kind::Files;
        command->server_directory = server_directory;
        command->file_array = std::move(paths);
        command->target_directory = std::move(folder);
        command->size_only = size_only;
        command->completion = std::move(completion);
        return command;
    }

    CommandPtr directory_command(std::string folder, DownloadCompletion completion) {
        auto command = std::make_shared<Command>();
        command->kind = Command::Kind::Directory;
        command->server_directory = server_directory;
        command->directory_name = std::move(folder);
        command->completion = std::move(completion);
        return command;
    }
};

base::Result<std::unique_ptr<Downloader>>
Downloader::create(runloop::RunLoop& loop, cvg::Diagnostics& diagnostics, std::string server_id) {
    // The transport gets the loop only; the Impl attaches itself as client for each transfer in
    // begin_download_request.
    auto impl = std::make_unique<Impl>(loop, diagnostics, std::move(server_id));
    auto transport = internal::FtpTransport::create(loop);
    if (!transport.ok())
        return transport.error();
    impl->transport = std::move(*transport);
    return std::unique_ptr<Downloader>(new Downloader(std::move(impl)));
}

Downloader::Downloader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Downloader::~Downloader() = default;

void Downloader::set_server_directory(std::string_view directory) {
    // Commands copy this folder when they are made, so a change affects only commands queued
    // later.
    impl_->server_directory = directory.empty() ? std::string() : normalize_server_path(directory);
}

const std::string& Downloader::server_directory() const {
    return impl_->server_directory;
}

void Downloader::set_download_status_field(std::shared_ptr<StatusField> field) {
    impl_->status_field = std::move(field);
}

void Downloader::set_progress_bar(std::shared_ptr<ProgressIndicator> bar) {
    impl_->progress_bar = std::move(bar);
}

void Downloader::set_texts(const cf::StringsTable* texts) {
    // Held as a plain pointer, so the table must stay valid while commands run.
    impl_->texts = texts;
}

void Downloader::download_file(std::string file_path, std::filesystem::path local_folder,
                               DownloadCompletion completion) {
    std::vector<std::string> paths;
    paths.push_back(std::move(file_path));
    download_files(std::move(paths), std::move(local_folder), std::move(completion));
}

void Downloader::download_files(std::vector<std::string> file_paths, std::filesystem::path local_folder,
                                DownloadCompletion completion) {
    impl_->queue(
        impl_->files_command(std::move(file_paths), std::move(local_folder), false, std::move(completion)));
}

void Downloader::download_total_file_size(std::vector<std::string> file_paths,
                                          DownloadCompletion completion) {
    // Size-only: no target folder is needed, since nothing is written.
    impl_->queue(impl_->files_command(std::move(file_paths), {}, true, std::move(completion)));
}

void Downloader::download_directory_info(DownloadCompletion completion) {
    impl_->queue(impl_->directory_command({}, std::move(completion)));
}

void Downloader::download_directory_info_for_directory(std::string_view folder,
                                                       DownloadCompletion completion) {
    // An empty folder stays empty: the command then lists its own (or the downloader's) folder.
    impl_->queue(impl_->directory_command(folder.empty() ? std::string() : normalize_server_path(folder),
                                          std::move(completion)));
}

void Downloader::cancel_commands() {
    impl_->handle(Event::CancelRequested);
}

std::shared_ptr<const DirectoryInfo> Downloader::directory_info_for_directory(std::string_view folder) const {
    // Answers only listings already cached; nothing is loaded.
    return impl_->cached(folder);
}

const std::vector<std::shared_ptr<const DirectoryInfo>>& Downloader::directory_cache() const {
    return impl_->directory_cache;
}

size_t Downloader::waiting_command_count() const {
    // Counts only queued commands: the current one and cancelled ones still to be told are not
    // included.
    return impl_->command_queue.size();
}

DownloaderState Downloader::state() const {
    return impl_->state;
}

} // namespace corvane::updater

/*
 * Drives a Downloader against a local FTP server started for each test, on a run loop with a real
 * clock, with a fake progress bar and a fake status field that record every call, and with
 * diagnostics recorded as console lines. A test serves files from a temporary folder, calls
 * start() to make the server and the downloader, then queues commands whose completions record()
 * appends to outcomes. run_until_outcomes turns the loop until enough completions have arrived,
 * with a watchdog so that a stuck downloader fails the test instead of hanging. Checks cover the
 * bytes written, log lines, progress and status sequences, the listing cache, refused paths,
 * cancellation, dropped connections and destruction from a completion. TearDown destroys the
 * downloader and then requires that nothing is left registered on the loop.
 */
#include "ftp_server.h"
#include "platform/runloop/clock.h"
#include "test_support.h"
#include "updater/downloader.h"
#include "updater_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvane::updater {
namespace {

using corvane::test::FtpServer;
using corvane::test::FtpServerOptions;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using ::testing::Not;
using testing::RecordedDiagnostics;

// Upper bound on each wait for completions; past it the loop is stopped and the test fails.
constexpr auto kWatchdog = std::chrono::seconds(20);

// Records each call as a short string in order, with min and max cut to int ("max 100"). set_value
// only keeps the last value and calls on_value, which tests use to act in the middle of a
// transfer.
struct FakeProgress final : ProgressIndicator {
    std::vector<std::string> calls;
    double value = -1;
    std::function<void(double)> on_value;

    void set_indeterminate(bool indeterminate) override {
        calls.push_back(indeterminate ? "indeterminate" : "determinate");
    }
    void start_animation() override { calls.emplace_back("start"); }
    void stop_animation() override { calls.emplace_back("stop"); }
    void set_min_value(double minimum) override {
        calls.push_back("min " + std::to_string(static_cast<int>(minimum)));
    }
    void set_max_value(double maximum) override {
        calls.push_back("max " + std::to_string(static_cast<int>(maximum)));
    }
    void set_value(double new_value) override {
        value = new_value;
        if (on_value)
            on_value(new_value);
    }
};

// Keeps every text in order, including the "" that clears the field; on_text lets a test react to
// a particular text.
struct FakeStatus final : StatusField {
    std::vector<std::string> texts;
    std::function<void(std::string_view)> on_text;

    void set_text(std::string_view text) override {
        texts.emplace_back(text);
        if (on_text)
            on_text(text);
    }
};

// One completion: the name given to record(), the status code, and the payload (monostate when
// empty, int64_t for a size, string for a failure reason, or a shared DirectoryInfo).
struct Outcome {
    std::string name;
    int32_t status;
    DownloadObject object;
};

// Deterministic for a given seed, so the expected contents can be built again later from the same
// seed, as WindowsListings does.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class DownloaderTest : public ::testing::Test {
protected:
    TempDir served;
    TempDir local;
    runloop::RealClock clock;
    // Built from clock, which is declared just before it and so already exists.
    runloop::RunLoop loop{clock};
    RecordedDiagnostics recorded;
    // Passed to the downloader by address through set_texts; it is declared before downloader, so
    // it is destroyed after it.
    cf::StringsTable texts;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<Downloader> downloader;
    std::shared_ptr<FakeProgress> progress = std::make_shared<FakeProgress>();
    std::shared_ptr<FakeStatus> status = std::make_shared<FakeStatus>();
    std::vector<Outcome> outcomes;
    // Holds the pending zero-delay cancel so that cancel_soon can see it and TearDown can remove
    // it.
    runloop::Timer cancel_timer;

    void SetUp() override {
        // Keys the downloader uses for status and size texts; "%@" takes the file name, as in
        // "Downloading c d#e;f?.bin".
        std::string_view table =
            "keyDownloadFolderInfo = \"Listing folder\"; keyDownloadFileName = \"Downloading %@\";"
            "keySizeUnderOneKilo = \"< 1 KB\"; keySizeInKilo = \"%d KB\";"
            "keySizeInMegs = \"%d.%d MB\";";
        auto parsed =
            cf::StringsTable::parse({reinterpret_cast<const uint8_t*>(table.data()), table.size()}, "CLU");
        ASSERT_TRUE(parsed.ok());
        texts = std::move(*parsed);
    }

    void TearDown() override {
        // The downloader goes first so that it removes its own sources before the loop is counted.
        downloader.reset();
        cancel_timer.remove();
        // Nothing of the downloader is left registered once it is gone.
        EXPECT_EQ(loop.source_count(), 0u);
    }

    void serve(const std::string& relative, const std::string& contents) {
        std::filesystem::path file = served / relative;
        std::filesystem::create_directories(file.parent_path());
        corvane::test::write_text_file(file, contents);
    }

    enum class Listing { Unix, Windows };

    // slow_files and drop_files name files the server sends slowly or cuts off partway. The
    // downloader is created for this loop and this server's id, then given the fake progress bar,
    // the status field and the texts.
    void start(Listing listing = Listing::Unix, std::vector<std::string> slow_files = {},
               std::vector<std::string> drop_files = {}) {
        FtpServerOptions options;
        options.root = served.path();
        options.windows_listing = listing == Listing::Windows;
        options.slow_files = std::move(slow_files);
        options.drop_files = std::move(drop_files);
        server = std::make_unique<FtpServer>(options);
        auto made = Downloader::create(loop, recorded.diagnostics, server->server_id());
        ASSERT_TRUE(made.ok());
        downloader = std::move(*made);
        downloader->set_progress_bar(progress);
        downloader->set_download_status_field(status);
        downloader->set_texts(&texts);
    }

    DownloadCompletion record(std::string name) {
        // The name is moved into the lambda so each completion is labelled with the name given at
        // queue time.
        return DownloadCompletion([this, name = std::move(name)](int32_t status_code, DownloadObject object) {
            outcomes.push_back({name, status_code, std::move(object)});
        });
    }

    // Runs the loop until `count` completions arrived; fails instead of hanging.
    void run_until_outcomes(size_t count) {
        bool timed_out = false;
        auto watchdog = loop.add_one_shot(kWatchdog, [&] {
            timed_out = true;
            loop.stop();
        });
        ASSERT_TRUE(watchdog.ok());
        // Returns once count completions are recorded or the watchdog has fired; the stream
        // message runs only on failure.
        loop.run_until([&] { return outcomes.size() >= count || timed_out; });
        ASSERT_FALSE(timed_out) << "the downloader did not finish; state "
                                << downloader_state_name(downloader->state());
        // Nothing more may come for commands already completed.
        loop.run_pending();
    }

    // Cancels from the loop, as a window's button would.
    void cancel_soon() {
        // Progress and status hooks can fire many times, so only one pending cancel is kept.
        if (cancel_timer.is_registered())
            return;
        // A zero delay makes the cancel run from the loop rather than inside the progress or
        // status callback that asked for it.
        auto timer = loop.add_one_shot(runloop::Duration::zero(), [this] { downloader->cancel_commands(); });
        ASSERT_TRUE(timer.ok());
        cancel_timer = std::move(*timer);
    }

    std::vector<std::string> names_in_local() const {
        std::vector<std::string> names;
        // Includes folders as well as files, so "sub" is listed next to "sub/b.bin"; the iterator
        // does not follow symlinked folders.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(local.path()))
            names.push_back(entry.path().lexically_relative(local.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    size_t count_lines(std::string_view prefix) const {
        auto lines = recorded.console.lines();
        // rfind(prefix, 0) only matches at position 0, so this counts lines that start with
        // prefix.
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
};

// A completion with the given name and status and an empty payload.
MATCHER_P2(Completed, name, status_code, "") {
    return arg.name == name && arg.status == status_code &&
           std::holds_alternative<std::monostate>(arg.object);
}

TEST_F(DownloaderTest, DownloadsFilesIntoSubfoldersByteIdentical) {
    // Names with a space, '#', ';' and '?' and an empty file check escaping and zero-size
    // handling; other.bin is served but never asked for, so it must not appear locally.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", random_bytes(200 * 1024, 1)},
        {"sub/b.bin", random_bytes(700 * 1024, 2)},
        {"sub/deeper/c d#e;f?.bin", random_bytes(1500, 3)},
        {"sub/empty.bin", ""},
    };
    for (const auto& [name, contents] : files)
        serve("pub/" + name, contents);
    serve("pub/other.bin", "not asked for");
    start();
    downloader->set_server_directory("/pub/");

    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(file.first);
    downloader->download_files(paths, local.path(), record("download"));
    EXPECT_THAT(outcomes, IsEmpty()); // completions come from the loop, never from inside the call
    run_until_outcomes(1);
    ASSERT_THAT(outcomes, ElementsAre(Completed("download", kDownloadSucceeded)));
    for (const auto& [name, contents] : files)
        EXPECT_EQ(read_text_file(local / name), contents) << name;
    EXPECT_THAT(names_in_local(), ElementsAre("a.bin", "sub", "sub/b.bin", "sub/deeper",
                                              "sub/deeper/c d#e;f?.bin", "sub/empty.bin"));

    // Each folder was listed once, before any file was loaded; a subfolder file triggered its listing.
    auto lines = recorded.take();
    std::vector<std::string> listings;
    for (const std::string& line : lines) {
        // Collects only the listing lines and the total line to check their order. The total is
        // 204800 + 716800 + 1500 + 0 = 923100 bytes, shown as "923 KB" in units of 1000.
        if (line.rfind("Getting directory info for: ", 0) == 0 || line.rfind("Total filesize", 0) == 0)
            listings.push_back(line);
    }
    EXPECT_THAT(listings,
                ElementsAre("Getting directory info for: /pub", "Getting directory info for: /pub/sub",
                            "Getting directory info for: /pub/sub/deeper", "Total filesize = 923 KB"));
    // Space, '#', ';' and '?' become %20, %23, %3B and %3F in the logged URL.
    const std::string url = "ftp://" + server->server_id() + "/pub/sub/deeper/c%20d%23e%3Bf%3F.bin";
    EXPECT_THAT(lines, Contains(url));
    EXPECT_THAT(lines, Contains("Finished Files Download"));
    // One cached listing each for /pub, /pub/sub and /pub/sub/deeper.
    EXPECT_EQ(downloader->directory_cache().size(), 3u);
    EXPECT_DOUBLE_EQ(progress->value, 100.0);
    EXPECT_THAT(status->texts, Contains("Downloading c d#e;f?.bin"));
    EXPECT_THAT(status->texts, Contains("Listing folder"));
    EXPECT_EQ(status->texts.back(), "");
    EXPECT_EQ(progress->calls.back(), "stop");

    // Sizes of the same files need no further listing.
    downloader->download_total_file_size(paths, record("size"));
    run_until_outcomes(2);
    ASSERT_EQ(outcomes[1].status, kDownloadSucceeded);
    // The same 923100 bytes, because the empty file counts as zero.
    EXPECT_EQ(std::get<int64_t>(outcomes[1].object), 200 * 1024 + 700 * 1024 + 1500);
    EXPECT_EQ(count_lines("Getting directory info for: "), 0u);
    EXPECT_EQ(count_lines("Beginning download for URL:"), 0u);
}

TEST_F(DownloaderTest, LogOfOneDownload) {
    serve("pub/a.bin", "12345");
    start();
    downloader->set_server_directory("/pub");
    downloader->download_file("a.bin", local.path(), record("download"));
    run_until_outcomes(1);
    ASSERT_THAT(outcomes, ElementsAre(Completed("download", kDownloadSucceeded)));
    const std::string host = "ftp://" + server->server_id();
    EXPECT_THAT(recorded.take(),
                ElementsAre("Getting directory info for: /pub", "Beginning download for URL:", host + "/pub/",
                            "Directory Info For Directory: /pub", "0: a.bin (< 1 KB)",
                            "Total filesize = < 1 KB", "Beginning download for URL:", host + "/pub/a.bin",
                            "Creating directory tree at path: " + local.path().string(), "...Already exists",
                            "Finished Files Download"));
    EXPECT_THAT(progress->calls,
                ElementsAre("indeterminate", "start", "stop", "determinate", "min 0", "max 100", "stop"));
    EXPECT_THAT(status->texts, ElementsAre("Listing folder", "", "Downloading a.bin", ""));
}

TEST_F(DownloaderTest, MakesAMissingDownloadFolder) {
    serve("pub/a.bin", "12345");
    start();
    downloader->set_server_directory("/pub");
    const std::filesystem::path folder = local / "not/yet";
    downloader->download_file("a.bin", folder, record("download"));
    run_until_outcomes(1);
    ASSERT_THAT(outcomes, ElementsAre(Completed("download", kDownloadSucceeded)));
    EXPECT_EQ(read_text_file(folder / "a.bin"), "12345");
    // The missing folders are created and the last one has owner-only permissions (0700) once the
    // wider bits are masked off.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(DownloaderTest, SizesAboveFourGiBAndMissingFiles) {
    serve("big1.dmg", "");
    serve("big2.dmg", "");
    serve("small.txt", "x");
    // Sparse: listed as 3 GiB each without taking the space.
    std::filesystem::resize_file(served / "big1.dmg", int64_t{3} << 30);
    std::filesystem::resize_file(served / "big2.dmg", int64_t{3} << 30);
    start();
    downloader->download_total_file_size({"big1.dmg", "big2.dmg", "small.txt"}, record("sum"));
    downloader->download_total_file_size({}, record("none"));
    downloader->download_total_file_size({"missing.dmg"}, record("missing size"));
    // The three size commands are queued together and must share the single root listing that
    // count_lines checks below.
    run_until_outcomes(3);
    downloader->download_file("missing.dmg", local.path(), record("missing file"));
    run_until_outcomes(4);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].status, kDownloadSucceeded);
    // 3 GiB twice plus one byte is 6442450945; at 1,000,000 bytes per MB with one truncated
    // decimal that is "6442.4 MB".
    EXPECT_EQ(std::get<int64_t>(outcomes[0].object), (int64_t{6} << 30) + 1);
    EXPECT_EQ(outcomes[1].status, kDownloadSucceeded);
    // An empty list of paths succeeds with a total of zero.
    EXPECT_EQ(std::get<int64_t>(outcomes[1].object), 0);
    EXPECT_THAT(outcomes[2], Completed("missing size", kDownloadFileNotFound));
    EXPECT_THAT(outcomes[3], Completed("missing file", kDownloadFileNotFound));
    EXPECT_EQ(count_lines("Getting directory info for: "), 1u);
    EXPECT_THAT(recorded.console.lines(), Contains("Total filesize = 6442.4 MB"));
    EXPECT_THAT(names_in_local(), IsEmpty());
}

TEST_F(DownloaderTest, WindowsListings) {
    serve("Updates/sub/b c.bin", random_bytes(4000, 4));
    serve("Updates/a.bin", "abc");
    start(Listing::Windows);
    // Given with no leading or trailing slash; it is looked up later as "/Updates/".
    downloader->set_server_directory("Updates");
    downloader->download_total_file_size({"a.bin", "sub/b c.bin"}, record("size"));
    downloader->download_files({"sub/b c.bin"}, local.path(), record("download"));
    run_until_outcomes(2);
    ASSERT_EQ(outcomes[0].status, kDownloadSucceeded);
    // 3 + 4000 bytes.
    EXPECT_EQ(std::get<int64_t>(outcomes[0].object), 4003);
    EXPECT_THAT(outcomes[1], Completed("download", kDownloadSucceeded));
    EXPECT_EQ(read_text_file(local / "sub/b c.bin"), random_bytes(4000, 4));
    // The listing of /Updates held the folder "sub", which is not an entry.
    auto updates = downloader->directory_info_for_directory("/Updates/");
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->entries().size(), 1u);
    EXPECT_EQ(updates->entries()[0].filename, "a.bin");
}

TEST_F(DownloaderTest, RefusedPathsNeverReachTheServer) {
    serve("a.bin", "a");
    start();
    // Parent steps, an absolute path, a control character, an empty path and a "." component; in
    // the last two lists a valid "a.bin" comes first and the whole command is still refused.
    const std::vector<std::vector<std::string>> refused = {{"../a.bin"}, {"/etc/passwd"}, {"sub/../../a.bin"},
                                                           {"a\n.bin"},  {"a.bin", ""},   {"a.bin", "x/./y"}};
    for (const auto& paths : refused) {
        downloader->download_files(paths, local.path(), record("refused"));
        // Waits for each command in turn, so each refusal is checked against its own outcome.
        run_until_outcomes(outcomes.size() + 1);
        EXPECT_THAT(outcomes.back(), Completed("refused", kDownloadFileNotFound)) << paths.front();
    }
    EXPECT_EQ(count_lines("Beginning download for URL:"), 0u);
    EXPECT_THAT(recorded.console.lines(), Contains("Refused file path: ../a.bin"));
    EXPECT_THAT(names_in_local(), IsEmpty());
}

TEST_F(DownloaderTest, LinksInTheLocalFolderAreNotFollowed) {
    serve("sub/b.bin", "b");
    TempDir outside;
    // local/sub is a link to a folder outside; the download must neither follow it nor write
    // through it.
    std::filesystem::create_directory_symlink(outside.path(), local / "sub");
    start();
    downloader->download_file("sub/b.bin", local.path(), record("download"));
    run_until_outcomes(1);
    EXPECT_THAT(outcomes, ElementsAre(Completed("download", kDownloadWriteFailed)));
    EXPECT_THAT(recorded.console.lines(), Contains("...Exists but isn't a path - Failed."));
    EXPECT_THAT(recorded.console.lines(), Contains("Creating directory failed"));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // Only the link itself remains locally, and the folder it points to stays empty.
    EXPECT_THAT(names_in_local(), ElementsAre("sub"));
}

TEST_F(DownloaderTest, CancelDuringSlowTransferCancelsEveryCommand) {
    serve("slow.bin", random_bytes(1024 * 1024, 5));
    serve("a.bin", "abc");
    start(Listing::Unix, {"slow.bin"});
    // The first positive progress value while fetching schedules a cancel, so the transfer is
    // stopped partway.
    progress->on_value = [this](double value) {
        if (value > 0 && downloader->state() == DownloaderState::Fetching)
            cancel_soon();
    };
    downloader->download_files({"slow.bin"}, local.path(), record("slow"));
    downloader->download_total_file_size({"a.bin"}, record("size"));
    downloader->download_file("a.bin", local.path(), record("a"));
    // Right after queuing, the first command is not counted as waiting; the other two are.
    EXPECT_EQ(downloader->waiting_command_count(), 2u);
    run_until_outcomes(3);
    // Cancelling completes every command in queue order with kDownloadCancelled, the one running
    // as well as the waiting ones.
    EXPECT_THAT(outcomes,
                ElementsAre(Completed("slow", kDownloadCancelled), Completed("size", kDownloadCancelled),
                            Completed("a", kDownloadCancelled)));
    EXPECT_THAT(names_in_local(), IsEmpty()); // no partial file is left
    EXPECT_EQ(downloader->state(), DownloaderState::Idle);

    // The downloader goes on after a cancellation.
    progress->on_value = nullptr;
    downloader->download_file("a.bin", local.path(), record("after"));
    run_until_outcomes(4);
    EXPECT_THAT(outcomes.back(), Completed("after", kDownloadSucceeded));
    EXPECT_EQ(read_text_file(local / "a.bin"), "abc");
}

TEST_F(DownloaderTest, CancelWhileAListingLoads) {
    serve("sub/a.bin", "a");
    start();
    // Cancels as soon as the listing starts, before any file is fetched.
    status->on_text = [this](std::string_view text) {
        if (text == "Listing folder")
            cancel_soon();
    };
    downloader->download_files({"sub/a.bin"}, local.path(), record("files"));
    downloader->download_directory_info(record("listing"));
    run_until_outcomes(2);
    EXPECT_THAT(outcomes, ElementsAre(Completed("files", kDownloadCancelled),
                                      Completed("listing", kDownloadCancelled)));
    // A listing that was cancelled leaves nothing in the cache.
    EXPECT_THAT(downloader->directory_cache(), IsEmpty());
    // Cancelling with nothing to do does nothing.
    downloader->cancel_commands();
    loop.run_pending();
    EXPECT_EQ(outcomes.size(), 2u);
}

TEST_F(DownloaderTest, DroppedConnectionFailsTheCommandAndTheQueueGoesOn) {
    serve("drop.bin", random_bytes(300000, 6));
    serve("a.bin", "abc");
    start(Listing::Unix, {}, {"drop.bin"});
    // Listing the root once means the next download goes straight to the transfer the server cuts
    // off.
    downloader->download_total_file_size({"a.bin"}, record("size first")); // fills the cache
    downloader->download_files(
        {"drop.bin"}, local.path(), DownloadCompletion([this](int32_t status_code, DownloadObject object) {
            outcomes.push_back({"drop", status_code, object});
            // Queued from inside the failing command's completion: runs normally.
            downloader->download_file("a.bin", local.path(), record("queued in completion"));
        }));
    downloader->download_file("a.bin", local.path(), record("waiting"));
    run_until_outcomes(4);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].status, kDownloadSucceeded);
    EXPECT_EQ(outcomes[1].name, "drop");
    EXPECT_EQ(outcomes[1].status, kDownloadFailed);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcomes[1].object));
    // The server stops halfway through the 300000-byte file, so 150000 bytes are still unread.
    EXPECT_EQ(std::get<std::string>(outcomes[1].object),
              "transfer closed with 150000 bytes remaining to read");
    // A command already waiting when the failure came is not run; one queued from inside the
    // failing command's completion runs normally.
    EXPECT_THAT(outcomes[2], Completed("waiting", kDownloadNotRun));
    EXPECT_THAT(outcomes[3], Completed("queued in completion", kDownloadSucceeded));
    EXPECT_THAT(recorded.console.lines(),
                Contains("Load failed with reason: transfer closed with 150000 bytes remaining to read"));
    EXPECT_EQ(read_text_file(local / "a.bin"), "abc");
    // The partial file of the dropped transfer is not left behind.
    EXPECT_THAT(names_in_local(), ElementsAre("a.bin")); // nothing of the dropped file
}

TEST_F(DownloaderTest, FailedListingGivesItsReasonToTheFilesCommand) {
    serve("a.bin", "a");
    start();
    // A folder the server does not have, so changing to it fails with 550.
    downloader->set_server_directory("/nowhere");
    downloader->download_file("a.bin", local.path(), record("files"));
    downloader->download_directory_info_for_directory("/", record("root listing"));
    run_until_outcomes(2);
    ASSERT_EQ(outcomes[0].status, kDownloadFailed);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcomes[0].object));
    EXPECT_EQ(std::get<std::string>(outcomes[0].object),
              "Server denied you to change to the given directory (550 No such file or directory.)");
    // The listing queued behind the failing command is not run.
    EXPECT_THAT(outcomes[1], Completed("root listing", kDownloadNotRun));

    // A listing of its own: success hands over the parsed listing, which is now cached.
    downloader->download_directory_info_for_directory("/", record("root again"));
    run_until_outcomes(3);
    ASSERT_EQ(outcomes[2].status, kDownloadSucceeded);
    auto info = std::get<std::shared_ptr<const DirectoryInfo>>(outcomes[2].object);
    EXPECT_EQ(info->directory_name(), "/");
    ASSERT_EQ(info->entries().size(), 1u);
    EXPECT_EQ(info->entries()[0].filesize, 1);
    // The cache returns the same shared object that the completion handed over.
    EXPECT_EQ(downloader->directory_info_for_directory("/"), info);
}

TEST_F(DownloaderTest, DestroyedFromItsOwnCompletion) {
    serve("a.bin", "a");
    start();
    // The completion destroys the downloader, so the second command never completes.
    downloader->download_file("a.bin", local.path(),
                              DownloadCompletion([this](int32_t status_code, DownloadObject) {
                                  outcomes.push_back({"first", status_code, {}});
                                  downloader.reset();
                              }));
    downloader->download_file("a.bin", local.path(), record("never"));
    bool timed_out = false;
    auto watchdog = loop.add_one_shot(kWatchdog, [&] {
        timed_out = true;
        loop.stop();
    });
    ASSERT_TRUE(watchdog.ok());
    // Waits for the downloader to be gone rather than for a number of outcomes, because
    // run_until_outcomes reads the downloader's state in its failure message.
    loop.run_until([&] { return !downloader || timed_out; });
    ASSERT_FALSE(timed_out);
    watchdog->remove();
    // Any completion of the second command would land here; TearDown then checks that destruction
    // left nothing registered.
    loop.run_pending();
    EXPECT_THAT(outcomes, ElementsAre(Completed("first", kDownloadSucceeded)));
}

} // namespace
} // namespace corvane::updater

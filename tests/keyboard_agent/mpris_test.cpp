// The MPRIS media player against a fake player on a private session bus (a dbus-daemon this test starts
// and stops): each player command becomes its MPRIS call, and without a player nothing is taken.
#include "keyboard_agent/media/mpris_media_player.h"
#include "platform/base/fourcc.h"
#include "platform/workspace/recording_backends.h"
#include "program_runner.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace corvane::keyboard_agent::test {
namespace {

using base::fourcc;
using ::testing::ElementsAre;

// dbus-daemon on a socket in `folder`, stopped on destruction.
class PrivateBus {
public:
    // The config lets every connection own any name and send to any destination, and it listens on
    // the socket given in address_. Output and errors from the daemon go to bus.log in the same
    // folder.
    explicit PrivateBus(const std::filesystem::path& folder) {
        address_ = "unix:path=" + (folder / "bus").string();
        config_ = folder / "bus.conf";
        corvane::test::write_text_file(
            config_, "<busconfig><type>session</type><listen>" + address_ +
                         "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                         "</policy></busconfig>");
        corvane::test::ChildStreams streams;
        streams.output_file = folder / "bus.log";
        streams.error_to_output = true;
        // --nofork keeps the daemon as this child process itself, so the SIGTERM sent in the
        // destructor reaches the daemon.
        daemon_ = std::make_unique<corvane::test::Child>(
            CORVANE_DBUS_DAEMON, std::vector<std::string>{"--nofork", "--config-file=" + config_.string()},
            streams);
    }
    // This only says the process started. The socket may not accept connections yet, which is why
    // connect retries.
    [[nodiscard]] bool started() const { return daemon_ && daemon_->started(); }
    [[nodiscard]] const std::string& address() const { return address_; }
    ~PrivateBus() {
        if (daemon_)
            (void)daemon_->stop(SIGTERM);
    }

private:
    std::string address_;
    std::filesystem::path config_;
    std::unique_ptr<corvane::test::Child> daemon_;
};

// Tries up to 200 times, 25 ms apart, which is about 5 s, for the daemon's socket to accept a
// client. sd_bus_set_bus_client makes sd_bus_start register with the bus. It returns nullptr if
// every attempt fails; otherwise the caller owns the returned reference.
sd_bus* connect(const std::string& address) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0)
            return bus;
        // sd_bus_unref accepts null, which covers an sd_bus_new that failed, and it frees a
        // half-set-up bus from a failed attempt.
        sd_bus_unref(bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
}

// A player that records the calls it takes, served on its own thread.
class FakePlayer {
public:
    // If connecting fails, ready_ stays false and no thread starts. The destructor then has
    // nothing to join.
    explicit FakePlayer(const std::string& address) : bus_(connect(address)) {
        if (bus_ == nullptr)
            return;
        // Every method goes to call. Seek takes one int64 ("x"); none of the methods returns a
        // value.
        static const sd_bus_vtable kVtable[] = {SD_BUS_VTABLE_START(0),
                                                SD_BUS_METHOD("PlayPause", "", "", &FakePlayer::call, 0),
                                                SD_BUS_METHOD("Stop", "", "", &FakePlayer::call, 0),
                                                SD_BUS_METHOD("Next", "", "", &FakePlayer::call, 0),
                                                SD_BUS_METHOD("Previous", "", "", &FakePlayer::call, 0),
                                                SD_BUS_METHOD("Seek", "x", "", &FakePlayer::call, 0),
                                                SD_BUS_VTABLE_END};
        // ready_ is true only if both the object at the MPRIS path and the name under
        // org.mpris.MediaPlayer2 were registered.
        ready_ = sd_bus_add_object_vtable(bus_, nullptr, "/org/mpris/MediaPlayer2",
                                          "org.mpris.MediaPlayer2.Player", kVtable, this) >= 0 &&
                 sd_bus_request_name(bus_, "org.mpris.MediaPlayer2.fake", 0) >= 0;
        // The thread processes every pending message, then waits at most 20'000 µs (20 ms). It
        // therefore checks stop_ at least that often, and it is the only user of bus_ until the
        // destructor joins it.
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                (void)sd_bus_wait(bus_, 20'000);
            }
        });
    }
    // stop_ is set and the thread joined before the bus is closed, because the thread still calls
    // sd_bus_process and sd_bus_wait on bus_.
    ~FakePlayer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    // Returns a copy taken under the lock, since the serving thread may append at the same moment.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Records the member name. For Seek it also records the int64 offset, for example "Seek
    // -10000000"; if the read fails, only "Seek" is recorded. The empty reply completes the
    // caller's method call.
    static int call(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* player = static_cast<FakePlayer*>(self);
        std::string text = sd_bus_message_get_member(message);
        int64_t offset = 0;
        if (text == "Seek" && sd_bus_message_read(message, "x", &offset) >= 0)
            text += " " + std::to_string(offset);
        {
            std::lock_guard lock(player->mutex_);
            player->calls_.push_back(text);
        }
        return sd_bus_reply_method_return(message, "");
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// One media player is checked on both sides of a player appearing on the bus. Seven ids are taken
// but six calls are recorded: "Resu" is taken without any MPRIS call. "Fast" and "Rwnd" become
// Seek by +10000000 and -10000000; MPRIS Seek offsets are in microseconds, so that is 10 s.
TEST(MprisMediaPlayer, EachPlayerCommandBecomesItsMprisCall) {
    corvane::test::TempDir folder;
    PrivateBus bus(folder.path());
    ASSERT_TRUE(bus.started());
    workspace::RecordingLauncher launcher(workspace::WorkspaceRecord(folder / "record.log"));
    // A connection succeeds only once the daemon listens, so this connect is a wait for the bus.
    // The connection is closed at once.
    sd_bus* waiting = connect(bus.address());
    ASSERT_NE(waiting, nullptr);
    sd_bus_flush_close_unref(waiting);
    // launch() runs the program at this path through the RecordingLauncher.
    auto player = MprisMediaPlayer::create(launcher, std::filesystem::path("/usr/bin/true"), bus.address());
    ASSERT_TRUE(player.ok()) << player.error().context();

    // No player on the bus: nothing is taken, so play/pause would open one.
    EXPECT_FALSE((*player)->transmit(fourcc("PlPs")));

    FakePlayer fake(bus.address());
    ASSERT_TRUE(fake.ready());
    for (const char* id : {"PlPs", "Stop", "Next", "Back", "Fast", "Rwnd", "Resu"})
        EXPECT_TRUE((*player)->transmit(*base::fourcc_from_string(id))) << id;
    // "Quit" is not a player command, so it is refused even with a player on the bus.
    EXPECT_FALSE((*player)->transmit(fourcc("Quit")));
    EXPECT_THAT(fake.calls(),
                ElementsAre("PlayPause", "Stop", "Next", "Previous", "Seek 10000000", "Seek -10000000"));
    EXPECT_TRUE((*player)->launch());
}

} // namespace
} // namespace corvane::keyboard_agent::test

/*
 * Sends player commands to MPRIS players over sd-bus: create opens the connection, transmit maps
 * the event ID with mpris_command, lists the players anew and calls the method on the first name,
 * and launch hands the stored path to the workspace launcher. The connection sits in Bus, which
 * the header only declares, so the header needs no sd-bus types.
 */
#include "keyboard_agent/media/mpris_media_player.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::keyboard_agent {
namespace {

constexpr char kPlayerPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kPlayerPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr uint64_t kCallTimeoutMicroseconds = 1'000'000;

// The MPRIS players on the bus, in name order.
std::vector<std::string> player_names(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<std::string> names;
    // A failed ListNames gives an empty list, which transmit treats as no player running.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error, &reply, "") < 0) {
        sd_bus_error_free(&error);
        return names;
    }
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") >= 0) {
        const char* name = nullptr;
        while (sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &name) > 0) {
            if (std::string_view(name).starts_with(kPlayerPrefix))
                names.emplace_back(name);
        }
        (void)sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    // Sorting keeps the choice stable between calls: with players ending in .a and .b both on the
    // bus, .a gets each command.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

struct MprisMediaPlayer::Bus {
    sd_bus* bus = nullptr;
    // Flushes pending messages, closes and drops the connection; it also runs when create fails
    // partway, because the Bus is owned from the start.
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

base::Result<std::unique_ptr<MprisMediaPlayer>>
MprisMediaPlayer::create(workspace::Launcher& launcher, std::optional<std::filesystem::path> player,
                         const std::string& bus_address) {
    auto bus = std::make_unique<Bus>();
    int result = 0;
    // An empty address means the user's session bus; otherwise the connection is built by hand and
    // marked a bus client before sd_bus_start, so it registers with the broker.
    if (bus_address.empty()) {
        result = sd_bus_open_user(&bus->bus);
    } else {
        result = sd_bus_new(&bus->bus);
        if (result >= 0)
            result = sd_bus_set_address(bus->bus, bus_address.c_str());
        if (result >= 0)
            result = sd_bus_set_bus_client(bus->bus, 1);
        if (result >= 0)
            result = sd_bus_start(bus->bus);
    }
    // sd-bus returns negative errno values, so -result is what strerror takes.
    if (result < 0)
        return base::Error(base::kIoErr, "no session bus: " + std::string(strerror(-result)));
    (void)sd_bus_set_method_call_timeout(bus->bus, kCallTimeoutMicroseconds);
    return std::unique_ptr<MprisMediaPlayer>(
        new MprisMediaPlayer(std::move(bus), launcher, std::move(player)));
}

MprisMediaPlayer::MprisMediaPlayer(std::unique_ptr<Bus> bus, workspace::Launcher& launcher,
                                   std::optional<std::filesystem::path> player)
    : bus_(std::move(bus)), launcher_(launcher), player_(std::move(player)) {}

MprisMediaPlayer::~MprisMediaPlayer() = default;

bool MprisMediaPlayer::transmit(ae::AEEventID event_id) {
    const auto command = mpris_command(event_id);
    if (!command)
        return false;
    const auto names = player_names(bus_->bus);
    if (names.empty())
        return false;
    // 'Resu' has an empty method: it succeeds when any player runs, and nothing is sent.
    if (command->method.empty())
        return true;
    const std::string method(command->method);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = 0;
    // Only seek commands carry an argument, a signed 64-bit offset; for example, 'Rwnd' sends
    // Seek(-10000000).
    if (command->seek_microseconds != 0)
        result = sd_bus_call_method(bus_->bus, names.front().c_str(), kPlayerPath, kPlayerInterface,
                                    method.c_str(), &error, nullptr, "x", command->seek_microseconds);
    else
        result = sd_bus_call_method(bus_->bus, names.front().c_str(), kPlayerPath, kPlayerInterface,
                                    method.c_str(), &error, nullptr, "");
    sd_bus_error_free(&error);
    return result >= 0;
}

bool MprisMediaPlayer::launch() {
    if (!player_ || player_->empty())
        return false;
    return launcher_.launch_application(*player_).ok();
}

} // namespace corvane::keyboard_agent

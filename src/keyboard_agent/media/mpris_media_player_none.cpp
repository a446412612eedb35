// The MPRIS player where the build has no sd-bus.
#include "keyboard_agent/media/mpris_media_player.h"

namespace corvane::keyboard_agent {

// Empty, since there is no connection to hold; the unique_ptr member still needs a complete type
// here.
struct MprisMediaPlayer::Bus {};

base::Result<std::unique_ptr<MprisMediaPlayer>>
MprisMediaPlayer::create(workspace::Launcher&, std::optional<std::filesystem::path>, const std::string&) {
    // Fails on every call, so no instance is made in this build; transmit and launch below only
    // complete the class and report failure.
    return base::Error(base::kIoErr, "this build has no D-Bus (libsystemd)");
}

MprisMediaPlayer::MprisMediaPlayer(std::unique_ptr<Bus> bus, workspace::Launcher& launcher,
                                   std::optional<std::filesystem::path> player)
    : bus_(std::move(bus)), launcher_(launcher), player_(std::move(player)) {}

MprisMediaPlayer::~MprisMediaPlayer() = default;

bool MprisMediaPlayer::transmit(ae::AEEventID) {
    return false;
}

bool MprisMediaPlayer::launch() {
    return false;
}

} // namespace corvane::keyboard_agent

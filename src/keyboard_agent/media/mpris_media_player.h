// The media player of a Linux desktop: player commands go over the session D-Bus to the first running
// MPRIS player (by bus name, in name order), at /org/mpris/MediaPlayer2 on the interface
// org.mpris.MediaPlayer2.Player:
//   'PlPs' play/pause  -> PlayPause          'Stop' stop       -> Stop
//   'Next' next        -> Next               'Back' previous   -> Previous
//   'Fast' fast fwd    -> Seek(+10 s)        'Rwnd' rewind     -> Seek(-10 s)
//   'Resu' resume      -> nothing to send: a seek is a single step, so the command is taken as done
// Opening the player starts the application at the given path through the workspace launcher.
//
// Built over sd-bus where libsystemd is present; elsewhere `create` fails with kIoErr. Calls block
// for at most one second (the bus call's time-out). No callbacks. Not thread-safe.
#pragma once

#include "keyboard_agent/state/ports.h"
#include "platform/base/result.h"
#include "platform/workspace/launcher.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::keyboard_agent {

struct MprisCommand {
    std::string_view method; // empty: nothing to send
    int64_t seek_microseconds = 0;
};
// The MPRIS call for a player command; nothing for an ID the player keys never send.
std::optional<MprisCommand> mpris_command(ae::AEEventID event_id);

class MprisMediaPlayer final : public MediaPlayer {
public:
    // On the bus at `bus_address`, or the user's session bus when it is empty.
    static base::Result<std::unique_ptr<MprisMediaPlayer>> create(workspace::Launcher& launcher,
                                                                  std::optional<std::filesystem::path> player,
                                                                  const std::string& bus_address = {});
    ~MprisMediaPlayer() override;

    bool transmit(ae::AEEventID event_id) override;
    bool launch() override;

private:
    struct Bus;
    MprisMediaPlayer(std::unique_ptr<Bus> bus, workspace::Launcher& launcher,
                     std::optional<std::filesystem::path> player);

    std::unique_ptr<Bus> bus_;
    workspace::Launcher& launcher_;
    std::optional<std::filesystem::path> player_;
};

} // namespace corvane::keyboard_agent

// The media player reached by Apple events: commands of class 'hook' go, without waiting for a reply, to
// the first running process whose signature is 'hook' and type 'APPL'; opening it starts the application
// at the path the agent's "keyiTunesPath" string names, through the workspace launcher.
//
// What it is given must outlive it. No callbacks.
#pragma once

#include "keyboard_agent/state/ports.h"
#include "platform/ae/transport.h"
#include "platform/workspace/launcher.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::keyboard_agent {

inline constexpr ae::FourCharCode kMediaPlayerSignature = base::fourcc("hook");
inline constexpr ae::FourCharCode kApplicationType = base::fourcc("APPL");

class AEMediaPlayer final : public MediaPlayer {
public:
    // `transport` is the agent's (null before start-up made it).
    AEMediaPlayer(const std::unique_ptr<ae::Transport>& transport, workspace::Launcher& launcher,
                  std::optional<std::filesystem::path> player)
        : transport_(transport), launcher_(launcher), player_(std::move(player)) {}

    bool transmit(ae::AEEventID event_id) override;
    bool launch() override;

private:
    const std::unique_ptr<ae::Transport>& transport_;
    workspace::Launcher& launcher_;
    std::optional<std::filesystem::path> player_;
};

} // namespace corvane::keyboard_agent

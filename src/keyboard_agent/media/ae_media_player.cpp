/*
 * Sends media-player commands as Apple events to the running player found in the transport's
 * process registry, and launches the player from its configured path.
 */
#include "keyboard_agent/media/ae_media_player.h"

#include "platform/ae/registry_process_source.h"

namespace corvane::keyboard_agent {

// Only the first process with the player's signature and the application type is tried. The result
// is that send's success, and false when no such process exists or there is no transport.
bool AEMediaPlayer::transmit(ae::AEEventID event_id) {
    if (!transport_)
        return false;
    ae::RegistryProcessSource source(transport_->registry());
    auto processes = source.processes();
    if (!processes)
        return false;
    for (const auto& process : *processes) {
        if (process.signature != kMediaPlayerSignature || process.type != kApplicationType)
            continue;
        const ae::AppleEvent event = ae::AppleEvent::make(kMediaPlayerSignature, event_id, process.psn);
        return transport_->send(event, ae::SendOptions{}).ok();
    }
    return false;
}

// False without a configured path or with an empty one; otherwise whether the launcher succeeded.
bool AEMediaPlayer::launch() {
    if (!player_ || player_->empty())
        return false;
    return launcher_.launch_application(*player_).ok();
}

} // namespace corvane::keyboard_agent

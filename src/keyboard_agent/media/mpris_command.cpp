/*
 * Maps a player command's event ID to the MPRIS method and seek offset by a linear search of a
 * fixed table, giving nothing for an ID not in it.
 */
#include "keyboard_agent/media/mpris_media_player.h"
#include "platform/base/fourcc.h"

namespace corvane::keyboard_agent {

std::optional<MprisCommand> mpris_command(ae::AEEventID event_id) {
    // Seek offsets are in microseconds, so this step is 10 s forward, and its negation is 10 s
    // back.
    constexpr int64_t kSeekStep = 10'000'000;
    struct Entry {
        ae::AEEventID event_id;
        MprisCommand command;
    };
    static const Entry kTable[] = {
        {base::fourcc("PlPs"), {"PlayPause", 0}},
        {base::fourcc("Stop"), {"Stop", 0}},
        {base::fourcc("Next"), {"Next", 0}},
        {base::fourcc("Back"), {"Previous", 0}},
        {base::fourcc("Fast"), {"Seek", kSeekStep}},
        {base::fourcc("Rwnd"), {"Seek", -kSeekStep}},
        {base::fourcc("Resu"), {"", 0}},
    };
    for (const Entry& entry : kTable)
        if (entry.event_id == event_id)
            return entry.command;
    // An unknown ID gives nothing, which transmit reports as false.
    return std::nullopt;
}

} // namespace corvane::keyboard_agent

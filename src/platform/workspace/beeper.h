// The system beep (SysBeep). The duration, in ticks of 1/60 s, is what the caller asked for; the X11
// backend rings the display's bell at its own length, as the platform does, and RecordingBeeper
// (recording_backends.h) writes the beep to the workspace record. Errors: the backend's. No callbacks.
#pragma once

#include "platform/base/result.h"

#include <cstdint>

namespace corvane::workspace {

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual base::Status sys_beep(int16_t duration_ticks) = 0;
};

} // namespace corvane::workspace

// The port through which the mouse driver carries out the driver-level actions of a response: clicks and
// button presses, keystrokes and scrolling (actions that need the user's session are queued as background
// events by the driver itself and never reach a performer). The simulated driver uses the recording
// performer, which keeps each action and does nothing else; corvane-inputd puts a performer there that
// writes the actions to a virtual input device.
//
// The driver calls `perform` from inside a press, in the order of the response's actions; a performer must
// not call back into the driver. Single-threaded.
#pragma once

#include "driverapi/action_records.h"

#include <string>
#include <vector>

namespace corvane::simdrivers::mouse {

class ActionPerformer {
public:
    virtual ~ActionPerformer() = default;
    // Carries out one action; returns what was done, for the driver's log ("ch12 0x4, mods 0x0: ...").
    virtual std::string perform(const driverapi::act_item& action) = 0;
};

// Keeps every action it is given and says they were done in the driver.
class RecordingPerformer final : public ActionPerformer {
public:
    std::string perform(const driverapi::act_item& action) override;
    [[nodiscard]] const std::vector<driverapi::act_item>& performed() const { return performed_; }

private:
    std::vector<driverapi::act_item> performed_;
};

} // namespace corvane::simdrivers::mouse

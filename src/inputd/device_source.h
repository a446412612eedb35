// Where corvane-inputd's mice come from: a port with two backends. The udev source finds pointer devices
// with libudev, follows hot-plug through a udev monitor, opens each with libevdev and grabs it; the
// scripted source reads devices and their events from a script (tests and demonstrations, no devices
// needed). Both report to a DeviceSink from the run loop, never from inside a call into the source.
//
// A device whose grab fails is left alone and reported once on standard error (the source's log); the
// sink hears of it only when it is taken. A sink that refuses a device (no room for another mouse)
// makes the source let go of it. A device that goes away is reported removed, after which its id means
// nothing. Every value read from outside (udev properties, evdev codes, script words) is bounded first.
#pragma once

#include "platform/base/result.h"

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::runloop {
class RunLoop;
}

namespace corvane::inputd {

struct DeviceIdentity {
    std::string name; // at most kMaxDeviceName bytes
    uint16_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string unique; // the device's serial ("uniq") or, without one, its physical path
    bool has_wheel = false;
    bool has_horizontal_wheel = false;
};

inline constexpr std::size_t kMaxDeviceName = 128;
inline constexpr std::size_t kMaxDevices = 64;

class DeviceSink {
public:
    virtual ~DeviceSink() = default;
    // A grabbed device; false lets it go again.
    virtual bool added(uint32_t device, const DeviceIdentity& identity) = 0;
    virtual void removed(uint32_t device) = 0;
    virtual void event(uint32_t device, const input_event& event) = 0;
    // A keyboard's modifier keys (never grabbed): fed to the translator as events without a mouse.
    virtual void modifier_event(const input_event& event) = 0;
};

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // Finds what is there already and starts following changes.
    virtual base::Status start() = 0;
};

using SourceLog = std::function<void(const std::string&)>;

// The script at `path`, read as it grows: a regular file at once, a FIFO whenever a writer writes.
// Lines (blank lines and lines starting with # are skipped):
//   add NAME [bus=N] [vendor=N] [product=N] [unique=TEXT] [wheel] [hwheel] [grab=fails]
//   remove NAME
//   NAME SECONDS.MICROS TYPE CODE VALUE      (libevdev names or numbers: mouse 0.000100 EV_KEY BTN_LEFT 1)
//   keys SECONDS.MICROS TYPE CODE VALUE      (a keyboard's modifier keys)
// NAME: 1 to 32 of A-Z a-z 0-9 _ -; numbers in decimal or 0x hexadecimal. A line that cannot be read is
// reported with its number and skipped.
base::Result<std::unique_ptr<DeviceSource>>
make_scripted_source(runloop::RunLoop& loop, const std::string& path, DeviceSink& sink, SourceLog log);

// Pointer devices through libudev and libevdev. Fails at start when udev cannot be reached.
base::Result<std::unique_ptr<DeviceSource>> make_udev_source(runloop::RunLoop& loop, DeviceSink& sink,
                                                             SourceLog log);

} // namespace corvane::inputd

// The udev device source: pointer devices found and followed with libudev, read with libevdev.
#include "inputd/device_source.h"
#include "platform/base/posix_error.h"
#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace corvane::inputd {
namespace {

// Bounds udev property values and device node paths.
constexpr std::size_t kMaxPath = 256;

// A udev property as bounded text, or "" when missing or too long.
std::string property(udev_device* device, const char* name) {
    // A value longer than kMaxPath counts as missing, so a property such as ID_INPUT_MOUSE then
    // never equals "1".
    const char* value = udev_device_get_property_value(device, name);
    if (value == nullptr || std::strlen(value) > kMaxPath)
        return {};
    return value;
}

// Null gives "", and text is cut at kMaxDeviceName bytes. Control bytes and DEL become '?', so
// "Mouse\n" becomes "Mouse?".
std::string bounded_text(const char* text) {
    if (text == nullptr)
        return {};
    std::string value(text, strnlen(text, kMaxDeviceName));
    // Names go to logs: nothing there but printable bytes.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return value;
}

// Holds a udev context, a monitor for input devices, and one Open per device node path. Mice are
// grabbed and forwarded to the sink; keyboards only feed modifier events.
class UdevSource final : public DeviceSource {
public:
    UdevSource(runloop::RunLoop& loop, DeviceSink& sink, SourceLog log)
        : loop_(loop), sink_(sink), log_(std::move(log)) {}
    // Devices are closed, and mice ungrabbed, before the monitor and context are released.
    ~UdevSource() override {
        for (auto& [node, device] : devices_)
            close_device(device);
        if (monitor_ != nullptr)
            udev_monitor_unref(monitor_);
        if (udev_ != nullptr)
            udev_unref(udev_);
    }
    UdevSource(const UdevSource&) = delete;
    UdevSource& operator=(const UdevSource&) = delete;

    // The monitor is enabled and watched before the scan, so a device plugged in during the scan
    // is not missed. One seen both ways is skipped by the devices_.contains check.
    base::Status start() override {
        udev_ = udev_new();
        if (udev_ == nullptr)
            return base::Error(base::kIoErr, "cannot reach udev");
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0)
            return base::Error(base::kIoErr, "cannot follow udev's input devices");
        auto watch = loop_.add_fd(udev_monitor_get_fd(monitor_), runloop::FdEvents::Readable,
                                  [this](runloop::FdEvents) { monitor_ready(); });
        if (!watch.ok())
            return watch.error();
        monitor_watch_ = std::move(*watch);

        udev_enumerate* enumerate = udev_enumerate_new(udev_);
        if (enumerate == nullptr)
            return base::Error(base::kMemFullErr, "cannot list input devices");
        udev_enumerate_add_match_subsystem(enumerate, "input");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        // Each existing input device is considered as if it had just been added.
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            if (udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
                consider(device);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumerate);
        return {};
    }

private:
    struct Open {
        uint32_t id = 0;
        int fd = -1;
        libevdev* evdev = nullptr;
        bool mouse = false; // grabbed and given to the sink; else a keyboard followed for its modifiers
        runloop::FdWatch watch;
    };

    // Mice are ungrabbed before freeing so other readers get their events again. evdev and fd are
    // reset, so a second close neither frees nor closes them again.
    void close_device(Open& device) {
        device.watch.remove();
        if (device.evdev != nullptr) {
            if (device.mouse)
                libevdev_grab(device.evdev, LIBEVDEV_UNGRAB);
            libevdev_free(device.evdev);
        }
        if (device.fd >= 0)
            close(device.fd);
        device.evdev = nullptr;
        device.fd = -1;
    }

    // Takes one device per wake-up. Only "add" and "remove" actions are acted on; others are
    // ignored.
    void monitor_ready() {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr)
            return;
        const char* action = udev_device_get_action(device);
        if (action != nullptr && std::strcmp(action, "remove") == 0) {
            const char* node = udev_device_get_devnode(device);
            if (node != nullptr)
                forget(node);
        } else if (action != nullptr && std::strcmp(action, "add") == 0) {
            consider(device);
        }
        udev_device_unref(device);
    }

    // The sink hears of the removal only for mice, and only after the device is closed.
    void forget(const std::string& node) {
        auto found = devices_.find(node);
        if (found == devices_.end())
            return;
        const bool mouse = found->second.mouse;
        const uint32_t id = found->second.id;
        close_device(found->second);
        devices_.erase(found);
        if (mouse)
            sink_.removed(id);
    }

    // Only /dev/input/event* nodes are used. Touchpads are not mice. Keyboards and mice together
    // count toward kMaxDevices, and a node already open is skipped.
    void consider(udev_device* device) {
        const char* node_text = udev_device_get_devnode(device);
        if (node_text == nullptr || std::strncmp(node_text, "/dev/input/event", 16) != 0 ||
            std::strlen(node_text) > kMaxPath)
            return;
        const std::string node = node_text;
        const bool mouse =
            property(device, "ID_INPUT_MOUSE") == "1" && property(device, "ID_INPUT_TOUCHPAD") != "1";
        const bool keyboard = property(device, "ID_INPUT_KEYBOARD") == "1";
        if ((!mouse && !keyboard) || devices_.contains(node) || devices_.size() >= kMaxDevices)
            return;
        // Failures are logged once per node, so a device retried on each add event does not flood
        // the log.
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            report_once(node, "cannot open " + node + ": " + std::strerror(errno));
            return;
        }
        Open opened;
        opened.fd = fd;
        opened.id = next_id_++;
        if (libevdev_new_from_fd(fd, &opened.evdev) < 0) {
            report_once(node, "cannot read " + node + " as an input device");
            close_device(opened);
            return;
        }
        // Event times come from the monotonic clock, so wall-clock changes do not shift them.
        libevdev_set_clock_id(opened.evdev, CLOCK_MONOTONIC);
        if (mouse) {
            // The grab keeps the mouse's events from other readers; libevdev_grab returns a
            // negative errno on failure.
            const int grabbed = libevdev_grab(opened.evdev, LIBEVDEV_GRAB);
            if (grabbed < 0) {
                report_once(node, "cannot grab " + bounded_text(libevdev_get_name(opened.evdev)) + " (" +
                                      node + "): " + std::strerror(-grabbed) + "; leaving it alone");
                // Freed here without ungrabbing, since the grab failed; close_device then only
                // closes the descriptor.
                libevdev_free(opened.evdev);
                opened.evdev = nullptr;
                close_device(opened);
                return;
            }
            DeviceIdentity identity;
            identity.name = bounded_text(libevdev_get_name(opened.evdev));
            identity.bus = static_cast<uint16_t>(libevdev_get_id_bustype(opened.evdev));
            identity.vendor = static_cast<uint16_t>(libevdev_get_id_vendor(opened.evdev));
            identity.product = static_cast<uint16_t>(libevdev_get_id_product(opened.evdev));
            identity.unique = bounded_text(libevdev_get_uniq(opened.evdev));
            // When the device has no unique identifier, its physical path is used instead.
            if (identity.unique.empty())
                identity.unique = bounded_text(libevdev_get_phys(opened.evdev));
            identity.has_wheel = libevdev_has_event_code(opened.evdev, EV_REL, REL_WHEEL) == 1;
            identity.has_horizontal_wheel = libevdev_has_event_code(opened.evdev, EV_REL, REL_HWHEEL) == 1;
            opened.mouse = true;
            // A mouse the sink refuses is closed, and so ungrabbed, and is not watched.
            if (!sink_.added(opened.id, identity)) {
                close_device(opened);
                return;
            }
        }
        auto watch = loop_.add_fd(fd, runloop::FdEvents::Readable,
                                  [this, node](runloop::FdEvents ready) { readable(node, ready); });
        // The mouse was already added to the sink, so it is removed there too.
        if (!watch.ok()) {
            log_("cannot watch " + node + ": " + watch.error().context());
            const bool was_mouse = opened.mouse;
            close_device(opened);
            if (was_mouse)
                sink_.removed(opened.id);
            return;
        }
        opened.watch = std::move(*watch);
        devices_.emplace(node, std::move(opened));
    }

    // Keyed by node path; reported_ keeps every node that ever failed.
    void report_once(const std::string& node, const std::string& text) {
        if (reported_.insert(node).second)
            log_(text);
    }

    void readable(const std::string& node, runloop::FdEvents ready) {
        auto found = devices_.find(node);
        if (found == devices_.end())
            return;
        Open& device = found->second;
        // An error or hang-up on the descriptor drops the device as an unplug would.
        if (runloop::has(ready, runloop::FdEvents::Error | runloop::FdEvents::HangUp)) {
            forget(node);
            return;
        }
        input_event event{};
        unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
        // A bounded number per wake-up, so one chatty device cannot starve the others.
        for (int count = 0; count < 256; ++count) {
            const int status = libevdev_next_event(device.evdev, flag, &event);
            // On SYNC libevdev hands back the SYN_DROPPED event, which is forwarded below, then
            // the replayed state is read in sync mode.
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                // The kernel dropped events: libevdev replays the state; the translator forgets the report.
                flag = LIBEVDEV_READ_FLAG_SYNC;
            } else if (status == -EAGAIN) {
                // EAGAIN in sync mode means the replay is over, so normal reading resumes; EAGAIN
                // in normal mode means the device is drained for now.
                if (flag == LIBEVDEV_READ_FLAG_SYNC) {
                    flag = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                return;
            } else if (status < 0) {
                // Any other error ends the device.
                forget(node); // unplugged: ENODEV
                return;
            }
            // A mouse's events all go to the sink; a keyboard contributes only its key events, as
            // modifiers.
            if (device.mouse)
                sink_.event(device.id, event);
            else if (event.type == EV_KEY)
                sink_.modifier_event(event);
        }
    }

    runloop::RunLoop& loop_;
    DeviceSink& sink_;
    SourceLog log_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    runloop::FdWatch monitor_watch_;
    std::map<std::string, Open> devices_;
    std::set<std::string> reported_;
    uint32_t next_id_ = 1;
};

} // namespace

// Creation itself cannot fail; udev errors surface from start.
base::Result<std::unique_ptr<DeviceSource>> make_udev_source(runloop::RunLoop& loop, DeviceSink& sink,
                                                             SourceLog log) {
    return std::unique_ptr<DeviceSource>(std::make_unique<UdevSource>(loop, sink, std::move(log)));
}

} // namespace corvane::inputd

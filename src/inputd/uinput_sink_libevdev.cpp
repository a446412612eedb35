// The uinput virtual device, made with libevdev's uinput calls.
#include "inputd/uinput_sink.h"
#include "platform/base/posix_error.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cstring>

namespace corvane::inputd {
namespace {

class LibevdevUinputSink final : public UinputSink {
public:
    LibevdevUinputSink(libevdev_uinput* device, int fd) : device_(device), fd_(fd) {}
    ~LibevdevUinputSink() override {
        libevdev_uinput_destroy(device_);
        close(fd_);
    }
    LibevdevUinputSink(const LibevdevUinputSink&) = delete;
    LibevdevUinputSink& operator=(const LibevdevUinputSink&) = delete;

    void write(const OutputEvent& event) override {
        // A write the kernel refuses loses that one event; there is nobody to tell but the log.
        const int written = libevdev_uinput_write_event(device_, event.type, event.code, event.value);
        if (written < 0 && !reported_) {
            reported_ = true;
            std::fprintf(stderr, "corvane-inputd: cannot write to the virtual device: %s\n",
                         std::strerror(-written));
        }
    }

private:
    libevdev_uinput* device_;
    int fd_;
    bool reported_ = false;
};

} // namespace

base::Result<std::unique_ptr<UinputSink>> make_uinput_device(int uinput_fd) {
    libevdev* description = libevdev_new();
    if (description == nullptr) {
        close(uinput_fd);
        return base::Error(base::kMemFullErr, "cannot describe the virtual device");
    }
    libevdev_set_name(description, "Corvane virtual pointer");
    libevdev_enable_event_type(description, EV_REL);
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL})
        libevdev_enable_event_code(description, EV_REL, code, nullptr);
    libevdev_enable_event_type(description, EV_KEY);
    for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA})
        libevdev_enable_event_code(description, EV_KEY, code, nullptr);
    // The keyboard half: every key a keystroke action can name.
    for (unsigned code = KEY_ESC; code <= KEY_F24; ++code)
        libevdev_enable_event_code(description, EV_KEY, code, nullptr);
    libevdev_uinput* device = nullptr;
    const int created = libevdev_uinput_create_from_device(description, uinput_fd, &device);
    libevdev_free(description);
    if (created < 0) {
        close(uinput_fd);
        return base::Error(base::code_for_errno(-created),
                           std::string("cannot make the virtual device: ") + std::strerror(-created));
    }
    // libevdev does not close a descriptor it was given: the sink does, after the device.
    return std::unique_ptr<UinputSink>(std::make_unique<LibevdevUinputSink>(device, uinput_fd));
}

} // namespace corvane::inputd

// The scripted device source: devices and their events from a script file or FIFO.
#include "inputd/device_source.h"
#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace corvane::inputd {
namespace {

// A partial line longer than this is dropped.
constexpr std::size_t kMaxLine = 512;
constexpr std::size_t kMaxName = 32;

// Accepts 1 to 32 ASCII letters, digits, '_' or '-'; "ab-1" passes, "a b" or "é" fail.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxName)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// An optional '-' comes first. A "0x" or "0X" prefix switches to hex only when at least one
// character follows it. Examples: "-0x10" gives -16, while "0x" is parsed as decimal and fails at
// 'x'. A '+' sign or trailing text also fails.
std::optional<long long> number(const std::string& text) {
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    bool negative = false;
    if (first != last && *first == '-') {
        negative = true;
        ++first;
    }
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto [end, error] = std::from_chars(first, last, value, base);
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return negative ? -value : value;
}

// Only 0 to 65535 are accepted; negatives and larger values give nothing.
std::optional<uint16_t> u16_value(const std::string& text) {
    const auto value = number(text);
    if (!value || *value < 0 || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// Each script line is a command: "add", "remove", a "keys" modifier event, or an event for a named
// device. Devices get increasing ids from 1, and the sink hears about a device only when it took
// it.
class ScriptedSource final : public DeviceSource {
public:
    ScriptedSource(runloop::RunLoop& loop, base::UniqueFd fd, DeviceSink& sink, SourceLog log)
        : loop_(loop), fd_(std::move(fd)), sink_(sink), log_(std::move(log)) {}

    // Only registers the watch; nothing is read until the loop runs.
    base::Status start() override {
        auto watch = loop_.add_fd(fd_.get(), runloop::FdEvents::Readable,
                                  [this](runloop::FdEvents ready) { read_some(ready); });
        if (!watch.ok())
            return watch.error();
        watch_ = std::move(*watch);
        return {};
    }

private:
    // taken records whether the sink accepted the device. An untaken device keeps its name, so its
    // later events and its removal are accepted quietly.
    struct Device {
        uint32_t id = 0;
        bool taken = false;
    };

    // Appends what was read and handles each complete line; a trailing partial line waits for the
    // next read. Example: "a\nb" handles "a" and keeps "b".
    void read_some(runloop::FdEvents ready) {
        char buffer[4096];
        const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
            std::size_t newline = 0;
            while ((newline = pending_.find('\n')) != std::string::npos) {
                const std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                handle_line(line);
            }
            // Checked after complete lines are handled, so only the unfinished tail can exceed the
            // limit.
            if (pending_.size() > kMaxLine) {
                log_("script line " + std::to_string(line_number_ + 1) + " is longer than " +
                     std::to_string(kMaxLine) + " bytes; dropped");
                pending_.clear();
            }
            return;
        }
        // No data yet, or an interrupted read: wait for the next readiness.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // The end of a regular file: the script is over, its devices stay.
        if (!pending_.empty())
            handle_line(std::exchange(pending_, {}));
        (void)ready;
        // End of file, or any other read error: the watch is removed and nothing more is read.
        watch_.remove();
    }

    // line_number_ was already incremented for the line being handled.
    void problem(const std::string& text) {
        log_("script line " + std::to_string(line_number_) + ": " + text);
    }

    // Words are split on whitespace. Blank lines and lines whose first word starts with '#' still
    // count toward the line number.
    void handle_line(const std::string& line) {
        ++line_number_;
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        if (parts.empty() || parts[0].starts_with("#"))
            return;
        if (parts[0] == "add")
            return add(parts);
        if (parts[0] == "remove") {
            if (parts.size() != 2)
                return problem("remove takes one device name");
            auto found = devices_.find(parts[1]);
            if (found == devices_.end())
                return problem("no device \"" + parts[1] + "\"");
            // Copied before erase, which invalidates the iterator.
            const Device device = found->second;
            devices_.erase(found);
            if (device.taken)
                sink_.removed(device.id);
            return;
        }
        // The time is SECONDS or SECONDS.MICROS, where the part after the dot is a plain count. So
        // "12.5" gives 12 s and 5 µs, not 500000 µs.
        if (parts.size() != 5)
            return problem("an event is NAME SECONDS.MICROS TYPE CODE VALUE");
        input_event event{};
        const auto dot = parts[1].find('.');
        const auto seconds = number(parts[1].substr(0, dot));
        const auto micros =
            dot == std::string::npos ? std::optional<long long>(0) : number(parts[1].substr(dot + 1));
        if (!seconds || !micros || *seconds < 0 || *seconds > 1'000'000'000 || *micros < 0 ||
            *micros > 999'999)
            return problem("bad time \"" + parts[1] + "\"");
        event.input_event_sec = static_cast<decltype(event.input_event_sec)>(*seconds);
        event.input_event_usec = static_cast<decltype(event.input_event_usec)>(*micros);
        // The type is taken by libevdev name such as EV_REL, else as a number no higher than
        // EV_MAX.
        int type = libevdev_event_type_from_name(parts[2].c_str());
        if (type < 0) {
            const auto value = u16_value(parts[2]);
            type = value && *value <= EV_MAX ? *value : -1;
        }
        if (type < 0)
            return problem("no event type \"" + parts[2] + "\"");
        // The code is taken by name within the type, else as a number, and must not exceed that
        // type's maximum code.
        int code = libevdev_event_code_from_name(static_cast<unsigned>(type), parts[3].c_str());
        if (code < 0) {
            const auto value = u16_value(parts[3]);
            code = value ? *value : -1;
        }
        const int max = libevdev_event_type_get_max(static_cast<unsigned>(type));
        if (code < 0 || max < 0 || code > max)
            return problem("no code \"" + parts[3] + "\" of " + parts[2]);
        const auto value = number(parts[4]);
        if (!value || *value < INT32_MIN || *value > INT32_MAX)
            return problem("bad value \"" + parts[4] + "\"");
        event.type = static_cast<uint16_t>(type);
        event.code = static_cast<uint16_t>(code);
        event.value = static_cast<int32_t>(*value);
        // "keys" lines go straight to the sink as modifier events and are checked before any
        // device lookup.
        if (parts[0] == "keys") {
            sink_.modifier_event(event);
            return;
        }
        auto found = devices_.find(parts[0]);
        if (found == devices_.end())
            return problem("no device \"" + parts[0] + "\"");
        // Events for a device the sink refused are dropped without a message.
        if (found->second.taken)
            sink_.event(found->second.id, event);
    }

    // Options after the name: wheel, hwheel, grab=fails, unique=TEXT (1 to 32 bytes), and bus,
    // vendor or product with a 16-bit number. Any other word rejects the whole line before an id
    // is used.
    void add(const std::vector<std::string>& parts) {
        if (parts.size() < 2 || !valid_name(parts[1]))
            return problem("add takes a device name of 1 to 32 letters, digits, _ and -");
        if (devices_.contains(parts[1]))
            return problem("device \"" + parts[1] + "\" is there already");
        if (devices_.size() >= kMaxDevices)
            return problem("no more than " + std::to_string(kMaxDevices) + " devices");
        DeviceIdentity identity;
        identity.name = parts[1];
        bool grab_fails = false;
        for (std::size_t index = 2; index < parts.size(); ++index) {
            const std::string& word = parts[index];
            const auto equals = word.find('=');
            const std::string key = word.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            std::optional<uint16_t> parsed;
            if (word == "wheel") {
                identity.has_wheel = true;
            } else if (word == "hwheel") {
                identity.has_horizontal_wheel = true;
            } else if (word == "grab=fails") {
                grab_fails = true;
            } else if (key == "unique" && !value.empty() && value.size() <= kMaxName) {
                identity.unique = value;
            } else if ((key == "bus" || key == "vendor" || key == "product") && (parsed = u16_value(value))) {
                (key == "bus"      ? identity.bus
                 : key == "vendor" ? identity.vendor
                                   : identity.product) = *parsed;
            } else {
                return problem("add does not take \"" + word + "\"");
            }
        }
        // The id is consumed even when the grab fails, so ids never repeat within a script.
        Device device{next_id_++, false};
        if (grab_fails) {
            // As the udev source does with a device another program holds: said once, then left alone.
            log_("cannot grab " + identity.name + ": Device or resource busy; leaving it alone");
        } else {
            device.taken = sink_.added(device.id, identity);
        }
        // The name is stored even when not taken, so later lines naming it are not reported as
        // unknown devices.
        devices_.emplace(parts[1], device);
    }

    runloop::RunLoop& loop_;
    base::UniqueFd fd_;
    DeviceSink& sink_;
    SourceLog log_;
    runloop::FdWatch watch_;
    std::string pending_;
    std::size_t line_number_ = 0;
    std::map<std::string, Device> devices_;
    uint32_t next_id_ = 1;
};

} // namespace

base::Result<std::unique_ptr<DeviceSource>>
make_scripted_source(runloop::RunLoop& loop, const std::string& path, DeviceSink& sink, SourceLog log) {
    // stat comes first because the open mode depends on whether the path is a FIFO.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return base::Error(base::code_for_errno(errno), "cannot read " + path + ": " + std::strerror(errno));
    // A FIFO is opened for writing too, so that it never reads as ended between the test's writers.
    const int flags = S_ISFIFO(status.st_mode) ? O_RDWR : O_RDONLY;
    // O_NOFOLLOW refuses a symbolic link as the final path component.
    base::UniqueFd fd(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return base::Error(base::code_for_errno(errno), "cannot read " + path + ": " + std::strerror(errno));
    // fstat on the opened descriptor checks what was actually opened, which may differ from what
    // stat saw.
    if (fstat(fd.get(), &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode)))
        return base::Error(base::kParamErr, path + " is neither a file nor a FIFO");
    return std::unique_ptr<DeviceSource>(
        std::make_unique<ScriptedSource>(loop, std::move(fd), sink, std::move(log)));
}

} // namespace corvane::inputd

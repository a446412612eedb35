/*
 * Chooses between Qt windows and the headless model from DISPLAY, WAYLAND_DISPLAY and CORVANE_UI,
 * and for a desktop choice checks that the named display server accepts a connection.
 * choose_ui_backend looks at the values alone; choose_ui_backend_from_environment calls it and
 * turns a desktop choice into a headless one when display_unreachable_from_environment gives a
 * reason. That probe runs through display_answers, which tries a Wayland socket or a parsed X
 * display, local or TCP, each attempt going through connects with its bounded wait.
 */
#include "platform/ui/backend_choice.h"

#include "platform/base/unique_fd.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ui {
namespace {

// An unset variable and an empty one count alike.
bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

// The limit holds for each attempt; tcp_answers may try several addresses in turn, so a whole
// probe can wait longer.
constexpr int kConnectMilliseconds = 1000;

// Connects without blocking and waits at most the probe's time for the answer.
bool connects(int domain, int type, const sockaddr* address, socklen_t length) {
    // Non-blocking, so connect returns at once and poll sets the wait.
    base::UniqueFd fd(socket(domain, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    if (connect(fd.get(), address, length) == 0)
        return true;
    // TCP reports EINPROGRESS; a local socket whose listener's backlog is full can report EAGAIN.
    if (errno != EINPROGRESS && errno != EAGAIN)
        return false;
    pollfd entry{fd.get(), POLLOUT, 0};
    // Zero means the time ran out and -1 that poll failed; both count as no answer.
    if (poll(&entry, 1, kConnectMilliseconds) != 1)
        return false;
    // Writability says only that the attempt finished; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A local stream socket; `abstract` puts it in the abstract namespace.
bool local_answers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts after a leading NUL byte, which the zeroed address already holds.
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&address), length);
}

bool tcp_answers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    // The hints leave the family open, so each resolved address of any family is tried until one
    // answers.
    for (addrinfo* entry = found; entry != nullptr && !answered; entry = entry->ai_next)
        answered = connects(entry->ai_family, entry->ai_socktype, entry->ai_addr, entry->ai_addrlen);
    freeaddrinfo(found);
    return answered;
}

bool x_display_answers(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view host = display.substr(0, colon);
    std::string_view number_text = display.substr(colon + 1);
    // The screen part after a dot is dropped: "localhost:10.0" gives host "localhost" and number
    // 10, so TCP port 6010.
    number_text = number_text.substr(0, number_text.find('.'));
    int number = 0;
    const auto [end, error] =
        std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
    if (number_text.empty() || error != std::errc() || end != number_text.data() + number_text.size() ||
        number < 0 || number > 59535)
        return false;
    if (host.starts_with('/'))
        return local_answers(std::string(host) + ":" + std::string(number_text), false);
    if (host.empty() || host == "unix") {
        // ":0" or "unix:0" gives "/tmp/.X11-unix/X0", tried in the abstract namespace first and
        // then as a file.
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return local_answers(path, true) || local_answers(path, false);
    }
    return tcp_answers(std::string(host), 6000 + number);
}

} // namespace

bool display_answers(const char* display, const char* wayland_display, const char* runtime_dir) {
    // When WAYLAND_DISPLAY is set, DISPLAY is not tried at all; a relative name needs the runtime
    // directory.
    if (is_set(wayland_display)) {
        const std::string name = wayland_display;
        if (name.starts_with('/'))
            return local_answers(name, false);
        return is_set(runtime_dir) && local_answers(std::string(runtime_dir) + "/" + name, false);
    }
    return is_set(display) && x_display_answers(display);
}

UiBackendChoice choose_ui_backend(const char* display, const char* wayland_display, const char* corvane_ui,
                                  bool desktop_built) {
    // CORVANE_UI wins over everything, then a missing display, then a build without the desktop
    // backend.
    if (is_set(corvane_ui) && std::string_view(corvane_ui) == "headless")
        return {UiBackend::Headless, "ui: headless (CORVANE_UI=headless)"};
    if (!is_set(display) && !is_set(wayland_display))
        return {UiBackend::Headless, "ui: headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)"};
    if (!desktop_built)
        return {UiBackend::Headless, "ui: headless (this build has no Qt 6 windows)"};
    const std::string where = is_set(wayland_display) ? std::string("WAYLAND_DISPLAY ") + wayland_display
                                                      : std::string("DISPLAY ") + display;
    return {UiBackend::Desktop, "ui: desktop (Qt windows on " + where + ")"};
}

std::optional<std::string> display_unreachable_from_environment() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view name = is_set(platform) ? platform : "";
    // An empty or unset QT_QPA_PLATFORM, or one starting with "xcb" or "wayland", is probed; any
    // other name skips the probe.
    if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland"))
        return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    if (display_answers(display, wayland_display, std::getenv("XDG_RUNTIME_DIR")))
        return std::nullopt;
    if (!is_set(display) && !is_set(wayland_display))
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    const std::string where = is_set(wayland_display) ? std::string("WAYLAND_DISPLAY ") + wayland_display
                                                      : std::string("DISPLAY ") + display;
    return "nothing answers on " + where;
}

UiBackendChoice choose_ui_backend_from_environment(bool desktop_built) {
    UiBackendChoice choice = choose_ui_backend(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                               std::getenv("CORVANE_UI"), desktop_built);
    // Only a desktop choice is probed, so a headless run never opens a socket.
    if (choice.backend != UiBackend::Desktop)
        return choice;
    if (auto reason = display_unreachable_from_environment())
        return {UiBackend::Headless, "ui: headless (" + *reason + ")"};
    return choice;
}

} // namespace corvane::ui

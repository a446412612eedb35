// The session plug-in that tests and the demo drive: the session's state is the text "<uid> <active>" in
// the file named by CORVANE_SESSION_STATE_FILE (an absolute path), for example "501 1"; active is 0 or 1.
// The file is read only when it is a regular file, not a link, owned by the user or by root. Changes are
// seen through inotify on the file's folder, so replacing the file (write and rename) is seen as well as
// rewriting it; removing the folder ends the notifications.

#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"
#include "platform/session/internal/switch_monitor.h"
#include "platform/session/user_session_abi.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::session {
namespace {

using base::Error;
using base::Result;
using internal::SessionInfo;

// The longest content accepted; `read_state` reads one byte more so that a longer file is caught
// rather than cut short.
constexpr std::size_t kLongestStateText = 64;

// The variable is read at every call, so a test may change it between calls. An empty value counts
// as unset (kFnfErr); a relative path, or one with no file name such as "/tmp/", is kParamErr.
Result<std::filesystem::path> state_file_path() {
    const char* value = std::getenv("CORVANE_SESSION_STATE_FILE");
    if (value == nullptr || *value == '\0')
        return Error(base::kFnfErr, "CORVANE_SESSION_STATE_FILE is not set");
    std::filesystem::path path(value);
    if (!path.is_absolute() || !path.has_filename())
        return Error(base::kParamErr, "CORVANE_SESSION_STATE_FILE is not an absolute file path");
    return path;
}

// Splits on spaces, tabs and newlines, so "501 1\n" and "  501\t0" both parse; any other
// whitespace, such as '\r', stays inside a word and fails. There must be exactly two words, the
// second exactly "0" or "1": "501 1" gives uid 501 active, while "501 01" and "501 1 x" are
// rejected.
Result<SessionInfo> parse_state(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n", position);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(" \t\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        position = end;
    }
    auto bad = Error(base::kParamErr, "the session state is not \"<uid> <0 or 1>\"");
    if (words.size() != 2 || (words[1] != "0" && words[1] != "1"))
        return bad;
    uint32_t uid = 0;
    const char* first = words[0].data();
    const char* last = first + words[0].size();
    // For an unsigned target `from_chars` takes only digits, and `end` must reach the word's end,
    // so "-1", "+5" and "12a" fail, as do values beyond 32 bits.
    auto [end, error] = std::from_chars(first, last, uid);
    // (uid_t)-1 means "no user" to the kernel.
    if (error != std::errc() || end != last || uid == UINT32_MAX)
        return bad;
    return SessionInfo{uid, words[1] == "1"};
}

// The file is opened afresh at each call, so a replaced file is seen at the next read.
Result<SessionInfo> read_state() {
    auto path = state_file_path();
    if (!path)
        return path.error();
    // O_NOFOLLOW makes a link in the last component fail with ELOOP; O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the S_ISREG check then rejects.
    base::UniqueFd file(open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ELOOP)
            return Error(base::kPermErr, path->string() + ": is a link");
        return Error(base::code_for_errno(errno), path->string() + ": cannot be opened");
    }
    // The checks are made on the open fd, so they describe the very file read next even if the
    // path is replaced meanwhile.
    struct stat info {};
    if (fstat(file.get(), &info) != 0)
        return Error(base::code_for_errno(errno), path->string() + ": cannot be examined");
    if (!S_ISREG(info.st_mode))
        return Error(base::kPermErr, path->string() + ": not a regular file");
    // The owner is compared with the effective uid, while the uid reported is whatever the file
    // names.
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return Error(base::kPermErr, path->string() + ": owned by another user");
    char buffer[kLongestStateText + 1];
    std::size_t length = 0;
    // Stops at end of file or once `kLongestStateText + 1` bytes are held; short reads loop and
    // EINTR retries.
    while (length < sizeof buffer) {
        const ssize_t count = read(file.get(), buffer + length, sizeof buffer - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Error(base::code_for_errno(errno), path->string() + ": cannot be read");
        if (count == 0)
            break;
        length += static_cast<std::size_t>(count);
    }
    // A full buffer means the file had at least 65 bytes, whether or not more followed.
    if (length > kLongestStateText)
        return Error(base::kParamErr, path->string() + ": too long for a session state");
    return parse_state(std::string_view(buffer, length));
}

// Watches the folder, not the file: `drain` only empties the inotify queue, and `session_active`
// rereads the file, so which event arrived never matters.
class StateFileMonitor final : public internal::SwitchMonitor {
public:
    explicit StateFileMonitor(base::UniqueFd inotify) : inotify_(std::move(inotify)) {}

protected:
    [[nodiscard]] int fd() const override { return inotify_.get(); }

    // Reads until EAGAIN so that one readable event leaves the queue empty, while a zero-byte read
    // or any other error stops the monitor. Each record is `sizeof(inotify_event)` plus its name's
    // length, and `offset` steps over both to reach the next.
    base::Status drain() override {
        // Aligned so that records can be read in place; 4096 bytes take many events per read.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t count = read(inotify_.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return {};
            if (count <= 0)
                return Error(base::kIoErr, "the folder watch failed");
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // The folder went away: nothing will ever be seen here again.
                if ((event->mask & IN_IGNORED) != 0)
                    return Error(base::kFnfErr, "the state file's folder is gone");
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // A failed read returns its error, which the shared monitor treats as no change.
    Result<bool> session_active() override {
        auto state = read_state();
        if (!state)
            return state.error();
        return state->active;
    }

private:
    base::UniqueFd inotify_;
};

// The folder must already exist and be a folder (IN_ONLYDIR), while the file may be absent at
// first. The events cover writes closed, renames in and out, creation, deletion and attribute
// changes, such as a change of owner that alters whether `read_state` accepts the file.
Result<std::unique_ptr<internal::SwitchMonitor>> watch_state_file() {
    auto path = state_file_path();
    if (!path)
        return path.error();
    base::UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid())
        return Error(base::code_for_errno(errno), "inotify is not available");
    const auto folder = path->parent_path();
    constexpr uint32_t kChanges =
        IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
    if (inotify_add_watch(inotify.get(), folder.c_str(), kChanges) < 0)
        return Error(base::code_for_errno(errno), folder.string() + ": cannot be watched");
    return std::unique_ptr<internal::SwitchMonitor>(std::make_unique<StateFileMonitor>(std::move(inotify)));
}

} // namespace
} // namespace corvane::session

// Reads the file now and records the answer as what the agent believes.
extern "C" int32_t GetUserSessionInfo(uint32_t* uid, uint8_t* active) {
    return corvane::session::internal::report_session_info(corvane::session::read_state(), uid, active);
}

// Fails at once when the variable is unset or the folder cannot be watched; past `start`, the host
// owns the monitor.
extern "C" int32_t RegisterUserSwitchNotifications(UserSessionHandler activated,
                                                   UserSessionHandler deactivated, void* handler_context,
                                                   const UserSessionHost* host) {
    auto monitor = corvane::session::watch_state_file();
    if (!monitor)
        return monitor.code();
    return corvane::session::internal::SwitchMonitor::start(std::move(*monitor),
                                                            {activated, deactivated, handler_context}, host)
        .code();
}

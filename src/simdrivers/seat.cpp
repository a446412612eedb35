/*
 * Produces the seat check that decides whether a uid holds the active session, choosing an
 * implementation from the source's kind. AnySeat passes every uid. StateFileSeat reads a small
 * file of the form "<uid> <0 or 1>" again on every check, so edits to it apply to the next check.
 * The logind kind is delegated to make_logind_seat.
 */
#include "simdrivers/seat.h"

#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace corvane::simdrivers {

using base::Error;
using base::Result;
using base::Status;

namespace {

// The buffer holds one more byte than this, so a file longer than the limit is detected rather
// than silently cut.
constexpr std::size_t kLongestStateText = 64;

class AnySeat final : public mouse::Seat {
public:
    // An empty Status means success, so every uid is treated as holding the seat.
    [[nodiscard]] Status holds_active_session(uid_t) const override { return {}; }
    [[nodiscard]] std::string describe() const override { return "any user (for tests only)"; }
};

struct SeatState {
    uid_t uid = 0;
    bool active = false;
};

// Words are split on spaces, tabs and newlines. Example: "501 1\n" gives uid 501 and active true;
// "501 1 x", "501 2", "+501 1" and "501x 1" are all refused. UINT32_MAX is refused as a uid as
// well.
Result<SeatState> parse_state(std::string_view text) {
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
    const Error bad(base::kParamErr, "the state file does not hold \"<uid> <0 or 1>\"");
    if (words.size() != 2 || (words[1] != "0" && words[1] != "1"))
        return bad;
    uint32_t uid = 0;
    const char* first = words[0].data();
    const char* last = first + words[0].size();
    const auto [end, error] = std::from_chars(first, last, uid);
    if (error != std::errc() || end != last || uid == UINT32_MAX)
        return bad;
    return SeatState{static_cast<uid_t>(uid), words[1] == "1"};
}

class StateFileSeat final : public mouse::Seat {
public:
    explicit StateFileSeat(std::filesystem::path path) : path_(std::move(path)) {}

    // The file is read again on every call; a seat that is inactive, or held by another uid, is
    // refused with kPermErr.
    [[nodiscard]] Status holds_active_session(uid_t uid) const override {
        auto state = read_state();
        if (!state.ok())
            return state.error();
        if (!state->active)
            return Error(base::kPermErr, "no session is active on the seat");
        if (state->uid != uid)
            return Error(base::kPermErr, "uid " + std::to_string(state->uid) + " holds the seat");
        return {};
    }
    [[nodiscard]] std::string describe() const override { return "state file " + path_.string(); }

private:
    [[nodiscard]] Result<SeatState> read_state() const {
        // O_NOFOLLOW refuses a symbolic link as the final path component, and O_NONBLOCK keeps the
        // open from waiting on a FIFO, which the regular-file check below then refuses.
        base::UniqueFd file(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid())
            return Error(base::kPermErr, path_.string() + ": " + std::strerror(errno));
        struct stat info {};
        // The checks run on the opened descriptor, so they apply to the very file that is read
        // next.
        if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return Error(base::kPermErr, path_.string() + ": not a regular file");
        // The file must belong to root or to the effective uid, and must not be writable by its
        // group or by others.
        if (info.st_uid != 0 && info.st_uid != geteuid())
            return Error(base::kPermErr, path_.string() + ": owned by uid " + std::to_string(info.st_uid));
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return Error(base::kPermErr, path_.string() + ": writable by others");
        char buffer[kLongestStateText + 1];
        std::size_t length = 0;
        // Interrupted reads are retried; end of file or any other read error ends the loop, and
        // whatever bytes were read are parsed.
        while (length < sizeof buffer) {
            const ssize_t count = read(file.get(), buffer + length, sizeof buffer - length);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            length += static_cast<std::size_t>(count);
        }
        if (length > kLongestStateText)
            return Error(base::kParamErr, path_.string() + ": too long for a session state");
        return parse_state(std::string_view(buffer, length));
    }

    std::filesystem::path path_;
};

} // namespace

// A state file must be given by an absolute path; the logind kind breaks out of the switch and is
// built by the final call with the seat name.
Result<std::shared_ptr<const mouse::Seat>> make_seat(const SeatSource& source) {
    switch (source.kind) {
    case SeatSourceKind::Any:
        return std::shared_ptr<const mouse::Seat>(std::make_shared<AnySeat>());
    case SeatSourceKind::StateFile:
        if (!source.state_file.is_absolute())
            return Error(base::kParamErr, "the state file must be given by an absolute path");
        return std::shared_ptr<const mouse::Seat>(std::make_shared<StateFileSeat>(source.state_file));
    case SeatSourceKind::Logind:
        break;
    }
    return make_logind_seat(source.seat_name);
}

} // namespace corvane::simdrivers

// Whether Corvane Live Update runs for this user, asked by the Finished page after the hand-off so that
// its buttons come back only once the updater has ended.
//
//   LockUpdaterWatch   the updater holds its one-instance lock for its whole life; the watch asks the
//                      kernel whether anyone holds it (F_GETLK), without taking it, so it can never keep
//                      the updater from starting.
// Tests give their own. No callbacks.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::installer {

class UpdaterWatch {
public:
    virtual ~UpdaterWatch() = default;
    virtual bool updater_running() = 0;
};

class LockUpdaterWatch final : public UpdaterWatch {
public:
    // The lock of the program `name` in the per-user runtime folder.
    explicit LockUpdaterWatch(std::string name = "corvane-live-update") : name_(std::move(name)) {}
    bool updater_running() override;

private:
    std::string name_;
};

// Whether some process holds a write lock on `file` (a regular file, never through a link).
bool lock_file_is_held(const std::filesystem::path& file);

} // namespace corvane::installer

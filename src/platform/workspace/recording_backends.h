// The backends of a session without a desktop: each writes what it is asked to the workspace record
// (workspace_record.h) and does nothing else. They hold the record's path, not an open file, so a test
// may remove the file between actions. Errors: those of WorkspaceRecord::append. No callbacks.
#pragma once

#include "platform/workspace/beeper.h"
#include "platform/workspace/clipboard.h"
#include "platform/workspace/key_poster.h"
#include "platform/workspace/launcher.h"
#include "platform/workspace/workspace_record.h"

namespace corvane::workspace {

class RecordingClipboard final : public Clipboard {
public:
    explicit RecordingClipboard(WorkspaceRecord record) : record_(std::move(record)) {}

protected:
    base::Status do_clear() override;
    base::Status do_put_flavor(FourCharCode flavor, std::span<const uint8_t> data) override;

private:
    WorkspaceRecord record_;
};

class RecordingKeyPoster final : public KeyPoster {
public:
    explicit RecordingKeyPoster(WorkspaceRecord record) : record_(std::move(record)) {}

protected:
    base::Status do_post_keyboard_event(uint16_t character_code, uint16_t virtual_key,
                                        KeyDirection direction) override;

private:
    WorkspaceRecord record_;
};

class RecordingBeeper final : public Beeper {
public:
    explicit RecordingBeeper(WorkspaceRecord record) : record_(std::move(record)) {}
    base::Status sys_beep(int16_t duration_ticks) override;

private:
    WorkspaceRecord record_;
};

// A launcher that starts nothing. The workspaces never choose it: their launcher stays real, and a test
// that wants to see a launch puts a recording `xdg-open` first on PATH. It serves unit tests of code that
// must not start programs.
class RecordingLauncher final : public Launcher {
public:
    explicit RecordingLauncher(WorkspaceRecord record) : record_(std::move(record)) {}

protected:
    base::Status do_open_url(std::string_view url) override;
    base::Status do_open_file(const std::filesystem::path& file) override;
    base::Status do_launch_application(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments) override;

private:
    WorkspaceRecord record_;
};

} // namespace corvane::workspace

// Headless backends of the overlay and alert ports: they draw nothing and write what they were asked to a
// record file (by default <user runtime folder>/keydeck-display.log), one line per call, so that a test or
// the demo can follow the F-Lock display and the alerts:
//   overlay open <left> <top> <right> <bottom>
//   overlay draw <image file name> <opacity, two decimals> at <ms>
//   overlay close at <ms>
//   alert note <message> <informative text>          (texts escaped as in the workspace record)
// Times are the run loop clock's, in milliseconds. The screen is 1024 x 768 unless given.
#pragma once

#include "keyboard_agent/state/ports.h"
#include "platform/runloop/clock.h"
#include "platform/workspace/workspace_record.h"

#include <filesystem>

namespace corvane::keyboard_agent {

inline constexpr char kDisplayRecordName[] = "keydeck-display.log";

// The record file in the user's runtime folder.
base::Result<std::filesystem::path> default_display_record();

class RecordingOverlay final : public OverlaySurface {
public:
    RecordingOverlay(const runloop::Clock& clock, std::filesystem::path record,
                     Rect screen = {0, 0, 1024, 768})
        : clock_(clock), record_(std::move(record)), screen_(screen) {}

    [[nodiscard]] Rect main_screen_bounds() const override { return screen_; }
    bool open(const Rect& bounds) override;
    void draw(const std::filesystem::path& image, double alpha) override;
    void close() override;

private:
    [[nodiscard]] long long now_ms() const;

    const runloop::Clock& clock_;
    workspace::WorkspaceRecord record_;
    Rect screen_;
};

class RecordingAlerts final : public AlertPresenter {
public:
    explicit RecordingAlerts(std::filesystem::path record) : record_(std::move(record)) {}
    void show_note_alert(const std::string& message, const std::string& informative) override;

private:
    workspace::WorkspaceRecord record_;
};

} // namespace corvane::keyboard_agent

/*
 * Writes each overlay and alert call as one line to a workspace record, stamping draws and closes
 * with the clock's milliseconds since its epoch.
 */
#include "keyboard_agent/state/recorders.h"

#include "platform/base/paths.h"

#include <cstdio>

namespace corvane::keyboard_agent {

base::Result<std::filesystem::path> default_display_record() {
    auto folder = base::paths::user_runtime_dir();
    // A runtime folder that cannot be found is passed on as the error.
    if (!folder)
        return folder.error();
    return *folder / kDisplayRecordName;
}

long long RecordingOverlay::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

bool RecordingOverlay::open(const Rect& bounds) {
    // Only open reports whether its line was written; the other calls ignore write failures.
    return record_
        .append("overlay open " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                std::to_string(bounds.right) + " " + std::to_string(bounds.bottom))
        .ok();
}

void RecordingOverlay::draw(const std::filesystem::path& image, double alpha) {
    char opacity[16];
    std::snprintf(opacity, sizeof opacity, "%.2f", alpha);
    (void)record_.append("overlay draw " + workspace::record_escape(image.filename().string()) + " " +
                         opacity + " at " + std::to_string(now_ms()));
}

void RecordingOverlay::close() {
    (void)record_.append("overlay close at " + std::to_string(now_ms()));
}

void RecordingAlerts::show_note_alert(const std::string& message, const std::string& informative) {
    (void)record_.append("alert note " + workspace::record_escape(message) + " " +
                         workspace::record_escape(informative));
}

} // namespace corvane::keyboard_agent

/*
 * Builds a Workspace by choosing its backends. make_workspace picks headless or desktop from
 * CORVANE_WORKSPACE. make_desktop_workspace tries the X11 process source, clipboard and beeper in
 * turn and falls back to the headless set if any of them fails. Every path starts from
 * with_launcher, so the launcher and InternetConfig exist before the other members are filled, and
 * each result logs its description once.
 */
#include "platform/workspace/workspace.h"

#include "platform/ae/registry_process_source.h"
#include "platform/ae/watched_registry_process_source.h"
#include "platform/base/log.h"
#include "platform/workspace/finder.h"
#include "platform/workspace/internal/x11_backends.h"
#include "platform/workspace/recording_backends.h"
#include "platform/workspace/workspace_record.h"
#include "platform/workspace/xdg_open_launcher.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::workspace {
namespace {

using base::Result;

constexpr const char* kRegistryDescription = "processes from the Apple-event registry";
constexpr const char* kX11ProcessDescription = "processes from the X display's windows";

void log_choice(const std::string& description) {
    base::log_line("workspace: " + description);
}

// With a loop, the launcher reaps its children from it as they exit.
Workspace with_launcher(cf::Preferences& preferences, runloop::RunLoop* loop) {
    Workspace workspace;
    workspace.launcher =
        loop != nullptr ? std::make_unique<XdgOpenLauncher>(*loop) : std::make_unique<XdgOpenLauncher>();
    // InternetConfig takes a reference to the launcher just made, so the launcher must be set
    // first.
    workspace.internet_config = std::make_unique<InternetConfig>(preferences, *workspace.launcher);
    return workspace;
}

// Fills the recording backends in; `prefix` says why they were chosen.
Result<Workspace> headless(cf::Preferences& preferences, const ae::Registry& registry,
                           const std::string& prefix, runloop::RunLoop* loop) {
    // One record value is copied into all three recording backends, so they all append to the same
    // file. This fails when the user's runtime folder cannot be found.
    auto record = WorkspaceRecord::open_default();
    if (!record)
        return record.error();
    Workspace workspace = with_launcher(preferences, loop);
    workspace.clipboard = std::make_unique<RecordingClipboard>(*record);
    workspace.keys = std::make_unique<RecordingKeyPoster>(*record);
    workspace.beeper = std::make_unique<RecordingBeeper>(*record);
    // A workspace lives as long as its program, which asks for the processes on every timer tick.
    workspace.processes = std::make_unique<ae::WatchedRegistryProcessSource>(registry);
    workspace.description = prefix + "headless: recording clipboard, keys and beep in " +
                            record->file().string() + "; " + kRegistryDescription;
    log_choice(workspace.description);
    return workspace;
}

} // namespace

Result<ae::ProcessSerialNumber> Workspace::find_finder() const {
    return workspace::find_finder(*processes);
}

Result<Workspace> make_headless_workspace(cf::Preferences& preferences, const ae::Registry& registry) {
    return headless(preferences, registry, "", nullptr);
}

Result<Workspace> make_desktop_workspace(runloop::RunLoop& loop, cf::Preferences& preferences,
                                         const ae::Registry& registry) {
    // Each step runs only if the one before it succeeded; otherwise it carries that error forward.
    // So `beeper` ends up holding the first of the three failures, and that error's context is
    // what the headless description reports. If the clipboard fails, for example, the process
    // source already made is dropped.
    auto processes = internal::make_x11_process_source(registry);
    auto clipboard = processes ? internal::make_x11_clipboard(loop) : processes.error();
    auto beeper = clipboard ? internal::make_x11_beeper() : clipboard.error();
    if (!beeper)
        return headless(preferences, registry, "desktop: " + beeper.error().context() + "; ", &loop);

    Workspace workspace = with_launcher(preferences, &loop);
    workspace.processes = std::move(*processes);
    workspace.clipboard = std::move(*clipboard);
    workspace.beeper = std::move(*beeper);
    workspace.description = "desktop: X11 clipboard and bell, ";
    // A missing XTest key poster does not abandon the desktop. Only the keys fall back to
    // recording, and the reason is added to the description.
    if (auto keys = internal::make_xtest_key_poster()) {
        workspace.keys = std::move(*keys);
        workspace.description += "XTest keys";
    } else {
        auto record = WorkspaceRecord::open_default();
        if (!record)
            return record.error();
        workspace.keys = std::make_unique<RecordingKeyPoster>(*record);
        workspace.description +=
            "recording keys in " + record->file().string() + " (" + keys.error().context() + ")";
    }
    workspace.description += std::string("; ") + kX11ProcessDescription;
    log_choice(workspace.description);
    return workspace;
}

Result<Workspace> make_workspace(runloop::RunLoop& loop, cf::Preferences& preferences,
                                 const ae::Registry& registry) {
    // Any other value, or no variable at all, chooses the desktop, which falls back to headless by
    // itself.
    const char* mode = std::getenv("CORVANE_WORKSPACE");
    if (mode != nullptr && std::string_view(mode) == "headless")
        return headless(preferences, registry, "", &loop);
    return make_desktop_workspace(loop, preferences, registry);
}

ChosenProcessSource choose_process_source(const ae::Registry& registry) {
    // The X11 source is tried first. If it fails, its error is dropped and the registry source is
    // used, with no log line.
    if (auto x11 = internal::make_x11_process_source(registry))
        return {std::move(*x11), kX11ProcessDescription};
    return {std::make_unique<ae::RegistryProcessSource>(registry), kRegistryDescription};
}

} // namespace corvane::workspace

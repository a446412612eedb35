// The workspace of a program: one bundle of the desktop stand-ins it acts through, chosen by its main.
//
//   make_desktop_workspace   on a reachable X display (DISPLAY): the X11 clipboard, the XTest key poster
//                            (when the server has XTEST), the X11 bell and the X11 process source; where
//                            there is no display, or the build has no X11, the headless backends, and the
//                            description says why.
//   make_headless_workspace  the recording clipboard, key poster and beeper (workspace_record.h) and the
//                            process source over the Apple-event registry.
//   make_workspace           headless when CORVANE_WORKSPACE is "headless" (tests, the demo), else desktop.
// The launcher is XdgOpenLauncher in every case. Each maker writes one line on standard error saying
// what it chose ("workspace: headless: recording clipboard, keys and beep in <file>; processes from the
// Apple-event registry") and keeps it in `description`.
//
// The X11 process source gives a desktop program that is not registered for Apple events the serial number
// 1:<pid>, type 'APPL', no signature, and its window class as its name; registered processes appear as
// registered. Processes have no icons on Linux: there is no icon look-up.
//
// `choose_process_source` is the process source alone, for programs that need nothing else: X11 when a
// display is reachable, else the registry.
//
// Ownership: the run loop and the preferences must outlive the workspace. The X11 clipboard answers other
// programs from the run loop; nothing calls back into the program. Errors: those of
// base::paths::user_runtime_dir (the record's folder).
#pragma once

#include "platform/ae/process_source.h"
#include "platform/ae/registry.h"
#include "platform/base/result.h"
#include "platform/cf/preferences.h"
#include "platform/runloop/run_loop.h"
#include "platform/workspace/beeper.h"
#include "platform/workspace/clipboard.h"
#include "platform/workspace/internet_config.h"
#include "platform/workspace/key_poster.h"
#include "platform/workspace/launcher.h"

#include <memory>
#include <string>

namespace corvane::workspace {

struct Workspace {
    // Declared before what refers to it, so it is destroyed last.
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<InternetConfig> internet_config;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyPoster> keys;
    std::unique_ptr<Beeper> beeper;
    std::unique_ptr<ae::ProcessSource> processes;
    // What was chosen, as logged.
    std::string description;

    // find_finder over this workspace's processes.
    [[nodiscard]] base::Result<ae::ProcessSerialNumber> find_finder() const;
};

base::Result<Workspace> make_desktop_workspace(runloop::RunLoop& loop, cf::Preferences& preferences,
                                               const ae::Registry& registry);
base::Result<Workspace> make_headless_workspace(cf::Preferences& preferences, const ae::Registry& registry);
base::Result<Workspace> make_workspace(runloop::RunLoop& loop, cf::Preferences& preferences,
                                       const ae::Registry& registry);

struct ChosenProcessSource {
    std::unique_ptr<ae::ProcessSource> source;
    std::string description;
};
ChosenProcessSource choose_process_source(const ae::Registry& registry);

} // namespace corvane::workspace

// The X11 backends, compiled only where the build finds the X11 (and XTest) libraries; in a build without
// them the same functions fail with kUnavailable, so nothing outside these files knows which build it is.
//
// Each backend holds its own connection to the display: the clipboard's connection carries the selection
// events it answers from the run loop, and no other backend's requests can leave events unread on it.
// Xlib's error handler is replaced once, process-wide, by one that logs and carries on (the default one
// ends the process on an error as ordinary as a window that closed while we asked about it).
#pragma once

#include "platform/ae/process_source.h"
#include "platform/ae/registry.h"
#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"
#include "platform/workspace/beeper.h"
#include "platform/workspace/clipboard.h"
#include "platform/workspace/key_poster.h"

#include <memory>

namespace corvane::workspace::internal {

// The code of every function here in a build without the library.
inline constexpr int32_t kUnavailable = -4; // unimpErr

base::Result<std::unique_ptr<ae::ProcessSource>> make_x11_process_source(const ae::Registry& registry);
base::Result<std::unique_ptr<Clipboard>> make_x11_clipboard(runloop::RunLoop& loop);
base::Result<std::unique_ptr<Beeper>> make_x11_beeper();
// Fails also when the display has no XTEST extension.
base::Result<std::unique_ptr<KeyPoster>> make_xtest_key_poster();

} // namespace corvane::workspace::internal

// A build without the X11 libraries: there are no X11 backends.
#include "platform/workspace/internal/x11_backends.h"

namespace corvane::workspace::internal {

using base::Error;

base::Result<std::unique_ptr<ae::ProcessSource>> make_x11_process_source(const ae::Registry&) {
    return Error(kUnavailable, "this build has no X11 support");
}

base::Result<std::unique_ptr<Clipboard>> make_x11_clipboard(runloop::RunLoop&) {
    return Error(kUnavailable, "this build has no X11 support");
}

base::Result<std::unique_ptr<Beeper>> make_x11_beeper() {
    return Error(kUnavailable, "this build has no X11 support");
}

} // namespace corvane::workspace::internal

// A build without the XTest library: keys cannot be posted to a display.
#include "platform/workspace/internal/x11_backends.h"

namespace corvane::workspace::internal {

base::Result<std::unique_ptr<KeyPoster>> make_xtest_key_poster() {
    return base::Error(kUnavailable, "this build has no XTest support");
}

} // namespace corvane::workspace::internal

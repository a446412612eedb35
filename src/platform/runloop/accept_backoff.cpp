/*
 * Pauses the listener's watch after a shortage and resumes it from a one-shot timer that clears
 * paused_ and restores Readable interest.
 */
#include "platform/runloop/accept_backoff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::runloop {

bool AcceptBackoff::is_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void AcceptBackoff::failed(int error, const std::string& what) {
    // A failure during a pause is ignored, so each pause logs once and doubles the delay once.
    if (paused())
        return;
    const Duration pause = delay_;
    // Delays run 10, 20, 40 … 640 ms, then 1 s.
    delay_ = std::min<Duration>(delay_ * 2, kLongestDelay);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    if (log_)
        log_(what + ": " + std::strerror(error) + "; not accepting for " + std::to_string(milliseconds) +
             " ms");
    auto timer = loop_.add_one_shot(pause, [this] {
        paused_ = false;
        (void)watch_.set_interest(FdEvents::Readable);
    });
    // Without a timer the watch stays readable and unpaused.
    if (!timer.ok())
        return;
    resume_ = std::move(*timer);
    paused_ = true;
    (void)watch_.set_interest(FdEvents::None);
}

} // namespace corvane::runloop

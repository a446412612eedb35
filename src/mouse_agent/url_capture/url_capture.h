// Giving a preset button the front browser's current web page (driver event 3). The payload is the preset
// button's ID (exactly 2 bytes; anything else does nothing). The front process's name picks the browser
// (the first of "OmniWeb", "Mozilla", "Netscape 6", "Safari" that it contains, else the window-information
// queries of any other browser); the title and the address are asked for by Apple events, sent waiting
// for the reply at high priority without time-out. A query that fails or a reply with a non-zero 'errn'
// ends the capture silently: no menu change, no window, no save. On a Linux desktop no browser answers
// these queries, so there the capture always ends that way.
//
// Otherwise the page goes to the top of the button's menu of pages (prefstore/legacy_menus.h); on success
// bit 0x0001 of global item 90 is set (read, then written back only after a successful read). The
// confirmation window then stays up while that bit is set or for at least 180 ticks, and never more than
// 600, checked every 10 ticks with item 90 read again each time (1 tick = 1/60 s, on the loop's clock);
// the agent is in front meanwhile and gives the front back afterwards. Last the preferences are saved,
// whether or not the page went in.
//
// Texts arrive as UTF-8 or the system encoding and are handled in the system encoding (Mac Roman), so cuts
// fall on character boundaries; a title shorter than a browser's suffix becomes empty; an address of
// 65535 bytes or more fails the capture before the driver is touched.
//
// What it is given must outlive it. Runs on the loop's thread; the queries and the hold run the loop
// nested, so timers and other sources keep firing meanwhile.
#pragma once

#include "driverapi/driver_channel.h"
#include "mouse_agent/features/features.h"
#include "mouse_agent/url_capture/confirmation_window.h"
#include "platform/ae/process_source.h"
#include "platform/ae/transport.h"
#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::mouse_agent {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 60>>;
inline constexpr int kHoldMinimumTicks = 180;
inline constexpr int kHoldMaximumTicks = 600;
inline constexpr int kHoldCheckTicks = 10;
inline constexpr uint32_t kUrlCaptureBit = 0x0001;
inline constexpr std::size_t kMaxCapturedAddressBytes = 65534;

// The title and address of the front page, in the system encoding, without terminating zeros.
struct BrowserPage {
    std::string title;
    std::string address;
};

// The browser queries over the Apple-event transport. Errors: the transport's, a reply's 'errn', or
// kErrAECoercionFail for a reply that holds no text.
base::Result<BrowserPage> query_front_browser(ae::Transport& transport, const ae::ProcessInfo& front);

// The window's texts: a title of 32 bytes or more becomes 28 and "…", an address of more than 48 bytes 47
// and "…", in parentheses; both converted to UTF-8.
Confirmation confirmation_texts(int preset, const BrowserPage& page);

class UrlCapture final : public UrlCaptureFeature {
public:
    // How the capture waits between checks: by default a nested run of `loop` until a timer fires. False
    // when the time could not pass (the loop was stopped): the window is closed then.
    using Wait = std::function<bool(runloop::Duration)>;

    // `transport` is the agent's, made at start-up (none before: the capture then does nothing).
    UrlCapture(runloop::RunLoop& loop, driverapi::DriverChannel& channel,
               const std::unique_ptr<ae::Transport>& transport, ae::ProcessSource& processes,
               ConfirmationWindow& window, std::function<void()> save_preferences,
               std::filesystem::path icon_folder = {}, Wait wait = {},
               const runloop::Clock* tick_clock = nullptr);

    // get_cur_URL.
    void capture_current_url(const Payload& button) override;

private:
    void hold_window();

    runloop::RunLoop& loop_;
    driverapi::DriverChannel& channel_;
    const std::unique_ptr<ae::Transport>& transport_;
    ae::ProcessSource& processes_;
    ConfirmationWindow& window_;
    std::function<void()> save_preferences_;
    std::filesystem::path icon_folder_;
    Wait wait_;
    // Where the held time is read: the loop's clock unless a test gives its own.
    const runloop::Clock& tick_clock_;
};

} // namespace corvane::mouse_agent

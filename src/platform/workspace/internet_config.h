// The Internet Config stand-in: the user's Internet preferences and launching URLs by them.
//
// The preferences live in our own domain kInternetConfigDomain (current user, any host) of cf::Preferences;
// a string setting there is what the platform stores as a length-prefixed string. "The application the
// user's Internet preferences name for a URL's scheme" is the desktop's handler: `launch_url` hands the URL
// to the launcher (xdg-open).
//
// An instance is what `start` gives a program (ICStart); dropping it, or `stop`, ends it (ICStop) and ends
// an access still begun. Accesses (ICBegin/ICEnd) are read-only: beginning one re-reads the domain's file,
// so a setting another program just wrote is seen; reads outside an access use what was last read.
//
// Errors: kParamErr (an access begun twice or ended without one, a selection outside the data, a stopped
// instance); kICPrefNotFoundErr (-666) for a missing setting; kICPrefDataErr (-668) for a setting that is
// not a string, or does not fit a length-prefixed string (more than 255 bytes); kICTruncatedErr (-670) when
// the value is larger than the caller's buffer; kICNoURLErr (-673) when the selection holds no URL; the
// launcher's errors. No callbacks.
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/result.h"
#include "platform/cf/preferences.h"
#include "platform/workspace/launcher.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::workspace {

inline constexpr std::string_view kInternetConfigDomain = "com.corvane.internetconfig";
inline constexpr std::string_view kICWebHomePageKey = "WWWHomePage";

enum ICError : int32_t {
    kICPrefNotFoundErr = -666,
    kICPrefDataErr = -668,
    kICTruncatedErr = -670,
    kICNoURLErr = -673,
};

class ICInstance;

class InternetConfig {
public:
    // Both must outlive the InternetConfig and every instance it starts.
    InternetConfig(cf::Preferences& preferences, Launcher& launcher)
        : preferences_(preferences), launcher_(launcher) {}

    // An instance for the program with this creator code (ICStart).
    [[nodiscard]] ICInstance start(base::FourCharCode creator);

private:
    friend class ICInstance;
    cf::Preferences& preferences_;
    Launcher& launcher_;
};

class ICInstance {
public:
    ~ICInstance() { stop(); }
    ICInstance(ICInstance&& other) noexcept;
    ICInstance& operator=(ICInstance&&) = delete;
    ICInstance(const ICInstance&) = delete;
    ICInstance& operator=(const ICInstance&) = delete;

    [[nodiscard]] base::FourCharCode creator() const { return creator_; }
    [[nodiscard]] bool stopped() const { return config_ == nullptr; }

    // ICBegin with read permission; ICEnd.
    base::Status begin_read();
    base::Status end();

    // ICGetPref: the setting as the platform stores it; for a string, a length byte and the characters
    // (UTF-8 bytes, counted by the length byte). `buffer_size` is the caller's buffer.
    base::Result<std::vector<uint8_t>> get_pref(std::string_view key, std::size_t buffer_size);

    // ICLaunchURL: opens the URL that `data[selection_start, selection_end)` holds. A URL without a
    // scheme gets "<hint>:" in front when a hint is given.
    base::Status launch_url(std::string_view hint, std::span<const uint8_t> data, std::size_t selection_start,
                            std::size_t selection_end);

    // ICStop; nothing when already stopped.
    void stop();

private:
    friend class InternetConfig;
    ICInstance(InternetConfig& config, base::FourCharCode creator) : config_(&config), creator_(creator) {}

    InternetConfig* config_;
    base::FourCharCode creator_;
    bool access_begun_ = false;
};

} // namespace corvane::workspace

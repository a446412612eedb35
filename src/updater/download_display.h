// What the downloader shows while it works: a progress indicator and a one-line status text. The
// window that owns the controls implements these; the downloader holds them shared while they are set.
// Calls come from the run loop's thread only; implementations must not call back into the downloader.
#pragma once

#include <string_view>

namespace corvane::updater {

class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    virtual void set_indeterminate(bool indeterminate) = 0;
    virtual void start_animation() = 0;
    virtual void stop_animation() = 0;
    virtual void set_min_value(double value) = 0;
    virtual void set_max_value(double value) = 0;
    virtual void set_value(double value) = 0;
};

class StatusField {
public:
    virtual ~StatusField() = default;
    virtual void set_text(std::string_view text) = 0;
};

} // namespace corvane::updater

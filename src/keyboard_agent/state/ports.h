// The seams through which the keyboard agent reaches what lies outside it and differs between a desktop
// and a headless run: the media player, the F-Lock overlay and the standard alert. Each has a recording
// backend that tests and headless runs use (recorders.h); only main chooses.
//
// Calls are synchronous and never call back into the agent.
#pragma once

#include "platform/ae/codes.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::keyboard_agent {

// The media player the player keys control.
class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    // Sends one command (an event ID of class 'hook': 'PlPs', 'Back', 'Next', 'Stop', 'Fast', 'Rwnd',
    // 'Resu') to the running player; false when no player runs or it could not be reached.
    virtual bool transmit(ae::AEEventID event_id) = 0;
    // Opens the player; false when it cannot be opened.
    virtual bool launch() = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    [[nodiscard]] int32_t width() const { return right - left; }
    [[nodiscard]] int32_t height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The screen overlay that shows the F-Lock state: a borderless window above everything else.
class OverlaySurface {
public:
    virtual ~OverlaySurface() = default;
    // The main screen's bounds, y growing downwards.
    [[nodiscard]] virtual Rect main_screen_bounds() const = 0;
    // Creates and shows the window; false when it cannot be made.
    virtual bool open(const Rect& bounds) = 0;
    // Clears the window and draws the image at this opacity (0 to 1) into it.
    virtual void draw(const std::filesystem::path& image, double alpha) = 0;
    virtual void close() = 0;
};

// A standard note alert, with the agent brought to the front first and the front given back after.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void show_note_alert(const std::string& message, const std::string& informative) = 0;
};

} // namespace corvane::keyboard_agent

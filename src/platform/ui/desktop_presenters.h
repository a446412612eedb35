// The agents' desktop presenters: what a faceless agent shows on a desktop (a note alert that waits to be
// dismissed, a menu at the pointer, a status icon with its menu). They live in one plug-in bundle,
// "CorvaneDesktop.bundle" in the agent's resources, linked to Qt; the agent itself never links Qt and
// loads the plug-in only when a display is reachable (backend_choice.h), so a headless agent never maps
// a Qt library.
//
// The plug-in is built with the agent from the same sources: it exports one function,
// "corvane_desktop_presenters_create" (kDesktopPresentersAbi, the agent's RunLoop, an out pointer) → 0 or
// a negative code, and puts Qt on the agent's run loop (one loop, one thread; qt_desktop.h). Blocking
// calls run the loop nested while they wait, so the agent's fd sources and timers keep firing.
//
// Errors: the plug-in loader's (kFnfErr, kPluginLoadErr, kPluginSymbolErr) and the plug-in's own code.
// Callbacks: a status menu's item actions, run from the loop when the person chooses them.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/menu.h"
#include "platform/ui/status_bar.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

inline constexpr int32_t kDesktopPresentersAbi = 1;
inline constexpr const char* kDesktopPresentersBundle = "CorvaneDesktop";

// A point on the screen in pixels, y growing downwards (as the pointer reports it).
struct ScreenPosition {
    int32_t x = 0;
    int32_t y = 0;
};

struct NoteAlert {
    std::string message;
    std::string informative;
    std::string default_button = "OK";
    std::string other_button;   // none when empty
    std::filesystem::path icon; // the note icon's PNG or SVG file; Qt's own when empty
};

// A small window without buttons, in front of all windows, until it is hidden: lines of text and an icon.
struct InfoPanel {
    std::vector<std::string> lines;
    std::filesystem::path icon; // PNG or SVG; none when empty
};

class DesktopPresenters : public StatusBar {
public:
    virtual ~DesktopPresenters() = default;

    // Shows the alert and waits until the person dismisses it: 1 for the default button, 0 for the other.
    virtual int32_t run_note_alert(const NoteAlert& alert) = 0;
    // Shows `menu` with its top-left corner at `where`, item `marked_item` (from 1) marked, and waits:
    // the chosen item's number (from 1), or 0 when dismissed. Item actions are not sent: the caller acts
    // on the number.
    virtual int32_t pop_up_menu(const Menu& menu, ScreenPosition where, int32_t marked_item) = 0;
    virtual ScreenPosition pointer_position() = 0;
    virtual void move_pointer(ScreenPosition where) = 0;
    // Shows the panel (replacing one already up) and returns at once; false when these presenters have
    // none.
    virtual bool show_info_panel(const InfoPanel& /*panel*/) { return false; }
    virtual void hide_info_panel() {}
};

// Loads the plug-in bundle at `bundle` and starts it on `loop`.
base::Result<std::unique_ptr<DesktopPresenters>> load_desktop_presenters(runloop::RunLoop& loop,
                                                                         const std::filesystem::path& bundle);

struct DesktopPresentersChoice {
    std::unique_ptr<DesktopPresenters> presenters; // null: headless
    std::string description;                       // the "ui: ..." line for standard error
};

// The presenters an agent uses: the plug-in from its main bundle's resources when a display is
// reachable and CORVANE_UI is not "headless", otherwise none (and the description says why).
DesktopPresentersChoice choose_desktop_presenters(runloop::RunLoop& loop, const cf::Bundle* main_bundle);

} // namespace corvane::ui

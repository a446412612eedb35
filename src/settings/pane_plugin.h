// What the preference host and a pane plug-in agree on. A pane bundle's shared object exports one C
// function, kCreatePaneSymbol, which makes the pane's principal object for the bundle at `bundle_path`
// with the host's services; the host then drives its life cycle through `PreferencePane` and deletes it
// (the pane's destructor is its end of life). Both sides are built from this tree with the same
// compiler, so the objects passed are the host's own and stay the host's.
//
// Agent notifications ('UPDt' of either agent, 'cord', 'bact', 'bdac') reach the host's handlers, which route
// them to the selected pane. Everything runs on the host's run loop; no call is made from another thread.
#pragma once

#include "platform/ae/transport.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/driver_services.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/view.h"
#include "platform/workspace/launcher.h"

#include <cstdint>

namespace corvane::settings {

inline constexpr uint32_t kPanePluginVersion = 1;
inline constexpr char kCreatePaneSymbol[] = "corvane_create_preference_pane";

struct PaneHostServices {
    uint32_t version = kPanePluginVersion;
    runloop::RunLoop* loop = nullptr;
    ae::Transport* transport = nullptr; // registered as the host
    iokit::DriverServices* driver_services = nullptr;
    workspace::Launcher* launcher = nullptr;
    cf::Preferences* preferences = nullptr;
    ui::NotificationCenter* notifications = nullptr;
    bool host_active = true;
    // Where the pane's sheets and open panels show (its main window holds the pane's view); null when
    // the host has none.
    ui::Application* application = nullptr;
};

class PreferencePane {
public:
    virtual ~PreferencePane() = default;

    // The main view, made from the pane's layout file when the pane is created.
    [[nodiscard]] virtual ui::ViewPointer main_view() const = 0;
    virtual void main_view_did_load() = 0;
    virtual void did_select() = 0;
    virtual void did_unselect() = 0;
    virtual void host_became_active() = 0;
    virtual void host_resigned_active() = 0;
    virtual void host_will_terminate() = 0;

    // The agent's notifications; the answer to 'bdac' (1: the agent shall save now).
    virtual void update_mice() = 0;
    virtual void chord() = 0;
    virtual void background_activated() = 0;
    virtual int16_t background_deactivated() = 0;
};

// Null when the pane cannot be made (its message is on standard error) or the version differs.
using CreatePaneFunction = PreferencePane*(const char* bundle_path, const PaneHostServices* services);

} // namespace corvane::settings

/*
 * Lists pane bundles and hosts one pane at a time: select makes the pane through its bundle's C
 * entry point and keeps it with its plug-in object, then activation, termination and agent
 * notifications are forwarded to it. The pane is always deleted before the plug-in object it came
 * from is replaced or destroyed.
 */
#include "settings/settings_host.h"

#include "platform/ae/codes.h"
#include "platform/cf/bundle.h"
#include "protocols/keyboard_events.h"
#include "protocols/mouse_events.h"

#include <algorithm>
#include <system_error>

namespace corvane::settings {

namespace fs = std::filesystem;
namespace mouse = protocols::mouse;
namespace keyboard = protocols::keyboard;

std::vector<fs::path> find_pane_bundles(const fs::path& bundles_dir, const std::vector<fs::path>& extra) {
    std::vector<fs::path> found;
    std::error_code error;
    // Iteration uses error codes, so a missing or unreadable folder, or a failing is_directory
    // check, ends the scan with what was found rather than throwing.
    for (fs::directory_iterator it(bundles_dir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == kPaneBundleExtension && it->is_directory(error))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    // Each extra path is compared against everything gathered so far, earlier extras included;
    // e.g. found {A, B} with extra {B, C, C} gives {A, B, C}.
    for (const fs::path& bundle : extra)
        if (std::find(found.begin(), found.end(), bundle) == found.end())
            found.push_back(bundle);
    return found;
}

std::string pane_name(const fs::path& bundle) {
    fs::path name = bundle.filename();
    // A trailing separator leaves filename() empty, so "/x/Mouse.prefPane/" is named from its
    // parent path and gives "Mouse".
    if (name.empty())
        name = bundle.parent_path().filename();
    return name.extension() == kPaneBundleExtension ? name.stem().string() : name.string();
}

SettingsHost::SettingsHost(PaneHostServices services) : services_(services), active_(services.host_active) {
    install_handlers();
}

SettingsHost::~SettingsHost() {
    unselect();
    remove_handlers();
}

base::Status SettingsHost::select(const fs::path& bundle_path) {
    unselect();
    auto bundle = cf::Bundle::create(bundle_path);
    if (!bundle.ok())
        return base::Error(bundle.code(), bundle_path.string() + ": " + bundle.error().context());
    auto plugin = cf::Plugin::load(*bundle);
    if (!plugin.ok())
        return plugin.error();
    auto* create = plugin->function<CreatePaneFunction>(kCreatePaneSymbol);
    if (create == nullptr)
        return base::Error(cf::kPluginSymbolErr, bundle_path.string() + ": no " + kCreatePaneSymbol);
    // The pane gets a copy of the services carrying the host's current active state, not the one
    // given at construction.
    PaneHostServices services = services_;
    services.host_active = active_;
    std::unique_ptr<PreferencePane> pane(create(bundle_path.c_str(), &services));
    if (!pane)
        return base::Error(cf::kPluginLoadErr, bundle_path.string() + ": the pane could not be made");
    plugin_.emplace(std::move(*plugin));
    pane_ = std::move(pane);
    selected_ = bundle_path;
    pane_->main_view_did_load();
    pane_->did_select();
    return base::Status();
}

void SettingsHost::unselect() {
    if (!pane_)
        return;
    pane_->did_unselect();
    // Deleting the pane is its end of life; the plug-in object stays in plugin_ until the next
    // select replaces it or the host is destroyed.
    pane_.reset();
    selected_.clear();
}

void SettingsHost::became_active() {
    active_ = true;
    if (pane_)
        pane_->host_became_active();
}

void SettingsHost::resigned_active() {
    active_ = false;
    if (pane_)
        pane_->host_resigned_active();
}

void SettingsHost::terminate() {
    if (pane_)
        pane_->host_will_terminate();
    unselect();
}

void SettingsHost::install_handlers() {
    if (services_.transport == nullptr)
        return;
    ae::HandlerTable& handlers = services_.transport->handlers();
    // route wraps a pane member function in an event handler that calls it on the selected pane,
    // does nothing when there is none, and reports success either way.
    const auto route = [this](void (PreferencePane::*notify)()) {
        return [this, notify](const ae::AppleEvent&, ae::AppleEvent&) -> int32_t {
            if (pane_)
                (pane_.get()->*notify)();
            return 0;
        };
    };
    (void)handlers.install(mouse::kEventClass, mouse::kUpdateMiceEvent, route(&PreferencePane::update_mice));
    (void)handlers.install(keyboard::kEventClass, keyboard::kUpdateKeyboardsEvent,
                           route(&PreferencePane::update_mice));
    (void)handlers.install(mouse::kEventClass, mouse::kChordEvent, route(&PreferencePane::chord));
    (void)handlers.install(mouse::kEventClass, mouse::kBackgroundActivatedEvent,
                           route(&PreferencePane::background_activated));
    (void)handlers.install(mouse::kEventClass, mouse::kBackgroundDeactivatedEvent,
                           [this](const ae::AppleEvent&, ae::AppleEvent& reply) -> int32_t {
                               // With no pane, 'bdac' is answered 0; a failure to add the reply
                               // parameter is ignored.
                               const int16_t answer = pane_ ? pane_->background_deactivated() : 0;
                               (void)reply.put_param(ae::kKeyDirectObject, ae::Descriptor::int16(answer));
                               return 0;
                           });
}

void SettingsHost::remove_handlers() {
    if (services_.transport == nullptr)
        return;
    // Mirrors install_handlers; the keyboard handler is removed separately because it is under its
    // own event class.
    for (ae::AEEventID id : {mouse::kUpdateMiceEvent, mouse::kChordEvent, mouse::kBackgroundActivatedEvent,
                             mouse::kBackgroundDeactivatedEvent})
        (void)services_.transport->handlers().remove(mouse::kEventClass, id);
    (void)services_.transport->handlers().remove(keyboard::kEventClass, keyboard::kUpdateKeyboardsEvent);
}

} // namespace corvane::settings

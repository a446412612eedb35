// The preference host: finds the installed pane bundles, loads one as a plug-in through its C entry
// point, and drives its life cycle (main view loaded, selected and unselected, the host becoming active,
// resigning active and terminating). It also receives the agents' notifications for the pane: as the
// process with signature 'sprf' it installs the 'tdkx' handlers for 'UPDt', 'cord', 'bact' and 'bdac'
// and the keyboard agent's 'kdkx'/'UPDt', and routes them to the selected pane ('bdac' is answered 0 while
// none is selected).
//
// Errors of `select`: kFnfErr for a bundle that is not there, the plug-in loader's codes, kPluginLoadErr
// when the entry point makes no pane; each with a context naming the bundle. Messages from the pane
// itself go to standard error. Single-threaded; handlers are run-loop callbacks.
#pragma once

#include "platform/cf/plugin.h"
#include "settings/pane_plugin.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::settings {

inline constexpr char kPaneBundleExtension[] = ".prefPane";

// Every "*.prefPane" folder in `bundles_dir`, sorted by name, then `extra` (as given) when not listed
// already.
std::vector<std::filesystem::path> find_pane_bundles(const std::filesystem::path& bundles_dir,
                                                     const std::vector<std::filesystem::path>& extra);

// The name a pane is listed under: its bundle folder's name without the extension.
std::string pane_name(const std::filesystem::path& bundle);

class SettingsHost {
public:
    // `services` must outlive the host; its transport gets the host's handlers.
    explicit SettingsHost(PaneHostServices services);
    // Unselects the pane (it asks its agent to save) and unloads it.
    ~SettingsHost();
    SettingsHost(const SettingsHost&) = delete;
    SettingsHost& operator=(const SettingsHost&) = delete;

    // Loads the pane (the one selected before is unselected first), loads its main view and selects it.
    base::Status select(const std::filesystem::path& bundle);
    // Unselects and unloads the selected pane, if any.
    void unselect();
    void became_active();
    void resigned_active();
    // The host's will-terminate notification, then the pane's deselection, as a host closing does.
    void terminate();

    [[nodiscard]] PreferencePane* pane() const { return pane_.get(); }
    [[nodiscard]] const std::filesystem::path& selected_bundle() const { return selected_; }

private:
    void install_handlers();
    void remove_handlers();

    PaneHostServices services_;
    std::optional<cf::Plugin> plugin_;
    std::unique_ptr<PreferencePane> pane_;
    std::filesystem::path selected_;
    bool active_ = true;
};

} // namespace corvane::settings

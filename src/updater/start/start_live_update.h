// Starting Corvane Live Update from a preference pane's about sheet: the pane leaves its bundle
// identifier in the updater's context ("BundleInfo" of "com.corvane.liveupdate.updater", current user,
// any host), then opens the updater's application bundle. The updater reads that context once and
// passes the identifier to update scripts that ask for it ("-a <identifier>").
//
// Small on purpose, so both panes link it without the updater itself. Errors: kParamErr for an empty
// identifier; kIoErr when the context cannot be written (the updater is then not opened); the
// launcher's errors (kFnfErr when the updater is not installed). No callbacks.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/preferences.h"
#include "platform/workspace/launcher.h"

#include <filesystem>
#include <string_view>

namespace corvane::updater {

inline constexpr std::string_view kLiveUpdateContextDomain = "com.corvane.liveupdate.updater";
inline constexpr std::string_view kLiveUpdateBundleName = "Corvane Live Update.app";

// Where the installed updater lives: <install dir>/Corvane Live Update.app.
std::filesystem::path live_update_app_path();

// Whether the updater can be started (the about sheet shows its update button only then): its
// application bundle is a folder.
bool can_run_live_update(const std::filesystem::path& app = live_update_app_path());

// Writes the context (synchronized before and after), then launches the updater.
base::Status start_live_update(cf::Preferences& preferences, workspace::Launcher& launcher,
                               std::string_view calling_bundle_identifier,
                               const std::filesystem::path& app = live_update_app_path());

} // namespace corvane::updater

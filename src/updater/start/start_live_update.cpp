/*
 * Records the calling pane's bundle identifier in the updater's context preferences, then launches
 * the updater bundle through the given launcher. It does not launch when the write cannot be
 * stored.
 */
#include "updater/start/start_live_update.h"

#include "platform/base/paths.h"

#include <system_error>

namespace corvane::updater {

std::filesystem::path live_update_app_path() {
    return base::paths::install_dir() / kLiveUpdateBundleName;
}

bool can_run_live_update(const std::filesystem::path& app) {
    std::error_code error;
    // The error_code overload makes a missing path or a failed stat give false instead of
    // throwing.
    return std::filesystem::is_directory(app, error);
}

base::Status start_live_update(cf::Preferences& preferences, workspace::Launcher& launcher,
                               std::string_view calling_bundle_identifier, const std::filesystem::path& app) {
    if (calling_bundle_identifier.empty())
        return base::Error(base::kParamErr, "no calling bundle identifier");
    const auto user = cf::UserScope::CurrentUser;
    const auto host = cf::HostScope::AnyHost;
    // The result of this first synchronize is ignored; only the second one decides whether the
    // launch happens.
    preferences.synchronize(kLiveUpdateContextDomain, user, host);
    preferences.set_value("BundleInfo", cf::Value::string(std::string(calling_bundle_identifier)),
                          kLiveUpdateContextDomain, user, host);
    if (!preferences.synchronize(kLiveUpdateContextDomain, user, host))
        return base::Error(base::kIoErr,
                           "cannot write the updater's context to " +
                               preferences.file_for(kLiveUpdateContextDomain, user, host).string());
    return launcher.launch_application(app);
}

} // namespace corvane::updater

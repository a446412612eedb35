/*
 * Fills the session's settings from the property file in the updater bundle, then takes over the
 * context that the caller left in preferences. read_update_properties needs four string keys and
 * then applies an optional directory override from the updater's own domain.
 * read_context_properties takes one of two branches, depending on whether "UpdaterInfo" is
 * present, and then always erases all five context keys, so a later start sees no context. Both
 * write into session.settings and report false only when the start-up must stop.
 */
#include "updater/update_properties.h"

#include "cvg/key_path.h"
#include "platform/cf/plist_io.h"

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::updater {
namespace {

// The five keys cleared at the end of read_context_properties, whichever branch ran.
constexpr const char* kContextKeys[] = {"UpdaterResult", "UpdaterInfo", "InstallerInfo", "InstallerNoRestart",
                                        "BundleInfo"};

// A missing key and a value that is not a string both give nothing.
std::optional<std::string> string_of(const cf::Dictionary& dictionary, std::string_view key) {
    const cf::Value* value = dictionary.find(key);
    if (value != nullptr && value->as_string() != nullptr)
        return *value->as_string();
    return std::nullopt;
}

// Does nothing when the session has no UI.
void request_exit(Session& session) {
    if (SessionUi* ui = session.ui())
        ui->request_exit();
}

} // namespace

// lstat inspects a link itself, so a link to a directory fails S_ISDIR. The mask includes the
// setuid, setgid and sticky bits, so 0700 passes, while 01700 and 0750 both fail.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 07777) == 0700;
}

bool read_update_properties(Session& session, const cf::Bundle& bundle, std::string_view updater_domain) {
    cvg::Diagnostics& diagnostics = session.diagnostics();
    // Without the resource file nothing can be configured, so the UI is asked to exit and false is
    // returned.
    auto file = bundle.resource_path("CLUProp", "plist");
    if (!file.ok()) {
        diagnostics.error("Corvane Live Update: Unable to find update property file");
        request_exit(session);
        return false;
    }
    auto root = cf::read_property_list_file(*file);
    if (!root.ok() || root->as_dictionary() == nullptr) {
        diagnostics.error("Corvane Live Update: unable to read update property file at: %s", file->c_str());
        request_exit(session);
        return false;
    }
    const cf::Dictionary& properties = *root->as_dictionary();
    auto server = string_of(properties, "UpdateServer");
    auto directory = string_of(properties, "UpdateDirectory");
    auto name = string_of(properties, "UpdateInformationFile");
    auto key = string_of(properties, "UpdatePublicKey");
    // All four strings are required; if any one is missing, the whole dictionary is dumped at the
    // error level before exiting.
    if (!server || !directory || !name || !key) {
        diagnostics.error("Corvane Live Update: Invalid update property file:");
        diagnostics.show(cvg::kLevelError, *root);
        request_exit(session);
        return false;
    }
    SessionSettings& settings = session.settings;
    settings.update_server = *server;
    settings.update_directory = *directory;
    settings.update_info_filename = *name;
    settings.update_public_key = *key;
    // Read after the required values are stored, so a string override replaces the directory from
    // the file. A value of any other type leaves it unchanged.
    cf::Value override_value = session.preferences().copy_value(
        "UpdateDirectoryOverride", updater_domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    if (const std::string* text = override_value.as_string())
        settings.update_directory = *text;
    return true;
}

bool read_context_properties(Session& session) {
    cvg::Diagnostics& diagnostics = session.diagnostics();
    cf::Preferences& preferences = session.preferences();
    SessionSettings& settings = session.settings;
    const auto user = cf::UserScope::CurrentUser;
    const auto host = cf::HostScope::AnyHost;
    // Every context lookup uses the same domain and scopes that the final clear uses.
    auto value = [&](std::string_view key) {
        return preferences.copy_value(key, kUpdaterContextDomain, user, host);
    };

    bool result = true;
    cf::Value updater_info = value("UpdaterInfo");
    if (!updater_info.is_null()) {
        const cf::Dictionary* info = updater_info.as_dictionary();
        cf::Value updater_result = value("UpdaterResult");
        // Only the first failing check in this chain is logged. A non-dictionary info, or a
        // missing or non-numeric result, only logs and leaves result true; only a negative number
        // ends the start-up.
        if (info == nullptr) {
            diagnostics.error("Update Context Information present by not a dictionary");
        } else if (updater_result.is_null()) {
            diagnostics.error("CLUUpdater didn't fill in result field");
        } else if (!updater_result.is_number()) {
            diagnostics.error("CLUUpdater returned non-numeric result field");
        } else if (updater_result.number_as<int64_t>()->value < 0) {
            diagnostics.error("CLUUpdater failed to update CLU with error: %d",
                              static_cast<int>(updater_result.number_as<int32_t>()->value));
            result = false;
        } else {
            // Set only for a numeric result of zero or more.
            settings.was_updated = true;
            if (auto path = string_of(*info, "DownloadPath")) {
                // A resumed folder is used only if it passes is_private_folder; otherwise
                // download_path keeps the value it already had.
                if (is_private_folder(*path))
                    settings.download_path = *path;
                else
                    diagnostics.error("Not resuming in download folder %s: not a private folder",
                                      path->c_str());
            }
            // A missing key, or a value that number_bool cannot read, counts as false.
            auto flag = [&](std::string_view key) {
                return cvg::number_bool(info->get(key)).value_or(false);
            };
            settings.needs_restart = flag("NeedsRestart");
            // Assigned even when the key is absent, so this branch can reset the path to empty.
            // The other branch only assigns values that are present.
            settings.installer_helpers_path = string_of(*info, "InstallerHelpersPath");
            settings.install_no_restart = flag("InstallerNoRestart");
            settings.calling_bundle_identifier = string_of(*info, "CallingBundleIdentifier");
        }
    } else {
        // Without "UpdaterInfo", each of the three keys is applied only when it has the expected
        // type.
        cf::Value installer_info = value("InstallerInfo");
        if (const std::string* text = installer_info.as_string())
            settings.installer_helpers_path = *text;
        cf::Value no_restart = value("InstallerNoRestart");
        if (auto flag = no_restart.as_bool())
            settings.install_no_restart = *flag;
        cf::Value bundle_info = value("BundleInfo");
        if (const std::string* text = bundle_info.as_string())
            settings.calling_bundle_identifier = *text;
    }
    // Synchronizing before the writes and again after them means the five removals are stored for
    // later readers.
    preferences.synchronize(kUpdaterContextDomain, user, host);
    for (const char* key : kContextKeys)
        preferences.set_value(key, cf::Value(), kUpdaterContextDomain, user, host);
    preferences.synchronize(kUpdaterContextDomain, user, host);
    // False only for the negative "UpdaterResult" case; every other path reports true.
    return result;
}

} // namespace corvane::updater

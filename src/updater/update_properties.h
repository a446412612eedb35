// The updater's property file and the context its caller leaves for it.
//
// Property file: "CLUProp.plist" among the updater bundle's resources, a dictionary with the strings
// "UpdateServer", "UpdateDirectory", "UpdateInformationFile" and "UpdatePublicKey" (base64 of the
// 32-byte Ed25519 key that signs the update information); all required. The preference
// "UpdateDirectoryOverride" of the updater's own domain (current user, any host), when a string,
// replaces the directory.
//
// Context: the preferences "BundleInfo", "InstallerInfo", "InstallerNoRestart", "UpdaterInfo" and
// "UpdaterResult" of "com.corvane.liveupdate.updater" (current user, any host). They are read, then all
// five are removed (synchronized before and after), so a context is used once. A negative
// "UpdaterResult" stops the start-up. A "DownloadPath" resumed from "UpdaterInfo" is used only when it
// is a folder owned by the user, mode 0700 and not a link; otherwise the session keeps its fresh
// private folder.
//
// Both answer false when the start-up must end; the property reader has then asked the main window (if
// any) to exit.
#pragma once

#include "platform/cf/bundle.h"
#include "updater/session.h"

namespace corvane::updater {

bool read_update_properties(Session& session, const cf::Bundle& bundle, std::string_view updater_domain);

bool read_context_properties(Session& session);

// Whether a folder may be reused as the download folder (see above).
bool is_private_folder(const std::filesystem::path& folder);

} // namespace corvane::updater

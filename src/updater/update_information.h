// The update information file (UIF) on the server and its detached signature ("<name>.sig"), from the
// download to the list of updates that apply.
//
//   1. download "<name>" into the download folder (missing on the server: -10005, no updates);
//   2. download "<name>.sig" (missing: -10008);
//   3. verify the signature over the exact bytes read (not valid: -10008, log "Update information
//      signature is not valid"); nothing of the file is used before this;
//   4. parse them as a property list whose root dictionary holds the array "Updates" (otherwise -10009);
//   5. walk "Updates" in order: skip what is not a dictionary or makes no entry or whose tests fail; list
//      the others (starting each one's size query when a downloader is given); stop after an entry with
//      "Info/Stop".
//
// The check completes exactly once, from the loop, with 1 and the list, or a negative status and an empty
// list; download failures pass through with their own status and reason.
#pragma once

#include "cvg/completion.h"
#include "platform/base/result.h"
#include "platform/cf/value.h"
#include "updater/downloader.h"
#include "updater/session.h"
#include "updater/update_entry.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace corvane::updater {

enum UpdateInformationStatus : int32_t {
    kSignatureNotValid = -10008,
    kUpdateInformationNotValid = -10009,
};

// The verified root dictionary of the update information, or kSignatureNotValid /
// kUpdateInformationNotValid.
base::Result<cf::Value> verify_update_information(std::span<const uint8_t> information,
                                                  std::span<const uint8_t> signature,
                                                  std::string_view public_key, cvg::Diagnostics& diagnostics);

// Step 5. Nothing when the root holds no "Updates" array.
std::optional<UpdateList> make_update_list(const cf::Value& root, Session& session, Downloader* downloader);

// What a check answers: the list (empty on failure) and, for a failed download, the reason the
// downloader gave (empty when it gave none).
struct CheckResult {
    UpdateList updates;
    std::string reason;
};
using CheckCompletion = cvg::Completion<CheckResult>;

// Steps 1 to 5 with the session's server folder, file name, public key and download folder.
void check_for_updates(Session& session, Downloader& downloader, CheckCompletion completion);

// Reads a downloaded file of at most `max_bytes` from the download folder, never through a link.
base::Result<std::vector<uint8_t>> read_downloaded_file(const std::filesystem::path& file, size_t max_bytes);

} // namespace corvane::updater

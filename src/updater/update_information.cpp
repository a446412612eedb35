/*
 * Downloads the update information file and its detached signature, reads both with size limits,
 * checks the signature over the exact bytes read, and only then parses them and builds the list of
 * updates that apply. check_for_updates chains two download_file calls: the signature download
 * starts only from the first completion, and only the inner completion reads, verifies and builds
 * the list. The caller's completion is moved into one shared_ptr that both lambdas copy, and every
 * path ends by dispatching it. Session and downloader are captured as raw pointers, so both must
 * outlive the two downloads.
 */
#include "updater/update_information.h"

#include "cvg/describe.h"
#include "platform/cf/plist_io.h"
#include "updater/signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::updater {
namespace {

// Cap for the information file only; the signature file is read with kEd25519SignatureSize as its
// cap instead.
constexpr size_t kMaxInformationBytes = 16u * 1024u * 1024u;

// Failure result of a download: an empty list, plus the downloader's reason when the object holds
// a string; any other alternative leaves the reason empty.
CheckResult failure(const DownloadObject& object) {
    CheckResult result;
    if (const auto* reason = std::get_if<std::string>(&object))
        result.reason = *reason;
    return result;
}

} // namespace

base::Result<std::vector<uint8_t>> read_downloaded_file(const std::filesystem::path& file, size_t max_bytes) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps a FIFO from blocking the open, and the fstat check below then refuses it as not
    // regular.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return base::Error(base::kFnfErr, "cannot open " + file.string());
    struct stat info {};
    // Preset to the "not a usable file" error, so every path reaches the single close before
    // returning.
    base::Result<std::vector<uint8_t>> result =
        base::Error(base::kParamErr, "not a usable file: " + file.string());
    // The size is checked before anything is allocated, so an oversized file is refused unread. A
    // zero-byte regular file passes and yields an empty vector.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= max_bytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        size_t got = 0;
        // read may return fewer bytes than asked, so it loops. EOF (0) or an error (-1) ends the
        // loop early, and a file that shrank after fstat leaves got short, which becomes the
        // kIoErr error.
        while (got < bytes.size()) {
            ssize_t count = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (count <= 0)
                break;
            got += static_cast<size_t>(count);
        }
        if (got == bytes.size())
            result = std::move(bytes);
        else
            result = base::Error(base::kIoErr, "cannot read " + file.string());
    }
    ::close(fd);
    return result;
}

base::Result<cf::Value> verify_update_information(std::span<const uint8_t> information,
                                                  std::span<const uint8_t> signature,
                                                  std::string_view public_key,
                                                  cvg::Diagnostics& diagnostics) {
    auto key = decode_public_key(public_key);
    // A key that fails to decode gets the same signature error as a bad signature. The check runs
    // on the raw bytes, so unverified content never reaches the parser.
    if (!key.ok() || !verify_signature(information, signature, *key)) {
        diagnostics.error("Update information signature is not valid");
        return base::Error(kSignatureNotValid, "signature not valid");
    }
    // Parse failures keep the parser's context text both in the log and in the returned error.
    auto root = cf::parse_property_list(information, "update information");
    if (!root.ok()) {
        diagnostics.error("Unable to read UIF: %s", root.error().context().c_str());
        return base::Error(kUpdateInformationNotValid, root.error().context());
    }
    return *root;
}

std::optional<UpdateList> make_update_list(const cf::Value& root, Session& session, Downloader* downloader) {
    const cf::Dictionary* top = root.as_dictionary();
    // A non-dictionary root gives a null top, so the lookup is skipped and the missing-array error
    // below is taken.
    const cf::Value* updates = top != nullptr ? top->find("Updates") : nullptr;
    if (updates == nullptr || updates->as_array() == nullptr) {
        session.diagnostics().error("Unable to update array in UIF");
        // Dumps the whole parsed root at the error level to show what arrived instead.
        session.diagnostics().show(cvg::kLevelError, root);
        return std::nullopt;
    }
    UpdateList list;
    for (const cf::Value& item : *updates->as_array()) {
        if (item.as_dictionary() == nullptr)
            continue;
        auto entry = UpdateEntry::from_dictionary(item, session);
        // Entries are dropped when from_dictionary gives nothing or their test evaluates false;
        // they are not logged here.
        if (!entry || !entry->evaluate_test())
            continue;
        list.push_back(entry);
        if (downloader != nullptr)
            entry->get_total_size(*downloader);
        // The stop check comes after the push, so the stopping entry stays in the list. For items
        // A, B (stop) and C the list is [A, B].
        if (entry->stop_if_valid())
            break;
    }
    return list;
}

void check_for_updates(Session& session, Downloader& downloader, CheckCompletion completion) {
    auto shared = std::make_shared<CheckCompletion>(std::move(completion));
    const std::string name = session.settings.update_info_filename;
    const std::filesystem::path folder = session.settings.download_path;
    // Plain pointers are copied into the [=] lambdas, so the lambdas do not own the session or the
    // downloader.
    Session* session_pointer = &session;
    Downloader* downloader_pointer = &downloader;
    downloader.download_file(
        name, folder, DownloadCompletion([=](int32_t status, DownloadObject object) {
            // Any negative status from the first download is passed through unchanged, with the
            // downloader's reason.
            if (status < 0)
                return shared->dispatch(status, failure(object));
            downloader_pointer->download_file(
                name + ".sig", folder, DownloadCompletion([=](int32_t sig_status, DownloadObject sig_object) {
                    Session& session = *session_pointer;
                    // A missing signature file is tested before the generic negative check, so it
                    // is reported as kSignatureNotValid rather than as the downloader's own
                    // status.
                    if (sig_status == kDownloadFileNotFound) {
                        session.diagnostics().error("Update information signature is not valid");
                        return shared->dispatch(kSignatureNotValid, {});
                    }
                    if (sig_status < 0)
                        return shared->dispatch(sig_status, failure(sig_object));
                    // Both files are read from the download folder. A read failure of the
                    // information file is reported before any signature read failure.
                    auto information = read_downloaded_file(folder / name, kMaxInformationBytes);
                    auto signature = read_downloaded_file(folder / (name + ".sig"), kEd25519SignatureSize);
                    if (!information.ok()) {
                        session.diagnostics().error("Unable to read UIF at path: %s",
                                                    (folder / name).c_str());
                        return shared->dispatch(kUpdateInformationNotValid, {});
                    }
                    if (!signature.ok()) {
                        session.diagnostics().error("Update information signature is not valid");
                        return shared->dispatch(kSignatureNotValid, {});
                    }
                    auto root = verify_update_information(
                        *information, *signature, session.settings.update_public_key, session.diagnostics());
                    // The code is whichever error verify_update_information returned:
                    // kSignatureNotValid or kUpdateInformationNotValid.
                    if (!root.ok())
                        return shared->dispatch(root.error().code(), {});
                    auto list = make_update_list(*root, session, downloader_pointer);
                    if (!list)
                        return shared->dispatch(kUpdateInformationNotValid, {});
                    // The only success path: kDownloadSucceeded together with the list, which may
                    // be empty, and an empty reason.
                    shared->dispatch(kDownloadSucceeded, CheckResult{std::move(*list), {}});
                }));
        }));
}

} // namespace corvane::updater

/*
 * Implements the registry as plain files in one private folder. allocate_psn keeps a decimal
 * counter under an exclusive flock, so concurrent processes each get a different number. publish
 * stores a record together with the pid's start time; find reads a record back, checks that it
 * decodes, names itself and still matches a live process with that start time, and removes it
 * otherwise. processes runs every record file name in the folder through find and returns the
 * survivors sorted by serial number. The front process is a small text file holding a serial
 * number, which recorded_front and set_front read and write.
 */
#include "platform/ae/registry.h"

#include "platform/ae/internal/registry_files.h"
#include "platform/base/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

namespace {

// Names the folder in the error texts of the creation and privacy checks.
constexpr const char* kFolderWhat = "the Apple-event registry folder";
// The first serial number handed out; below it are the platform's special numbers.
constexpr uint32_t kFirstPsn = 16;

// Only the low half names the files; find refuses any number whose high half is not zero, so no
// two registered numbers share a name.
std::string file_stem(const ProcessSerialNumber& psn) {
    return std::to_string(psn.low);
}

std::string record_name(const ProcessSerialNumber& psn) {
    return file_stem(psn) + std::string(internal::kRecordSuffix);
}

// Accepts decimal digits with trailing newlines or spaces trimmed. Example: "17\n" gives 17, while
// "17x", "", " 17" or a value beyond uint32_t (from_chars reports out of range) give nothing.
std::optional<uint32_t> parse_number(const std::string& text) {
    std::string_view digits = text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
        digits.remove_suffix(1);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

// mkdir may fail with EEXIST; the folder that already exists is then checked by
// check_private_folder like a new one, so one created by another user or with a wider mode is
// refused there.
Result<Registry> Registry::open() {
    auto runtime = base::paths::user_runtime_dir();
    if (!runtime)
        return runtime.error();
    auto folder = *runtime / "ae";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(base::kIoErr,
                     folder.string() + ": " + kFolderWhat + " cannot be created: " + std::strerror(errno));
    CORVANE_TRY(internal::check_private_folder(folder, kFolderWhat));
    return Registry(std::move(folder));
}

std::filesystem::path Registry::socket_path(const ProcessSerialNumber& psn) const {
    return folder_ / (file_stem(psn) + ".sock");
}

Result<ProcessSerialNumber> Registry::allocate_psn() const {
    const auto counter = folder_ / "next-psn";
    // O_NOFOLLOW makes the open fail when the counter's name is a symbolic link; O_CREAT makes a
    // new counter with mode 0600.
    const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(base::kIoErr, counter.string() + ": " + std::strerror(errno));
    // Closes the descriptor on every return path below, which also gives up the flock taken on it.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the file checked is the one that is
    // then locked and written.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return Error(base::kPermErr, counter.string() + ": not a regular file of the user's");
    // The exclusive lock orders the read, increment and write among processes; it blocks until
    // another allocator has finished.
    if (flock(fd, LOCK_EX) != 0)
        return Error(base::kIoErr, counter.string() + ": cannot be locked");
    // One byte is left for the terminator; pread reads from the start whatever the file position.
    char text[32] = {};
    const ssize_t size = pread(fd, text, sizeof text - 1, 0);
    const auto stored =
        size > 0 ? parse_number(std::string(text, static_cast<std::size_t>(size))) : std::nullopt;
    // A missing, unreadable or too small stored value falls back to kFirstPsn. Example: a new,
    // empty file hands out 16 and stores 17; a stored "20\n" hands out 20 and stores 21.
    const uint32_t low = stored && *stored >= kFirstPsn ? *stored : kFirstPsn;
    // At UINT32_MAX, low + 1 wraps to 0, which is below kFirstPsn, so the counter starts again at
    // kFirstPsn.
    const std::string next = std::to_string(low + 1 < kFirstPsn ? kFirstPsn : low + 1) + "\n";
    // The truncation drops leftover characters when a shorter number is written over a longer one,
    // as "16\n" over "4294967295\n" after the wrap.
    if (pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size()) ||
        ftruncate(fd, static_cast<off_t>(next.size())) != 0)
        return Error(base::kIoErr, counter.string() + ": " + std::strerror(errno));
    // Every number handed out has a high half of 0.
    return ProcessSerialNumber{0, low};
}

Status Registry::publish(const ProcessInfo& info) const {
    // The start time goes into the record so that a later reader can tell the process from another
    // one given the same pid.
    const auto start_time = internal::process_start_time(info.pid);
    if (!start_time)
        return Error(base::kParamErr, "process " + std::to_string(info.pid) + " is not running");
    auto bytes = internal::encode_record({info, *start_time});
    if (!bytes)
        return bytes.error();
    return internal::replace_file(folder_ / record_name(info.psn), *bytes);
}

void Registry::withdraw(const ProcessSerialNumber& psn) const {
    unlink((folder_ / record_name(psn)).c_str());
    unlink(socket_path(psn).c_str());
}

Result<ProcessInfo> Registry::find(const ProcessSerialNumber& psn) const {
    // Every rejection below returns this same error, so a caller cannot tell a missing record from
    // an undecodable or stale one.
    const Error not_found(kProcNotFound, "no process " + to_string(psn));
    // Numbers the counter never hands out, kCurrentProcess (0:2) among them, are refused without
    // touching the disk.
    if (psn.high != 0 || psn.low < kFirstPsn)
        return not_found;
    auto text = internal::read_own_file(folder_ / record_name(psn), internal::kMaxRecordSize);
    // A read error and an absent file are treated alike.
    if (!text || !*text)
        return not_found;
    auto record = internal::decode_record(
        std::span(reinterpret_cast<const uint8_t*>((*text)->data()), (*text)->size()));
    // The serial number inside the record must match the one in its file name, so a record stored
    // under another name is refused.
    if (!record || record->info.psn != psn)
        return not_found;
    // A pid that is gone has no start time, which also differs from the recorded one, so both a
    // vanished process and a reused pid take this path.
    if (internal::process_start_time(record->info.pid) != record->start_time) {
        withdraw(psn);
        return not_found;
    }
    return record->info;
}

// Each candidate goes through find, so stale records are removed and undecodable ones skipped on
// the way. The map sorts by the low serial number, which gives launch order whatever order the
// directory is read in.
Result<std::vector<ProcessInfo>> Registry::processes() const {
    std::error_code error;
    std::map<uint32_t, ProcessInfo> found;
    // With the error_code form, a folder that cannot be opened ends the loop before it starts, and
    // the error is reported after it.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        // Names that are not record names (the counter, the front file, sockets) yield nothing and
        // are passed over.
        const auto low = internal::psn_of_record_name(entry.path().filename().string());
        if (!low)
            continue;
        if (auto info = find({0, *low}))
            found.emplace(*low, std::move(*info));
    }
    if (error)
        return Error(base::kIoErr, folder_.string() + ": " + error.message());
    std::vector<ProcessInfo> list;
    list.reserve(found.size());
    for (auto& [low, info] : found)
        list.push_back(std::move(info));
    return list;
}

// A read failure, an absent file or unparsable text all give nothing. Whether the process still
// runs is left to the caller.
std::optional<ProcessSerialNumber> Registry::recorded_front() const {
    auto text = internal::read_own_file(folder_ / "front", 64);
    if (!text || !*text)
        return std::nullopt;
    const auto low = parse_number(**text);
    if (!low)
        return std::nullopt;
    return ProcessSerialNumber{0, *low};
}

// The serial number is not looked up here, and only its low half is written.
Status Registry::set_front(const ProcessSerialNumber& psn) const {
    const std::string text = std::to_string(psn.low) + "\n";
    return internal::replace_file(folder_ / "front",
                                  std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace corvane::ae

/*
 * Reads and writes the registry's per-process record files, and checks the folders, files and
 * processes behind them. A record is packed with ByteWriter in the field order the header lists.
 * decode_record reads it back with ByteReader and accepts only the same magic and version. Files
 * are read through read_own_file, which refuses links and files of other users. They are written
 * either whole, through replace_file's temporary and rename, or one line at a time through
 * append_line. check_private_folder vets a folder before it is used, and process_start_time reads
 * a live process's start time from /proc.
 */
#include "platform/ae/internal/registry_files.h"

#include "platform/base/packed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane::ae::internal {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;
using base::Status;

namespace {

// Keeps only the twelve permission, setuid, setgid and sticky bits and prints them as four octal
// digits. For example, a folder of mode 040755 prints as "0755"; eight characters leave room for
// the digits and the terminating NUL.
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Loops because write may store fewer bytes than asked. A write interrupted by a signal is
// retried, and any other zero or negative count ends with kIoErr naming the file and errno's text.
Status write_all(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& file) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Error(base::kIoErr, file.string() + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// Works on the open descriptor rather than the path, so the check covers the very file that will
// be read or written, whatever the path names later. Anything but a regular file fails, as does a
// file whose owner is not the effective user.
Status check_own_regular_file(int fd, const std::filesystem::path& file) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Error(base::kPermErr, file.string() + ": not a regular file");
    if (info.st_uid != geteuid())
        return Error(base::kPermErr, file.string() + ": belongs to uid " + std::to_string(info.st_uid));
    return {};
}

} // namespace

// The two strings are checked against their limits first, because their lengths go out as u16.
// With both at their maximum, the record is 4+2+20+4+8+2+255+2+4096 = 4393 bytes. A writer that is
// not ok() afterwards is reported as kParamErr.
Result<std::vector<uint8_t>> encode_record(const RegistrationRecord& record) {
    const ProcessInfo& info = record.info;
    const std::string location = info.location.string();
    if (info.name.size() > kMaxNameSize || location.size() > kMaxLocationSize)
        return Error(base::kParamErr, "process name or location too long to register");
    ByteWriter out(kMaxRecordSize);
    out.put_u32(kRecordMagic).put_u16(kRecordVersion);
    out.put_u32(info.psn.high).put_u32(info.psn.low).put_u32(info.signature).put_u32(info.type);
    out.put_u32(info.mode).put_i32(info.pid).put_u64(record.start_time);
    out.put_u16(static_cast<uint16_t>(info.name.size()));
    out.put_bytes(std::span(reinterpret_cast<const uint8_t*>(info.name.data()), info.name.size()));
    out.put_u16(static_cast<uint16_t>(location.size()));
    out.put_bytes(std::span(reinterpret_cast<const uint8_t*>(location.data()), location.size()));
    if (!out.ok())
        return Error(base::kParamErr, "registration record too large");
    return std::move(out).take();
}

// Magic and version are checked before anything else, so a file of another format or version fails
// as kErrAECorruptData. Each string length is checked against the limit encode_record applies
// before its bytes are taken. The record must then end exactly at its last byte and name a
// positive pid.
Result<RegistrationRecord> decode_record(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    const uint32_t magic = in.get_u32();
    const uint16_t version = in.get_u16();
    if (!in.ok() || magic != kRecordMagic || version != kRecordVersion)
        return Error(kErrAECorruptData,
                     "not a registration record of version " + std::to_string(kRecordVersion));
    RegistrationRecord record;
    ProcessInfo& info = record.info;
    info.psn.high = in.get_u32();
    info.psn.low = in.get_u32();
    info.signature = in.get_u32();
    info.type = in.get_u32();
    info.mode = in.get_u32();
    info.pid = in.get_i32();
    record.start_time = in.get_u64();
    const uint16_t name_size = in.get_u16();
    if (name_size > kMaxNameSize)
        return Error(kErrAECorruptData, "process name too long");
    const auto name = in.get_bytes(name_size);
    const uint16_t location_size = in.get_u16();
    if (location_size > kMaxLocationSize)
        return Error(kErrAECorruptData, "process location too long");
    const auto location = in.get_bytes(location_size);
    if (!in.done() || info.pid <= 0)
        return Error(kErrAECorruptData, "registration record is malformed");
    info.name.assign(name.begin(), name.end());
    info.location = std::string(location.begin(), location.end());
    return record;
}

// There must be at least one character before ".proc", and from_chars must use every digit. A
// leading '0' is refused so that each serial number has one file name: "17.proc" gives 17, while
// "017.proc", "0.proc", "x.proc" and "17.proc.tmp" give nothing. A value past uint32_t fails in
// from_chars as out of range.
std::optional<uint32_t> psn_of_record_name(std::string_view name) {
    if (name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix))
        return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - kRecordSuffix.size());
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '0')
        return std::nullopt;
    return value;
}

// Reads the single line of /proc/<pid>/stat; zero and negative pids are refused before any path is
// built. A pid with no stat file, or an empty one, gives nothing.
std::optional<uint64_t> process_start_time(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    // The first word after the ')' is field 3, so the loop numbers words from 3 and stops at 22. A
    // line with fewer words runs out and gives nothing.
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    // Field 3 is the state, field 22 the start time.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        // A zombie (Z) or dead (X) process has no running process behind its pid, so it is
        // reported as gone.
        if (number == 3 && (field == "Z" || field == "X"))
            return std::nullopt;
        if (number == 22) {
            uint64_t start = 0;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
            // The start time must be all digits and fit in 64 bits; a partly numeric word gives
            // nothing rather than a wrong time.
            if (error != std::errc() || end != field.data() + field.size())
                return std::nullopt;
            return start;
        }
    }
    return std::nullopt;
}

// lstat examines the path itself, so a symbolic link is reported as a link rather than as the
// folder it points to. errno is saved at once, before building the message can change it. ENOENT
// becomes kFnfErr and every other failure kPermErr.
Status check_private_folder(const std::filesystem::path& folder, const std::string& what) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        const int error = errno;
        return Error(error == ENOENT ? base::kFnfErr : base::kPermErr,
                     folder.string() + ": " + what + " cannot be examined: " + std::strerror(error));
    }
    if (S_ISLNK(info.st_mode))
        return Error(base::kPermErr,
                     folder.string() + ": " + what + " is a symbolic link; refusing to use it");
    if (!S_ISDIR(info.st_mode))
        return Error(base::kPermErr, folder.string() + ": " + what + " is not a folder");
    if (info.st_uid != geteuid())
        return Error(base::kPermErr, folder.string() + ": " + what + " belongs to uid " +
                                         std::to_string(info.st_uid) + ", not to uid " +
                                         std::to_string(geteuid()));
    // All twelve mode bits are compared, so only exactly 0700 passes. For example, mode 0755 fails
    // with "has mode 0755, not 0700", and 01700 fails because of its sticky bit.
    if ((info.st_mode & 07777) != 0700)
        return Error(base::kPermErr,
                     folder.string() + ": " + what + " has mode " + mode_text(info.st_mode) + ", not 0700");
    return {};
}

// O_NOFOLLOW makes open fail with ELOOP on a symbolic link, which is reported as kPermErr. A
// missing file is an empty optional rather than an error, so callers can tell "no file" from
// "unreadable". O_NONBLOCK keeps open from waiting on a FIFO at the path, which
// check_own_regular_file then refuses.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& file, std::size_t limit) {
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return Error(errno == ELOOP ? base::kPermErr : base::kIoErr,
                     file.string() + ": " + std::strerror(errno));
    }
    // Closes the descriptor on every return below, including the early ones from CORVANE_TRY and
    // the read errors.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    CORVANE_TRY(check_own_regular_file(fd, file));
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Error(base::kIoErr, file.string() + ": " + std::strerror(errno));
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
        // The size is checked after each chunk, so reading stops as soon as the text passes the
        // limit. With limit 100, a 100-byte file is returned and a 101-byte one fails.
        if (text.size() > limit)
            return Error(base::kIoErr, file.string() + ": larger than " + std::to_string(limit) + " bytes");
    }
    return std::optional<std::string>(std::move(text));
}

// The temporary name adds the pid, for example "17.proc.tmp-4242", so two processes writing the
// same file use different temporaries. A leftover from an earlier process with the same pid is
// unlinked first, because O_EXCL would otherwise fail. rename then replaces the target in one
// step. A close failure counts only if writing succeeded, so the first error is the one returned,
// and any failure removes the temporary.
Status replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::filesystem::path temporary = file;
    temporary += ".tmp-" + std::to_string(getpid());
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(base::kIoErr, temporary.string() + ": " + std::strerror(errno));
    Status written = write_all(fd, bytes, temporary);
    if (close(fd) != 0 && written.ok())
        written = Error(base::kIoErr, temporary.string() + ": " + std::strerror(errno));
    if (written.ok() && rename(temporary.c_str(), file.c_str()) != 0)
        written = Error(base::kIoErr, file.string() + ": " + std::strerror(errno));
    if (!written.ok())
        unlink(temporary.c_str());
    return written;
}

// O_APPEND puts every write at the current end of the file. The file is checked to be a regular
// file of the user's own before anything is written, and the line and its newline are passed to
// write_all in one call.
Status append_line(const std::filesystem::path& file, const std::string& line) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(base::kIoErr, file.string() + ": " + std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    CORVANE_TRY(check_own_regular_file(fd, file));
    const std::string text = line + "\n";
    return write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), file);
}

} // namespace corvane::ae::internal

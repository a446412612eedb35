// corvane-mount-image IMAGE: mounts a squashfs or ISO 9660 disk image read-only through udisks2
// (`udisksctl loop-setup`, then `udisksctl mount`) and prints the mount point. Runs as the user; udisks
// decides what the user may mount. `udisksctl` is found on PATH (absolute entries only) and started with
// an argument vector.
//
// Exit status: 0 mounted, 1 the image or udisks refused, 2 a usage error.
#include "platform/base/command_line.h"
#include "updater/internal/child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Tool name used as the prefix of every message on standard error.
constexpr const char* kProgram = "corvane-mount-image";

enum class ImageKind { Squashfs, Iso9660 };

// Recognizes the image by its magic bytes. The non-blocking open keeps a FIFO or device path from
// hanging, and only a regular file is examined. "hsqs" at offset 0 means squashfs; "CD001" at
// 0x8001 means ISO 9660. That offset is inside the volume descriptor at sector 16 of 2048-byte
// sectors.
std::optional<ImageKind> image_kind(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<ImageKind> kind;
    char magic[5] = {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "hsqs", 4) == 0)
            kind = ImageKind::Squashfs;
        else if (pread(fd, magic, 5, 0x8001) == 5 && std::memcmp(magic, "CD001", 5) == 0)
            kind = ImageKind::Iso9660;
    }
    close(fd);
    return kind;
}

// Returns the first absolute PATH entry that holds an executable `name`; when PATH is unset,
// /usr/bin and /bin are searched. Relative and empty entries are skipped, so PATH=bin:/usr/bin
// only tries /usr/bin/udisksctl.
std::optional<std::string> find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // With no colon left, this entry was the last one and the loop ends after it.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!entry.starts_with('/'))
            continue;
        std::string candidate = std::string(entry) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::string trim(std::string_view text) {
    // Strips trailing newlines, spaces and periods, so a sentence ending such as "/dev/loop0."
    // becomes "/dev/loop0".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.remove_suffix(1);
    return std::string(text);
}

// The text after `marker` on the first line that holds it.
std::optional<std::string> after(const std::string& output, std::string_view marker) {
    size_t at = output.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    size_t start = at + marker.size();
    size_t end = output.find('\n', start);
    // Without a newline after the marker, the value runs to the end of the output. A value left
    // empty after trimming counts as not found.
    std::string value =
        trim(std::string_view(output).substr(start, end == std::string::npos ? end : end - start));
    if (value.empty())
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    corvane::base::OptionParser options(kProgram, "IMAGE", corvane::base::Operands::Anywhere);
    options.describe("Mounts a squashfs or ISO 9660 disk image read-only through udisks and prints where.");
    if (auto status = options.parse(argc, argv))
        return *status;
    if (options.operands().size() != 1)
        return options.usage_error(options.operands().empty() ? "no image given" : "one image only");
    const char* image = options.operands().front().c_str();
    // Checking the file first gives status 1 for a wrong file before udisks is ever started.
    if (!image_kind(image)) {
        std::fprintf(stderr, "%s: %s is not a squashfs or ISO 9660 image\n", kProgram, image);
        return 1;
    }
    auto udisksctl = find_on_path("udisksctl");
    if (!udisksctl) {
        std::fprintf(stderr, "%s: udisksctl not found\n", kProgram);
        return 1;
    }
    using corvane::updater::internal::run_to_end;
    // Started directly with an argument vector, so no shell interprets the image path.
    auto setup = run_to_end(
        *udisksctl, {"udisksctl", "loop-setup", "--read-only", "--no-user-interaction", "--file", image},
        std::nullopt);
    std::optional<std::string> device;
    // The device is the text after " as " on the first line that holds it. A non-zero exit, a
    // missing marker or a value not starting with /dev/ all count as a failed setup.
    if (setup.ok() && setup->exit_status == 0)
        device = after(setup->output, " as ");
    if (!device || !device->starts_with("/dev/")) {
        std::fprintf(stderr, "%s: udisks did not set up a loop device for %s\n", kProgram, image);
        return 1;
    }
    auto mount = run_to_end(
        *udisksctl,
        {"udisksctl", "mount", "--no-user-interaction", "--block-device", *device, "--options", "ro"},
        std::nullopt);
    std::optional<std::string> mount_point;
    // The mount point is the text after " at ". Only it goes to standard output, so a caller can
    // read it whole.
    if (mount.ok() && mount->exit_status == 0)
        mount_point = after(mount->output, " at ");
    if (!mount_point) {
        std::fprintf(stderr, "%s: udisks did not mount %s\n", kProgram, device->c_str());
        return 1;
    }
    std::printf("%s\n", mount_point->c_str());
    return 0;
}

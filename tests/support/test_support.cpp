/*
 * Test helpers that take hold of something for their lifetime and give it back on destruction: a
 * temporary folder, an environment variable, file descriptor 2, a folder's writability.
 * PrivateRoot combines a TempDir with ScopedEnv entries; because env_ is declared after dir_, the
 * variables are restored before the folder is removed. The free functions read and write files and
 * read /proc.
 */
#include "test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is saved before any change; destruction restores it, or unsets the variable if
    // it was unset before.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

PrivateRoot::PrivateRoot() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(home());
    auto runtime = dir_.path() / "run";
    std::filesystem::create_directories(runtime);
    // owner_all leaves mode 0700, the mode XDG_RUNTIME_DIR requires.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env_.push_back(std::make_unique<ScopedEnv>("CORVANE_ROOT", root().string()));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home() / ".config").string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.string()));
}

CapturedStderr::CapturedStderr() {
    // Flushed first so text buffered before the capture goes to the real standard error, not the
    // file.
    std::fflush(stderr);
    char name[] = "/tmp/corvane-stderr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    file_ = name;
    saved_fd_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

std::string CapturedStderr::finish() {
    if (!finished_) {
        // Flushes again so buffered text lands in the file before descriptor 2 is restored; later
        // calls return the stored text.
        std::fflush(stderr);
        dup2(saved_fd_, 2);
        close(saved_fd_);
        text_ = read_text_file(file_);
        std::filesystem::remove(file_);
        finished_ = true;
    }
    return text_;
}

CapturedStderr::~CapturedStderr() {
    finish();
}

std::filesystem::path fixture(const std::string& relative) {
    const char* dir = std::getenv("CORVANE_TEST_FIXTURES");
    return std::filesystem::path(dir != nullptr ? dir : "tests/fixtures") / relative;
}

std::string read_text_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {

// Sets or clears the immutable attribute; false when the file system or the caller cannot.
bool set_immutable(const std::filesystem::path& folder, bool immutable) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Only the immutable bit changes; the other flags are written back as read.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Root bypasses mode bits, so only the immutable attribute holds a folder against it; if
    // setting it fails, no chmod is tried.
    if (::geteuid() == 0) {
        immutable_ = set_immutable(folder_, true);
        held_ = immutable_;
    } else {
        held_ = ::chmod(folder_.c_str(), 0555) == 0;
    }
}

// Clears the attribute if it was set; otherwise a successful chmod is undone with 0755, not the
// folder's former mode.
ReadOnlyFolder::~ReadOnlyFolder() {
    if (immutable_)
        (void)set_immutable(folder_, false);
    else if (held_)
        (void)::chmod(folder_.c_str(), 0755);
}

std::size_t open_descriptors(pid_t pid) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    std::size_t count = 0;
    // An error, such as a process that has ended, stops the count and returns what was counted so
    // far, 0 if the folder cannot be opened.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return count;
}

long cpu_ticks(pid_t pid) {
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command name, which may itself hold spaces: state is field 3, utime 14.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 (utime and stime) are summed, e.g. 120 and 30 give 150; an unreadable file
    // has no ')' and gives -1.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14 || number == 15)
            ticks += std::stol(field);
    }
    return ticks;
}

} // namespace corvane::test

// Helpers shared by the tests: a private temporary folder, scoped environment variables, capture of
// standard error, and the fixtures folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and CORVANE_ROOT into a private temporary folder.
class PrivateRoot {
public:
    PrivateRoot();
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path root() const { return dir_.path() / "root"; }
    [[nodiscard]] std::filesystem::path home() const { return dir_.path() / "home"; }

private:
    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Captures what the process writes to file descriptor 2 until `finish` (or destruction).
class CapturedStderr {
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string finish();

private:
    int saved_fd_ = -1;
    std::filesystem::path file_;
    bool finished_ = false;
    std::string text_;
};

// tests/fixtures/<relative>.
std::filesystem::path fixture(const std::string& relative);

std::string read_text_file(const std::filesystem::path& file);
void write_text_file(const std::filesystem::path& file, const std::string& text);

// Makes an existing folder refuse new and removed entries for its life, also to root (the immutable
// attribute when running as root, else the mode 0555). `held()` is false when neither can be set.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    std::filesystem::path folder_;
    bool immutable_ = false;
    bool held_ = false;
};

// Another process's use of the machine, from /proc: its open descriptors, and the user and system time
// it has taken so far in clock ticks (sysconf(_SC_CLK_TCK) per second).
std::size_t open_descriptors(pid_t pid);
long cpu_ticks(pid_t pid);

} // namespace corvane::test

// Opening URLs and files with the desktop's handlers, and starting applications by path.
//
// Backends: XdgOpenLauncher (xdg_open_launcher.h) hands URLs and files to `xdg-open`, the real one on
// every system, desktop or not; RecordingLauncher (recording_backends.h) only writes what it was asked to
// the workspace record. Only a program's main chooses.
//
// Every request is checked here before a backend sees it, because the text comes from outside (a driver
// payload, a preference, an Apple event): a URL must be non-empty, hold no zero byte and begin with a
// scheme ("http:", "mailto:", ...), so it can never be taken for an option of the opener; a file path
// must be absolute and exist. The opener is started with an argument vector, never through a shell.
//
// Errors: kParamErr for a request that fails the checks above; kFnfErr for a missing file or
// application; kLSApplicationNotFoundErr (-10814) when there is no opener (no `xdg-open` on PATH);
// kPermErr and kIoErr when starting fails; the record's errors for the recording backend. Success means
// the opener was started, not that it found a handler: it runs on its own and is never waited for.
// No callbacks.
#pragma once

#include "platform/base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::workspace {

enum LaunchError : int32_t {
    kLSApplicationNotFoundErr = -10814, // nothing to open it with
};

class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens a URL with the handler the desktop names for its scheme.
    base::Status open_url(std::string_view url);
    // Opens a file (or folder) with the handler the desktop names for its kind.
    base::Status open_file(const std::filesystem::path& file);
    // Starts an application: an application bundle (its Contents/MacOS/<CFBundleExecutable>) or an
    // executable file, with these arguments.
    base::Status launch_application(const std::filesystem::path& application,
                                    const std::vector<std::string>& arguments = {});

protected:
    // Called with checked requests only; the application is already resolved to its executable.
    virtual base::Status do_open_url(std::string_view url) = 0;
    virtual base::Status do_open_file(const std::filesystem::path& file) = 0;
    virtual base::Status do_launch_application(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments) = 0;
};

// Whether `text` is something a launcher takes as a URL: non-empty, no zero byte, and a scheme (a letter,
// then letters, digits, "+", "-" or ".") followed by ":". kParamErr otherwise, naming the fault.
base::Status check_url(std::string_view text);

} // namespace corvane::workspace

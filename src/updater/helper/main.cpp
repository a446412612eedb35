// corvane-update-helper: the updater's privileged helper. Started through pkexec (or directly by an
// updater that already runs as root), it reads one request from its standard input and answers on its
// standard output (updater/helper_protocol.h). It trusts nothing it is given: the script is copied into
// a fresh root-owned 0700 folder, the copy's SHA-256 must equal the digest in the request, and only the
// copy runs, with /bin/sh, an argument vector and a fixed minimal environment.
#include "cvg/sha256.h"
#include "platform/base/command_line.h"
#include "updater/helper_protocol.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace corvane::updater::helper;

// Used as the prefix of every line written to standard error and as the option parser's program
// name.
constexpr const char* kProgram = "corvane-update-helper";
// The status sent in every Refused frame. The helper's own exit code for a refusal is 1.
constexpr int32_t kRefusedStatus = -1003;
// Checked once against the size from fstat and again while copying, because the file can grow
// after it was measured.
constexpr size_t kMaxScriptBytes = 64u * 1024u * 1024u;
constexpr const char* kShell = "/bin/sh";

// Loops over partial writes and retries on EINTR. It returns false on an error or a zero-length
// write. Because main ignores SIGPIPE, a closed standard output shows up here as an error instead
// of killing the helper.
bool write_frame(const Frame& frame) {
    std::vector<uint8_t> bytes = encode(frame);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

int refuse(const std::string& reason) {
    std::fprintf(stderr, "%s: refused: %s\n", kProgram, reason.c_str());
    // Whether the frame could be written is ignored, since the exit code is 1 either way.
    write_frame(Refused{kRefusedStatus, reason});
    return 1;
}

// The next frame from standard input, or nothing at its end or on a malformed stream.
std::optional<Frame> read_frame(FrameReader& reader) {
    while (true) {
        // Frames already buffered come first, so a request that arrived in the same read as the
        // greeting is not lost while waiting on input.
        if (auto frame = reader.next())
            return frame;
        if (reader.error())
            return std::nullopt;
        uint8_t buffer[4096];
        ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        reader.append(std::span<const uint8_t>(buffer, static_cast<size_t>(count)));
    }
}

struct Workspace {
    std::string folder;
    std::string script;
    // The copy is unlinked before the folder, because rmdir fails on a folder that is not empty.
    // This runs on every return from run_script, also after the script has finished.
    ~Workspace() {
        if (!script.empty())
            unlink(script.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
    }
};

// Copies the script into the workspace; an error text when it cannot.
std::string copy_script(const std::string& source, Workspace& workspace) {
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open of a
    // FIFO from hanging, and the S_ISREG check then refuses it.
    int input = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (input < 0)
        return "cannot open the script " + source + ": " + std::strerror(errno);
    struct stat info {};
    if (fstat(input, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<size_t>(info.st_size) > kMaxScriptBytes) {
        close(input);
        return "the script is not a regular file of a usable size: " + source;
    }
    workspace.script = workspace.folder + "/script";
    // O_EXCL inside the fresh folder makes sure the copy is a new file that this process created.
    int output = open(workspace.script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (output < 0) {
        close(input);
        // Cleared so that the Workspace destructor does not unlink a file it never made.
        workspace.script.clear();
        return std::string("cannot make the copy: ") + std::strerror(errno);
    }
    std::vector<char> buffer(64 * 1024);
    size_t total = 0;
    bool ok = true;
    while (ok) {
        ssize_t count = read(input, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        total += static_cast<size_t>(count);
        if (total > kMaxScriptBytes) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < count;) {
            ssize_t written = write(output, buffer.data() + done, static_cast<size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ok = false;
                break;
            }
            done += written;
        }
    }
    close(input);
    // A failed fsync fails the copy as well, so the digest is only taken of a copy whose data was
    // flushed.
    if (fsync(output) != 0)
        ok = false;
    close(output);
    return ok ? std::string() : "cannot copy the script " + source;
}

int run_script(const RunScript& request) {
    // Checked before any folder is made, so a bad request leaves nothing behind.
    if (request.script.empty() || request.script.front() != '/')
        return refuse("the script path is not absolute");
    if (!corvane::cvg::is_sha256_hex(request.sha256))
        return refuse("the request has no usable digest");

    Workspace workspace;
    char pattern[] = "/tmp/corvane-update-helper-XXXXXX";
    // mkdtemp makes the folder with mode 0700, owned by the user the helper runs as.
    if (mkdtemp(pattern) == nullptr)
        return refuse(std::string("cannot make a private folder: ") + std::strerror(errno));
    workspace.folder = pattern;
    if (std::string failure = copy_script(request.script, workspace); !failure.empty())
        return refuse(failure);

    // The digest is taken of the copy, not the source, so changes to the source after copying
    // cannot alter what runs.
    int copy = open(workspace.script.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (copy < 0)
        return refuse("cannot read the copy");
    auto digest = corvane::cvg::sha256_hex_of_fd(copy);
    close(copy);
    if (!digest.ok() || *digest != request.sha256)
        return refuse("the script does not match its digest: " + request.script);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return refuse("cannot make a pipe");
    // Arguments are passed as separate words after "sh" and the copy's path, so the shell never
    // parses them as a command line.
    std::vector<std::string> words{"sh", workspace.script};
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The environment is built before the fork, so the child only calls dup2, open, chdir, signal,
    // syscall and execve before the exec.
    char path_entry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang_entry[] = "LANG=C";
    char home_entry[] = "HOME=/";
    char* environment[] = {path_entry, lang_entry, home_entry, nullptr};

    pid_t child = fork();
    if (child < 0)
        return refuse("cannot fork");
    if (child == 0) {
        // dup2 clears close-on-exec on the new descriptor, so standard output reaches the script
        // while both pipe ends close at exec.
        dup2(output[1], STDOUT_FILENO);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            close(null_fd);
        }
        if (chdir("/") != 0)
            _exit(127);
        // An ignored SIGPIPE would survive execve, so the script gets the default action back.
        signal(SIGPIPE, SIG_DFL);
        // Marks every descriptor from 3 upward as close-on-exec. The script then inherits only
        // standard input (/dev/null), standard output (the pipe) and standard error.
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        execve(kShell, argv.data(), environment);
        // Reached only when execve fails. As with a failed chdir, the parent then reports exit
        // status 127.
        _exit(127);
    }
    // The parent closes its write end, so that read returns end-of-file once the script and
    // anything it left running close their output.
    close(output[1]);
    std::vector<uint8_t> buffer(64 * 1024);
    bool answering = true;
    while (true) {
        ssize_t count = read(output[0], buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // Once the updater stopped listening the script still runs to its end.
        if (answering)
            answering = write_frame(Output{std::vector<uint8_t>(buffer.begin(), buffer.begin() + count)});
    }
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A script killed by signal 9 reports 128 + 9 = 137.
    int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (answering)
        write_frame(Finished{exit_status});
    // Returns 0 even when the script failed, because the script's status travels in the Finished
    // frame.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    corvane::base::OptionParser options(kProgram, "");
    options.describe("The updater's privileged helper: reads one request on standard input and answers on\n"
                     "standard output. The updater starts it (through pkexec); it is not run by hand.");
    if (auto status = options.parse(argc, argv))
        return *status;
    // The handshake comes first: a Hello carrying the magic and the version, an answering Hello,
    // then exactly one request.
    signal(SIGPIPE, SIG_IGN);
    FrameReader reader;
    auto hello = read_frame(reader);
    auto* greeting = hello ? std::get_if<Hello>(&*hello) : nullptr;
    if (greeting == nullptr || greeting->magic != kMagic)
        return refuse("the request does not begin with a greeting");
    if (greeting->version != kVersion)
        return refuse("protocol version " + std::to_string(greeting->version) +
                      " asked, this helper speaks " + std::to_string(kVersion));
    write_frame(Hello{});
    auto request = read_frame(reader);
    if (!request)
        return refuse("no request, or a malformed one");
    if (std::holds_alternative<NoOp>(*request))
        return write_frame(Finished{0}) ? 0 : 1;
    if (auto* run = std::get_if<RunScript>(&*request))
        return run_script(*run);
    // Any other frame is refused, named by its type.
    return refuse(std::string("not a request: ") +
                  frame_type_name(static_cast<FrameType>(encode(*request)[4])));
}

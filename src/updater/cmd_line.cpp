/*
 * Runs external tools for the updater in two ways. As the user, a child process's output is
 * gathered on the run loop. With administrator rights, the privileged helper receives a Hello
 * frame and a RunScript frame on its standard input and answers in frames on its standard output.
 * launch checks the request, stores the completion and a self-reference, and hands off to
 * start_user or start_privileged; the child's callbacks feed output and exit into the Run record,
 * and complete() drops the Run and dispatches the completion. decode_output turns collected bytes
 * into UTF-8 by replacing each invalid byte with U+FFFD, and Authorization tests rights by asking
 * the helper for a no-op.
 */
#include "updater/cmd_line.h"

#include "cvg/describe.h"
#include "cvg/md5.h"
#include "cvg/sha256.h"
#include "updater/helper_protocol.h"
#include "updater/internal/child_process.h"

#include <unistd.h>

#include <cstdio>

namespace corvane::updater {
namespace {

// Each argument is decoded first, so arguments holding bytes that are not UTF-8 still reach the
// log as text.
std::string describe_arguments(const std::vector<std::string>& arguments) {
    cf::Value list = cf::Value::array();
    for (const std::string& argument : arguments)
        list.as_array()->push_back(cf::Value::string(decode_output(argument)));
    return cvg::describe(list);
}

// The helper expects its Hello frame ahead of every request, so both encodings go into one buffer
// for a single write.
std::vector<uint8_t> request_bytes(const helper::Frame& request) {
    std::vector<uint8_t> bytes = helper::encode(helper::Hello{});
    std::vector<uint8_t> body = helper::encode(request);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0.
size_t valid_sequence(std::string_view bytes) {
    // Callers pass a non-empty view, so reading byte 0 is in range; later reads are guarded by the
    // length check below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    // The lead byte's high bits give the sequence length and its low bits start the code point;
    // minimum is the smallest code point that needs that length, so overlong forms can be caught.
    if ((first & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = first & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is invalid; decode_output then replaces its
    // lead byte alone.
    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so length 2 is
        // answered.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Rejects overlong encodings (C0 80 decodes to 0, below 0x80), values past U+10FFFF and the
    // UTF-16 surrogate range (ED A0 80 decodes to 0xD800).
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string decode_output(std::string_view bytes) {
    std::string text;
    // The result is at least as long as the input, since each invalid byte grows from one byte to
    // three.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t length = valid_sequence(bytes);
        if (length == 0) {
            // Only one byte is skipped per failure, so each stray byte of a broken sequence
            // becomes its own U+FFFD: a trailing E2 82 yields two replacement characters.
            text += "\xEF\xBF\xBD";
            length = 1;
        } else {
            text.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return text;
}

// State of one launch, alive from start_user or start_privileged until complete() resets it;
// running() only asks whether it exists.
struct CmdLine::Run {
    std::unique_ptr<internal::ChildProcess> child;
    bool privileged = false;
    bool collect = false;
    // Raw bytes as they arrived; decoding waits until the end so that a multi-byte character split
    // across reads is not broken.
    std::string raw_output;
    // Reassembles helper frames that may arrive split across reads; only privileged runs feed it.
    helper::FrameReader reader;
    bool hello_seen = false;
    // The first Finished or Refused frame decides the outcome; later ones are ignored.
    std::optional<int32_t> answer;
};

std::shared_ptr<CmdLine> CmdLine::create(Session& session) {
    // The constructor is private so every runner is owned by a shared_ptr, which shared_from_this
    // in launch and complete requires.
    return std::shared_ptr<CmdLine>(new CmdLine(session));
}

CmdLine::CmdLine(Session& session) : session_(session) {}

CmdLine::~CmdLine() = default;

bool CmdLine::running() const {
    return run_ != nullptr;
}

void CmdLine::launch(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                     CollectOutput collect, Privilege privilege, CmdLineCompletion completion,
                     std::optional<std::string> expected_sha256) {
    if (run_) {
        // The running tool keeps its own completion; the new caller hears at once (from the loop).
        completion.dispatch(kCmdLineBusy, shared_from_this());
        return;
    }
    // Output from an earlier run is cleared before anything can complete, so output_string() never
    // shows stale text.
    completion_ = std::move(completion);
    output_string_.reset();
    // Holds the runner alive until complete() moves this reference out.
    keep_alive_ = shared_from_this();
    if (privilege == Privilege::User)
        return start_user(tool, arguments, collect == CollectOutput::Yes);
    // From here on every path reports through complete(), which also lets go of keep_alive_.
    if (!session_.authorization().authorized())
        return complete(kCmdLineNotAuthorized);
    auto refuse = [&](const char* why) {
        session_.diagnostics().error(
            "Cannot launch tool %s with args %s with root privileges.  Error=%ld (%s)", tool.c_str(),
            describe_arguments(arguments).c_str(), static_cast<long>(kCmdLinePrivilegedFailed), why);
        complete(kCmdLinePrivilegedFailed);
    };
    // Privileged runs are limited to the configured shell with a script as the first argument; any
    // other tool is refused before the helper is involved.
    if (tool != session_.tools().shell || arguments.empty())
        return refuse("only scripts run with administrator rights");
    if (!expected_sha256 || !cvg::is_sha256_hex(*expected_sha256))
        return refuse("the script has no digest");
    for (const std::string& argument : arguments) {
        // A zero byte would cut a C-string argument short, so such arguments are refused here.
        if (argument.find('\0') != std::string::npos)
            return refuse("an argument holds a zero byte");
    }
    if (arguments.size() > helper::kMaxArguments)
        return refuse("too many arguments");
    start_privileged(arguments, *expected_sha256, collect == CollectOutput::Yes);
}

void CmdLine::start_user(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                         bool collect) {
    run_ = std::make_unique<Run>();
    run_->collect = collect;
    internal::ChildRequest request;
    request.program = tool;
    // argv[0] is the tool's own path, followed by the caller's arguments unchanged.
    request.argv.push_back(tool.string());
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.pipe_stdout = collect;
    // The output callback keeps a raw pointer to this Run; the Run owns the child, so complete()
    // destroys the two together.
    Run* run = run_.get();
    auto child = internal::ChildProcess::start(
        session_.loop(), std::move(request),
        {[run](std::span<const uint8_t> bytes) { run->raw_output.append(bytes.begin(), bytes.end()); },
         [this](int exit_status) {
             // A user run decodes its output whatever the exit status, so a failing tool's output
             // can still be read in the completion.
             if (run_->collect)
                 output_string_ = decode_output(run_->raw_output);
             complete(exit_status);
         }});
    // When the child cannot start, complete() drops the Run just made and the caller gets
    // kCmdLineCannotStart.
    if (!child.ok()) {
        session_.diagnostics().error("Cannot launch tool %s: %s", tool.c_str(),
                                     child.error().context().c_str());
        return complete(kCmdLineCannotStart);
    }
    run_->child = std::move(*child);
}

void CmdLine::start_privileged(const std::vector<std::string>& arguments, const std::string& sha256,
                               bool collect) {
    run_ = std::make_unique<Run>();
    run_->privileged = true;
    run_->collect = collect;
    Authorization& authorization = session_.authorization();
    internal::ChildRequest request;
    // The launcher is the helper itself when already running as root, and pkexec otherwise; see
    // Authorization::helper_launcher.
    request.program = authorization.helper_launcher();
    request.argv = authorization.helper_argv();
    // Standard output is piped even without collection, because it carries the helper's answer
    // frames.
    request.pipe_stdin = true;
    request.pipe_stdout = true;
    auto child =
        internal::ChildProcess::start(session_.loop(), std::move(request),
                                      {[this](std::span<const uint8_t> bytes) { helper_output(bytes); },
                                       [this](int exit_status) { helper_finished(exit_status); }});
    if (!child.ok()) {
        session_.diagnostics().error("Cannot launch tool %s with args %s with root privileges.  Error=%ld",
                                     session_.tools().shell.c_str(), describe_arguments(arguments).c_str(),
                                     static_cast<long>(child.error().code()));
        return complete(kCmdLinePrivilegedFailed);
    }
    run_->child = std::move(*child);
    helper::RunScript script;
    // The helper gets the script path and digest apart from the script's own arguments, which are
    // arguments[1] onward.
    script.script = arguments.front();
    script.sha256 = sha256;
    script.arguments.assign(arguments.begin() + 1, arguments.end());
    // The whole request is written, then stdin is closed so the helper sees the end of its input;
    // the answers arrive later through helper_output.
    internal::write_all(run_->child->stdin_fd(), request_bytes(script));
    run_->child->close_stdin();
}

void CmdLine::helper_output(std::span<const uint8_t> bytes) {
    Run& run = *run_;
    run.reader.append(bytes);
    while (auto frame = run.reader.next()) {
        if (auto* hello = std::get_if<helper::Hello>(&*frame)) {
            // A Hello with another magic or version marks the answer bad, and helper_finished then
            // fails the run.
            run.hello_seen = hello->magic == helper::kMagic && hello->version == helper::kVersion;
        } else if (auto* output = std::get_if<helper::Output>(&*frame)) {
            // Echo to this process's standard output depends only on the diagnostics level;
            // collection is decided separately.
            if (session_.diagnostics().will_show_level(cvg::kLevelPrivilegedEcho)) {
                std::fwrite(output->bytes.data(), 1, output->bytes.size(), stdout);
                std::fflush(stdout);
            }
            if (run.collect)
                run.raw_output.append(output->bytes.begin(), output->bytes.end());
        } else if (auto* finished = std::get_if<helper::Finished>(&*frame)) {
            if (!run.answer) {
                session_.diagnostics().info("Privileged tool ended with status %d", finished->exit_status);
                // A Finished frame counts as success with 0 whatever the script's exit status,
                // which is only logged.
                run.answer = 0;
            }
        } else if (auto* refused = std::get_if<helper::Refused>(&*frame)) {
            if (!run.answer) {
                session_.diagnostics().error("Privileged helper refused the request (%d): %s", refused->code,
                                             refused->reason.c_str());
                run.answer = kCmdLinePrivilegedFailed;
            }
        }
    }
}

void CmdLine::helper_finished(int exit_status) {
    Run& run = *run_;
    // Starts as failure: the answer is used only when frames were read without error, a matching
    // Hello was seen and a Finished or Refused frame came.
    int32_t status = kCmdLinePrivilegedFailed;
    if (run.reader.error() || !run.hello_seen)
        session_.diagnostics().error("Privileged helper answered badly (exit status %d)", exit_status);
    else if (!run.answer)
        session_.diagnostics().error("Privileged helper ended without an answer (exit status %d)",
                                     exit_status);
    else
        status = *run.answer;
    // Output is kept only for a non-negative status, so a refused or broken run leaves
    // output_string() empty.
    if (run.collect && status >= 0)
        output_string_ = decode_output(run.raw_output);
    complete(status);
}

void CmdLine::complete(int32_t status) {
    // The runner lives on until its completion has run, whoever else lets go of it.
    auto self = std::move(keep_alive_);
    // When keep_alive_ is already empty, a fresh reference from shared_from_this serves the same
    // purpose.
    if (!self)
        self = shared_from_this();
    // The child may be inside its own callback: it touches nothing of its own after that returns.
    run_.reset();
    // run_ is cleared before the dispatch, so the completion sees running() as false and may
    // launch again on this runner.
    completion_.dispatch(status, self);
}

std::optional<std::string>
CmdLine::output_from_command_line_tool(const std::filesystem::path& tool,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::filesystem::path>& folder, int* result_code) {
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Blocks until the tool ends; a tool that cannot be run answers nothing and leaves result_code
    // untouched.
    auto run = internal::run_to_end(tool, argv, folder);
    if (!run.ok())
        return std::nullopt;
    if (result_code != nullptr)
        *result_code = run->exit_status;
    // Output is decoded and answered even for a non-zero exit status.
    return decode_output(run->output);
}

bool CmdLine::launch_privileged_async(Session& session, const std::vector<std::string>& arguments,
                                      const std::string& expected_sha256) {
    Authorization& authorization = session.authorization();
    // A privileged launch needs the same things here: rights already granted, a script as the
    // first argument and a well-formed hex digest.
    if (!authorization.authorized() || arguments.empty() || !cvg::is_sha256_hex(expected_sha256))
        return false;
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos)
            return false;
    }
    internal::ChildRequest request;
    request.program = authorization.helper_launcher();
    request.argv = authorization.helper_argv();
    request.pipe_stdin = true;
    // The helper's answers are discarded and the child is detached, since nothing reads them after
    // this returns.
    request.discard_stdout = true;
    request.detach = true;
    auto child = internal::ChildProcess::start(session.loop(), std::move(request), {});
    if (!child.ok())
        return false;
    helper::RunScript script;
    script.script = arguments.front();
    script.sha256 = expected_sha256;
    script.arguments.assign(arguments.begin() + 1, arguments.end());
    bool sent = internal::write_all((*child)->stdin_fd(), request_bytes(script));
    (*child)->close_stdin();
    // True means only that the whole request was written; the script's outcome is never seen.
    return sent;
}

bool CmdLine::check_md5(Session& session, std::string_view expected, const std::filesystem::path& file) {
    return cvg::check_md5(expected, file, session.diagnostics());
}

// Both tools are looked for side by side in the one folder.
ToolPaths ToolPaths::in(const std::filesystem::path& bin_folder) {
    ToolPaths tools;
    tools.mount_image = bin_folder / "corvane-mount-image";
    tools.update_helper = bin_folder / "corvane-update-helper";
    return tools;
}

ToolPaths ToolPaths::installed() {
    // CORVANE_INSTALL_BINDIR is fixed when this is compiled.
    return in(CORVANE_INSTALL_BINDIR);
}

std::filesystem::path Authorization::helper_launcher() const {
    // Root runs the helper directly; any other user goes through pkexec, which asks for
    // administrator rights.
    return ::geteuid() == 0 ? tools_.update_helper : tools_.pkexec;
}

std::vector<std::string> Authorization::helper_argv() const {
    // argv[0] is the program itself; under pkexec the helper's path follows as the command to run.
    if (::geteuid() == 0)
        return {tools_.update_helper.string()};
    return {tools_.pkexec.string(), tools_.update_helper.string()};
}

bool Authorization::authenticate(cvg::Diagnostics& diagnostics) {
    // A grant is remembered for the object's lifetime, so the helper is asked only until it
    // succeeds once.
    if (authorized_)
        return true;
    // Sends a no-op request and waits for the helper to end; getting a clean answer at all is the
    // test of the rights.
    auto run =
        internal::run_to_end(helper_launcher(), helper_argv(), std::nullopt, request_bytes(helper::NoOp{}));
    bool granted = false;
    if (run.ok()) {
        helper::FrameReader reader;
        reader.append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run->output.data()),
                                               run->output.size()));
        bool hello = false;
        while (auto frame = reader.next()) {
            // The Hello must come before the Finished frame, since granted is judged with the
            // Hello seen so far; a later Finished frame overwrites an earlier verdict.
            if (auto* answer = std::get_if<helper::Hello>(&*frame))
                hello = answer->magic == helper::kMagic && answer->version == helper::kVersion;
            else if (auto* finished = std::get_if<helper::Finished>(&*frame))
                granted = hello && finished->exit_status == 0 && run->exit_status == 0;
        }
    }
    if (!granted) {
        // The logged number is the helper's exit status when it ran, or the start error's code
        // when it did not.
        diagnostics.info("Failed AuthorizationCopyRights.  Error=%ld",
                         static_cast<long>(run.ok() ? run->exit_status : run.error().code()));
        return false;
    }
    authorized_ = true;
    return true;
}

} // namespace corvane::updater

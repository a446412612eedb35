// The runner of command-line tools for the update commands and the installer.
//
//   user run         the tool runs as the user; its standard output is collected when asked; it
//                    completes with the tool's exit status (a non-zero status is still a success) once
//                    both its exit and the end of its output were seen.
//   privileged run   only "/bin/sh <script> <arguments...>" with the script's SHA-256: the privileged
//                    helper re-checks a root-owned copy of the script and runs it; the runner reads the
//                    helper's answers on the run loop and completes with 0 once the script ended.
//
// Statuses: -1000 this runner is already running a tool (the running one is left alone), -1001 the tool
// could not be started, -1002 a privileged run without administrator rights, -1003 the privileged run
// was refused or failed (no digest, an argument with a zero byte, a digest mismatch in the helper, the
// helper ended without an answer). Every start completes exactly once, from the loop.
//
// Output is decoded losslessly: invalid UTF-8 becomes U+FFFD, nothing is dropped. A privileged tool's
// output is echoed to standard output when the diagnostics show level 0x406000.
//
// Ownership: make runners with `create`; a running runner keeps itself alive until its completion has
// run, so the caller may drop its reference at any time.
#pragma once

#include "cvg/completion.h"
#include "updater/session.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::updater {

enum CmdLineStatus : int32_t {
    kCmdLineBusy = -1000,
    kCmdLineCannotStart = -1001,
    kCmdLineNotAuthorized = -1002,
    kCmdLinePrivilegedFailed = -1003,
};

class CmdLine;
using CmdLineCompletion = cvg::Completion<std::shared_ptr<CmdLine>>;

enum class Privilege { User, Administrator };
enum class CollectOutput { No, Yes };

class CmdLine : public std::enable_shared_from_this<CmdLine> {
public:
    static std::shared_ptr<CmdLine> create(Session& session);
    ~CmdLine();

    // `expected_sha256` is the script's digest (privileged runs only, where arguments[0] is the script).
    void launch(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                CollectOutput collect, Privilege privilege, CmdLineCompletion completion,
                std::optional<std::string> expected_sha256 = std::nullopt);

    // The collected standard output, available in the completion.
    [[nodiscard]] const std::optional<std::string>& output_string() const { return output_string_; }
    [[nodiscard]] bool running() const;

    // Runs a tool as the user to its end (blocking) and answers its standard output; the exit status
    // goes to `result_code` when given. Nothing when the tool cannot be run.
    static std::optional<std::string>
    output_from_command_line_tool(const std::filesystem::path& tool,
                                  const std::vector<std::string>& arguments,
                                  const std::optional<std::filesystem::path>& folder, int* result_code);

    // Starts "/bin/sh <script> <arguments...>" through the helper with administrator rights and does not
    // follow it (the helper outlives the updater). False when there are no rights or it cannot start.
    static bool launch_privileged_async(Session& session, const std::vector<std::string>& arguments,
                                        const std::string& expected_sha256);

    // Whether the file's MD5 digest is `expected` exactly.
    static bool check_md5(Session& session, std::string_view expected, const std::filesystem::path& file);

private:
    explicit CmdLine(Session& session);
    struct Run;
    void complete(int32_t status);
    void start_user(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                    bool collect);
    void start_privileged(const std::vector<std::string>& arguments, const std::string& sha256, bool collect);
    void helper_output(std::span<const uint8_t> bytes);
    void helper_finished(int exit_status);

    Session& session_;
    std::unique_ptr<Run> run_;
    CmdLineCompletion completion_;
    std::optional<std::string> output_string_;
    std::shared_ptr<CmdLine> keep_alive_;
};

// UTF-8 text from arbitrary bytes: every invalid sequence becomes U+FFFD.
std::string decode_output(std::string_view bytes);

} // namespace corvane::updater

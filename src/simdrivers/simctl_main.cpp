// corvane-simctl: sends one command to the running corvane-simdriverd and prints its answer. Exit
// status: 0 done, 1 refused or failed (the reason on standard error), 2 a usage error.
#include "platform/base/command_line.h"
#include "platform/iokit/seqpacket.h"
#include "simdrivers/control_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace corvane;
    namespace control = simdrivers::control;

    base::OptionParser parser("corvane-simctl", "[--root DIR] COMMAND [ARGUMENTS]",
                              base::Operands::StopOptions);
    parser.describe("Controls the simulated drivers of the corvane-simdriverd that serves\n"
                    "<root>/run/corvane/iokit.sock (root: --root, else $CORVANE_ROOT, else /).");
    parser.value("--root", "DIR", "talk to the corvane-simdriverd under DIR", control::use_root_folder);
    parser.add_epilogue(control::commands_text());
    // parse gives an exit status when the program must end now (help, or a bad option), and
    // nothing otherwise.
    if (const auto status = parser.parse(argc, argv))
        return *status;
    const std::vector<std::string>& words = parser.operands();
    if (words.empty())
        return parser.usage_error("no command given");
    // The command name and the protocol's size limits are checked before connecting, so a bad
    // command line is a usage error (exit 2) even when no daemon is running.
    if (control::find_command(words.front()) == nullptr)
        return parser.usage_error("unknown command \"" + words.front() + "\"");
    if (words.size() > control::kMaxWords)
        return parser.usage_error("too many arguments");
    // Each word is checked on its own against kMaxWordBytes. For example, one over-long word among
    // short ones still refuses the whole command.
    for (const std::string& word : words) {
        if (word.size() > control::kMaxWordBytes)
            return parser.usage_error("an argument longer than " + std::to_string(control::kMaxWordBytes) +
                                      " bytes");
    }

    const auto path = control::control_socket_path();
    // Gives the daemon up to ten seconds to accept the connection.
    auto socket = iokit::connect_seqpacket(path, std::chrono::seconds(10));
    if (!socket.ok()) {
        std::fprintf(stderr, "corvane-simctl: no corvane-simdriverd answers at %s: %s\n", path.c_str(),
                     socket.error().context().c_str());
        return 1;
    }
    control::Request request;
    request.words = words;
    // The request is the whole operand list, command name included, sent as one frame with
    // Wait::Block.
    if (auto sent = iokit::send_frame(socket->get(), control::encode(request), -1, iokit::Wait::Block);
        !sent.ok()) {
        std::fprintf(stderr, "corvane-simctl: %s\n", sent.error().context().c_str());
        return 1;
    }
    // Exactly one reply frame is awaited, no larger than kMaxFrameBytes.
    auto frame = iokit::receive_frame(socket->get(), control::kMaxFrameBytes, iokit::Wait::Block);
    if (!frame.ok()) {
        std::fprintf(stderr, "corvane-simctl: no answer: %s\n", frame.error().context().c_str());
        return 1;
    }
    auto reply = control::decode_reply((*frame)->bytes);
    if (!reply.ok()) {
        std::fprintf(stderr, "corvane-simctl: a malformed answer: %s\n", reply.error().context().c_str());
        return 1;
    }
    // The version is checked before the status, so an answer in another protocol version is never
    // taken as done or refused.
    if (reply->version != control::kVersion) {
        std::fprintf(stderr,
                     "corvane-simctl: corvane-simdriverd speaks control protocol version %u; this tool "
                     "speaks %u\n",
                     reply->version, control::kVersion);
        return 1;
    }
    if (reply->status != control::kDone) {
        // The reply text is printed as sent, with no newline added, here and on standard output
        // below.
        std::fprintf(stderr, "corvane-simctl: %s", reply->text.c_str());
        return 1;
    }
    std::fputs(reply->text.c_str(), stdout);
    return 0;
}

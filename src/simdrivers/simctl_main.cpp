// corvane-simctl: sends one command to the running corvane-simdriverd and prints its answer. Exit
// status: 0 done, 1 refused or failed (the reason on standard error), 2 a usage error.
#include "platform/iokit/seqpacket.h"
#include "simdrivers/control_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "corvane-simctl: %s\nTry corvane-simctl --help.\n", problem.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    namespace control = simdrivers::control;

    std::vector<std::string> words(argv + 1, argv + argc);
    while (!words.empty() && words.front().rfind("-", 0) == 0) {
        if (words.front() == "--help" || words.front() == "-h") {
            std::fputs(control::help_text().c_str(), stdout);
            return 0;
        }
        if (words.front() == "--root" && words.size() >= 2 && !words[1].empty()) {
            std::error_code error;
            const auto root = std::filesystem::absolute(words[1], error);
            setenv("CORVANE_ROOT", root.c_str(), 1);
            words.erase(words.begin(), words.begin() + 2);
            continue;
        }
        return usage_error("unknown option \"" + words.front() + "\"");
    }
    if (words.empty())
        return usage_error("no command given");
    if (control::find_command(words.front()) == nullptr)
        return usage_error("unknown command \"" + words.front() + "\"");
    if (words.size() > control::kMaxWords)
        return usage_error("too many arguments");
    for (const std::string& word : words) {
        if (word.size() > control::kMaxWordBytes)
            return usage_error("an argument longer than " + std::to_string(control::kMaxWordBytes) +
                               " bytes");
    }

    const auto path = control::control_socket_path();
    auto socket = iokit::connect_seqpacket(path, std::chrono::seconds(10));
    if (!socket.ok()) {
        std::fprintf(stderr, "corvane-simctl: no corvane-simdriverd answers at %s: %s\n", path.c_str(),
                     socket.error().context().c_str());
        return 1;
    }
    control::Request request;
    request.words = words;
    if (auto sent = iokit::send_frame(socket->get(), control::encode(request), -1, iokit::Wait::Block);
        !sent.ok()) {
        std::fprintf(stderr, "corvane-simctl: %s\n", sent.error().context().c_str());
        return 1;
    }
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
    if (reply->version != control::kVersion) {
        std::fprintf(stderr,
                     "corvane-simctl: corvane-simdriverd speaks control protocol version %u; this tool "
                     "speaks %u\n",
                     reply->version, control::kVersion);
        return 1;
    }
    if (reply->status != control::kDone) {
        std::fprintf(stderr, "corvane-simctl: %s", reply->text.c_str());
        return 1;
    }
    std::fputs(reply->text.c_str(), stdout);
    return 0;
}

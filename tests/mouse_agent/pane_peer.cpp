// A stand-in for the mouse pane's host in the agent's tests: a real process registered for Apple events
// as System Preferences ('sprf').
//
//   mouse_agent_pane_peer RECORD_FILE ANSWER_FILE
//
// Prints "ready" once registered, then appends the ID of every 'tdkx' event it receives to RECORD_FILE,
// one per line, as soon as it arrives. It answers 'bdac' with what ANSWER_FILE says at that moment: a
// number (the short reply), "none" (a reply without the parameter), "die" (the process ends at once,
// without a reply) or "wait" (the reply waits, up to a minute, until the file says one of the others).
// 'aevt'/'quit' ends it.
#include "platform/ae/transport.h"
#include "platform/runloop/run_loop.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace corvane;
using base::fourcc;

std::string first_word(const std::string& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

void record(const std::string& file, ae::AEEventID event_id) {
    std::ofstream out(file, std::ios::app);
    out << base::fourcc_to_string(event_id) << '\n';
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mouse_agent_pane_peer RECORD_FILE ANSWER_FILE\n", stderr);
        return 2;
    }
    const std::string record_file = argv[1];
    const std::string answer_file = argv[2];

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ae::ProcessIdentity identity;
    identity.signature = fourcc("sprf");
    identity.name = "System Preferences";
    auto transport = ae::Transport::create(loop, identity);
    if (!transport) {
        std::fprintf(stderr, "pane peer: %s (%d)\n", transport.error().context().c_str(), transport.code());
        return 1;
    }
    (void)(*transport)
        ->handlers()
        .install(fourcc("tdkx"), fourcc("****"),
                 [&](const ae::AppleEvent& event, ae::AppleEvent& reply) -> int32_t {
                     record(record_file, event.event_id());
                     if (event.event_id() != fourcc("bdac"))
                         return 0;
                     std::string answer = first_word(answer_file);
                     // A pane that answers late: the reply waits until the file says otherwise.
                     for (int tries = 0; answer == "wait" && tries < 6000; ++tries) {
                         usleep(10000);
                         answer = first_word(answer_file);
                     }
                     if (answer == "die")
                         _exit(0);
                     int16_t value = 0;
                     const auto [end, error] =
                         std::from_chars(answer.data(), answer.data() + answer.size(), value);
                     if (error == std::errc() && end == answer.data() + answer.size())
                         (void)reply.put_param(ae::kKeyDirectObject, ae::Descriptor::int16(value));
                     return 0;
                 });
    (void)(*transport)
        ->handlers()
        .install(ae::kCoreEventClass, ae::kAEQuitApplication,
                 [&loop](const ae::AppleEvent&, ae::AppleEvent&) {
                     loop.stop();
                     return 0;
                 });
    std::printf("ready\n");
    std::fflush(stdout);
    (void)loop.run();
    return 0;
}

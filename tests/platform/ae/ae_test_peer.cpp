// A process for the transport tests to talk to.
//
//   ae_test_peer receive SIGNATURE [--background] [--log FILE]
//       Registers (name "Peer SIGNATURE"), prints "ready <psn low>" and serves class 'test' events:
//         echo  replies with every parameter it got
//         note  appends its '----' text as a line to the log file
//         hold  prints "holding", then blocks until a byte arrives on fd 3 (the test's gate)
//         exit  ends the process at once, without a reply
//         back  asks its sender 'test'/'pong' (waiting) and replies with the '----' of that answer
//         sndr  replies with the sender's serial number ('----') and pid ('pid ')
//         need  reads 'data' as 'shor' and returns the result of that read
//       and 'tdkx'/'gbac' (replies shor 1), 'aevt'/'quit' (leaves).
//   ae_test_peer send SIGNATURE TEXT...
//       Sends one 'test'/'note' per TEXT to the process with that signature, without reply (at high
//       priority when the text starts with "high"), then flushes and exits (0 when all was handed over).
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "platform/runloop/run_loop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace corvane;
using base::fourcc;

constexpr ae::AEEventClass kTestClass = fourcc("test");

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int receive(const std::vector<std::string>& arguments) {
    const auto signature = base::fourcc_from_string(arguments.at(0));
    if (!signature)
        return 2;
    ae::ProcessIdentity identity;
    identity.signature = *signature;
    identity.name = "Peer " + arguments.at(0);
    std::string log_file;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index] == "--background")
            identity.mode = ae::kModeOnlyBackground;
        else if (arguments[index] == "--log" && index + 1 < arguments.size())
            log_file = arguments[++index];
    }

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto created = ae::Transport::create(loop, identity);
    if (!created) {
        std::fprintf(stderr, "peer: %s (%d)\n", created.error().context().c_str(), created.code());
        return 1;
    }
    ae::Transport& transport = **created;
    ae::HandlerTable& handlers = transport.handlers();

    (void)handlers.install(
        kTestClass, fourcc("echo"), [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
            const ae::Descriptor& parameters = event.parameters();
            for (std::size_t index = 1; index <= parameters.count(); ++index) {
                const auto keyword = parameters.keyword_at(index).value();
                if (auto put = reply.put_param(keyword, parameters.get(keyword).value()); !put)
                    return put.code();
            }
            return 0;
        });
    (void)handlers.install(kTestClass, fourcc("note"),
                           [&log_file](const ae::AppleEvent& event, ae::AppleEvent&) {
                               auto text = event.get_utf8(ae::kKeyDirectObject);
                               if (!text)
                                   return text.code();
                               std::ofstream(log_file, std::ios::app) << *text << "\n";
                               return 0;
                           });
    (void)handlers.install(kTestClass, fourcc("hold"), [](const ae::AppleEvent&, ae::AppleEvent&) {
        say("holding");
        char byte;
        while (read(3, &byte, 1) < 0) {
        }
        return 0;
    });
    (void)handlers.install(kTestClass, fourcc("exit"),
                           [](const ae::AppleEvent&, ae::AppleEvent&) -> int32_t { std::_Exit(3); });
    (void)handlers.install(
        kTestClass, fourcc("back"), [&transport](const ae::AppleEvent& event, ae::AppleEvent& reply) {
            auto answer =
                transport.send(ae::AppleEvent::make(kTestClass, fourcc("pong"), event.sender()),
                               {ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()});
            if (!answer)
                return answer.code();
            auto text = answer->get_param(ae::kKeyDirectObject);
            if (!text)
                return text.code();
            return reply.put_param(ae::kKeyDirectObject, *text).code();
        });
    (void)handlers.install(
        kTestClass, fourcc("sndr"), [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
            (void)reply.put_param(ae::kKeyDirectObject, ae::Descriptor::process(event.sender()));
            return reply.put_param(fourcc("pid "), ae::Descriptor::int32(event.sender_pid())).code();
        });
    (void)handlers.install(kTestClass, fourcc("need"), [](const ae::AppleEvent& event, ae::AppleEvent&) {
        return event.get_int16(fourcc("data")).code();
    });
    (void)handlers.install(fourcc("tdkx"), fourcc("gbac"), [](const ae::AppleEvent&, ae::AppleEvent& reply) {
        return reply.put_param(ae::kKeyDirectObject, ae::Descriptor::int16(1)).code();
    });
    (void)handlers.install(ae::kCoreEventClass, ae::kAEQuitApplication,
                           [&loop](const ae::AppleEvent&, ae::AppleEvent&) {
                               loop.stop();
                               return 0;
                           });

    say("ready " + std::to_string(transport.psn().low));
    loop.run();
    return 0;
}

int send(const std::vector<std::string>& arguments) {
    const auto signature = base::fourcc_from_string(arguments.at(0));
    if (!signature)
        return 2;
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto transport = ae::Transport::create(loop, std::nullopt);
    if (!transport)
        return 1;
    ae::RegistryProcessSource source((*transport)->registry());
    auto target = ae::ProcessManager(source).find_process_by_signature(*signature);
    if (!target)
        return 1;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& text = arguments[index];
        ae::SendOptions options;
        options.priority = text.starts_with("high") ? ae::Priority::High : ae::Priority::Normal;
        auto event = ae::AppleEvent::make(kTestClass, fourcc("note"), *target);
        (void)event.put_param(ae::kKeyDirectObject, ae::Descriptor::text(text));
        if (!(*transport)->send(event, options))
            return 1;
    }
    return (*transport)->flush(ae::Timeout::standard()) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "receive")
        return receive({arguments.begin() + 1, arguments.end()});
    if (arguments.size() >= 2 && arguments[0] == "send")
        return send({arguments.begin() + 1, arguments.end()});
    std::fprintf(
        stderr,
        "usage: ae_test_peer receive SIGNATURE [--background] [--log FILE] | send SIGNATURE TEXT...\n");
    return 2;
}

/*
 * Runs a Transport in the test process against Peer helper processes to check delivery end to end:
 * encoding round trips, replies and error numbers, time-outs and cancellation, queueing and
 * back-pressure for no-reply sends, priority order, direct dispatch to the process itself, and
 * refusal of bad connections. Each test gets a fresh transport on a real-clock run loop. Tear-down
 * destroys it and checks that none of its loop sources remain. Some tests bypass the transport and
 * speak the wire protocol over a raw socket, using the internal framing helpers to send hellos and
 * malformed frames.
 */
#include "ae_fixture.h"
#include "platform/ae/internal/socket.h"
#include "platform/ae/internal/wire.h"
#include "platform/ae/system_process.h"
#include "platform/ae/transport.h"
#include "platform/runloop/run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace corvane::ae {
namespace {

using namespace std::chrono_literals;
using base::fourcc;
using test::Peer;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

constexpr AEEventClass kTestClass = fourcc("test");
// kWait and kNoReply differ only in reply mode; both use normal priority and the standard
// time-out.
constexpr SendOptions kWait{ReplyMode::WaitReply, Priority::Normal, Timeout::standard()};
constexpr SendOptions kNoReply{ReplyMode::NoReply, Priority::Normal, Timeout::standard()};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity registers the test process under 'TEST', so peers see a real PSN as the
        // sender. A failed ASSERT in SetUp ends the test before its body runs.
        ProcessIdentity identity;
        identity.signature = fourcc("TEST");
        identity.name = "Test";
        auto created = Transport::create(loop, identity);
        ASSERT_TRUE(created) << created.error().context();
        transport = std::move(*created);
    }
    void TearDown() override {
        // The transport is destroyed first, so any source still on the loop afterwards is one it
        // failed to remove.
        transport.reset();
        EXPECT_EQ(loop.source_count(), 0u);
    }

    AppleEvent event_to(const Peer& peer, const char* id) {
        return AppleEvent::make(kTestClass, *base::fourcc_from_string(id), peer.psn());
    }
    // Defaults to waiting for the reply with the standard time-out.
    base::Result<AppleEvent> ask(const Peer& peer, const char* id, SendOptions options = kWait) {
        return transport->send(event_to(peer, id), options);
    }
    // Sends 'hold' and returns once the peer is inside the handler.
    void hold(Peer& peer) {
        // Sent without waiting, because the peer does not answer 'hold' until its gate opens. The
        // "holding" line then confirms the handler has started.
        ASSERT_TRUE(ask(peer, "hold", kNoReply));
        ASSERT_EQ(peer.read_line(), "holding");
    }
    // A raw connection to a peer's socket, the way another program (or an attacker) could make one.
    internal::UniqueFd raw_connection(const Peer& peer) {
        // Connects straight to the socket path from the registry, skipping the transport's hello,
        // so the test controls every byte sent. On failure an empty fd is returned after the
        // EXPECT records it.
        auto fd = internal::connect_to(transport->registry().socket_path(peer.psn()));
        EXPECT_TRUE(fd);
        return fd ? std::move(*fd) : internal::UniqueFd();
    }

    test::Watchdog watchdog;
    corvane::test::PrivateRoot root;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<Transport> transport;
};

// Reads one frame from a raw connection, waiting for it.
internal::Received receive_blocking(int fd) {
    // poll with -1 waits without limit, so receive_frame runs only once data or a hang-up is
    // ready. Frames are capped at kMaxFrameSize.
    pollfd entry{fd, POLLIN, 0};
    (void)poll(&entry, 1, -1);
    return internal::receive_frame(fd, internal::kMaxFrameSize);
}

// Every descriptor kind, including nested lists, a record holding a list and a two-level object
// specifier, goes to a peer whose 'echo' handler sends the parameters back. Equal parameter sets
// check encoding and decoding both ways. The header checks show that a reply has the core class,
// the answer ID, a real return ID and swapped sender and target.
TEST_F(TransportTest, EveryDescriptorTypeRoundTripsBetweenProcesses) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready()) << peer.error_output();
    AppleEvent event = event_to(peer, "echo");
    const Descriptor element = Descriptor::object_specifier(fourcc("cwin"), kFormAbsolutePosition,
                                                            Descriptor::int32(1), Descriptor());
    Descriptor record = Descriptor::record();
    ASSERT_TRUE(record.put(fourcc("abcd"), Descriptor::list({Descriptor::int16(1), Descriptor::text("x")})));
    // The integer limits, -32768 and 2147483647, check sign and width on the wire, and 180 raw
    // bytes check a longer payload.
    const std::vector<std::pair<AEKeyword, Descriptor>> parameters = {
        {fourcc("shor"), Descriptor::int16(-32768)},
        {fourcc("long"), Descriptor::int32(2147483647)},
        {fourcc("bool"), Descriptor::boolean(false)},
        {fourcc("TEXT"), Descriptor::text("caf\xC3\xA9 \xE2\x80\xA6")},
        {fourcc("utxt"), Descriptor::unicode_text("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80").value()},
        {fourcc("****"), Descriptor::raw(std::vector<uint8_t>(180, 0xA5))},
        {fourcc("alis"), Descriptor::alias({0, 1, 2, 3})},
        {fourcc("psn "), Descriptor::process({0, 4242})},
        {fourcc("type"), Descriptor::type_code(fourcc("cwin"))},
        {fourcc("enum"), Descriptor::enumerated(fourcc("prop"))},
        {fourcc("null"), Descriptor()},
        {fourcc("list"), Descriptor::list({Descriptor::alias({9}), Descriptor::list({})})},
        {fourcc("reco"), record},
        {fourcc("obj "), Descriptor::object_specifier(kTypeProperty, kFormPropertyID,
                                                      Descriptor::type_code(fourcc("pnam")), element)},
    };
    for (const auto& [keyword, value] : parameters)
        ASSERT_TRUE(event.put_param(keyword, value));

    auto reply = transport->send(event, kWait);
    ASSERT_TRUE(reply) << reply.error().context();
    EXPECT_EQ(reply->parameters(), event.parameters());
    EXPECT_EQ(reply->event_class(), kCoreEventClass);
    EXPECT_EQ(reply->event_id(), kAEAnswer);
    EXPECT_NE(reply->return_id(), kAutoGenerateReturnID) << "a return ID was given when sent";
    EXPECT_EQ(reply->sender(), peer.psn());
    EXPECT_EQ(reply->sender_pid(), peer.pid());
    EXPECT_EQ(reply->target(), transport->psn());
}

// The peer's 'back' handler sends 'pong' to this process while this process is still blocked in
// send. The wait must dispatch incoming events, or each process would wait on the other until the
// time-out.
TEST_F(TransportTest, EventsFlowBothWaysWhileASendWaits) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    // The peer's handler asks this process while this process waits for that handler's reply.
    ASSERT_TRUE(transport->handlers().install(
        kTestClass, fourcc("pong"), [](const AppleEvent& event, AppleEvent& reply) {
            return reply
                .put_param(kKeyDirectObject, Descriptor::text("pong from " + to_string(event.sender())))
                .code();
        }));
    auto reply = ask(peer, "back");
    ASSERT_TRUE(reply) << reply.error().context();
    EXPECT_EQ(reply->get_utf8(kKeyDirectObject).value(), "pong from " + to_string(peer.psn()));
}

// 'sndr' replies with the sender PSN the peer saw and the sender's pid under 'pid '.
TEST_F(TransportTest, TheReceiverSeesWhoSent) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    auto reply = ask(peer, "sndr");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_param(kKeyDirectObject).value().to_process().value(), transport->psn());
    EXPECT_EQ(reply->get_int32(fourcc("pid ")).value(), getpid());

    // A process that did not register is no process to the receiver.
    auto anonymous = Transport::create(loop, std::nullopt).value();
    EXPECT_EQ(anonymous->psn(), kNoProcess);
    auto from_anonymous = anonymous->send(event_to(peer, "sndr"), kWait);
    ASSERT_TRUE(from_anonymous);
    EXPECT_EQ(from_anonymous->get_param(kKeyDirectObject).value().to_process().value(), kNoProcess);
}

// A handler's failure does not fail send(): a reply still comes back, carrying the handler's
// result as its error number. 'need' reads 'data' as a number, so "abc" fails coercion, "12"
// passes, and a missing 'data' is not found.
TEST_F(TransportTest, HandlerErrorsComeBackInTheReply) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    const struct {
        const char* name;
        const char* event_id;
        std::optional<Descriptor> data;
        int32_t errn;
    } cases[] = {
        {"unknown event", "nope", std::nullopt, kErrAEEventNotHandled},
        {"missing parameter", "need", std::nullopt, kErrAEDescNotFound},
        {"wrong type", "need", Descriptor::text("abc"), kErrAECoercionFail},
        {"coerced", "need", Descriptor::text("12"), 0},
    };
    for (const auto& item : cases) {
        AppleEvent event = event_to(peer, item.event_id);
        if (item.data) {
            ASSERT_TRUE(event.put_param(fourcc("data"), *item.data));
        }
        auto reply = transport->send(event, kWait);
        ASSERT_TRUE(reply) << item.name;
        EXPECT_EQ(reply->error_number(), item.errn) << item.name;
    }
}

TEST_F(TransportTest, AWaitEndsAtOnceWhenThePeerDies) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    // No time-out: only the peer's death can end this wait.
    auto reply = ask(peer, "exit", {ReplyMode::WaitReply, Priority::Normal, Timeout::none()});
    // The peer exits with status 3 without replying, so the broken connection ends the wait with
    // kConnectionInvalid.
    EXPECT_EQ(reply.code(), kConnectionInvalid);
    EXPECT_EQ(peer.wait_exit(), 3);
    // With the peer gone, its record is found stale, so a new send reports kProcNotFound, not a
    // connection error.
    auto after = ask(peer, "echo");
    EXPECT_EQ(after.code(), kProcNotFound);
    EXPECT_EQ(after.error().context(), "no process " + to_string(peer.psn()));
}

// The 300 ms run out while 'hold' sits in the peer's handler, so the send fails with kErrAETimeout
// and a context giving the PSN and the limit.
TEST_F(TransportTest, APeerThatNeverAnswersTimesOut) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    auto reply = ask(peer, "hold", {ReplyMode::WaitReply, Priority::Normal, Timeout::after(300ms)});
    EXPECT_EQ(reply.code(), kErrAETimeout);
    EXPECT_EQ(reply.error().context(), "no reply from " + to_string(peer.psn()) + " within 300 ms");
    EXPECT_EQ(peer.read_line(), "holding");

    // The late reply to 'hold' is not taken for the reply to the next event.
    peer.open_gate();
    AppleEvent echo = event_to(peer, "echo");
    ASSERT_TRUE(echo.put_param(kKeyDirectObject, Descriptor::text("second")));
    // The peer answers 'hold' late, once its gate opens. This send must receive the reply to
    // 'echo', as its "second" parameter shows.
    auto second = transport->send(echo, kWait);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get_utf8(kKeyDirectObject).value(), "second");

    // set_default_timeout changes what Timeout::standard() means for later sends, so the kWait
    // used by ask() now gives up after 300 ms.
    transport->set_default_timeout(300ms);
    hold(peer);
    EXPECT_EQ(ask(peer, "echo").code(), kErrAETimeout) << "the default time-out is settable";
    peer.open_gate();
}

// 60 notes go out while the peer is held. Each NoReply send returns a null event at once instead
// of blocking. flush waits until the queue drains, and the peer logs the notes in send order.
TEST_F(TransportTest, NoReplySendsNeverBlockAndAllArriveInOrder) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    hold(peer);
    // Far more than the socket holds while the peer is busy: the rest waits in our queue.
    std::vector<std::string> expected;
    for (int index = 0; index < 60; ++index) {
        AppleEvent note = event_to(peer, "note");
        expected.push_back("note " + std::to_string(index));
        ASSERT_TRUE(note.put_param(kKeyDirectObject, Descriptor::text(expected.back())));
        auto sent = transport->send(note, kNoReply);
        ASSERT_TRUE(sent) << sent.error().context();
        EXPECT_TRUE(sent->is_null());
    }
    peer.open_gate();
    ASSERT_TRUE(transport->flush(Timeout::standard()));
    ASSERT_TRUE(ask(peer, "echo")) << "a wait-reply event after the notes is answered after them";
    EXPECT_EQ(peer.log_lines(), expected);
}

#ifndef __SANITIZE_ADDRESS__
// The peak resident size of a process, from /proc, in KiB.
long peak_rss_kib(pid_t pid) {
    // Reads the VmHWM line, the peak resident size, given in kB. substr(6) skips "VmHWM:", and
    // stol skips the leading spaces and stops at the unit. Returns -1 if the line is absent.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}
#endif

// Each event carries 60 KiB of text, so 1100 of them make about 64 MiB. 'zzzz' has no handler, so
// the peer only reads and drops them. While the peer is held, the sender's queue fills until send
// returns kMemFullErr.
TEST_F(TransportTest, AFloodOfLargeEventsIsHeldBackAtTheSenderNotKeptByTheReceiver) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    AppleEvent large = event_to(peer, "zzzz"); // no handler: each is read, queued and dropped
    ASSERT_TRUE(large.put_param(kKeyDirectObject, Descriptor::text(std::string(60 * 1024, 'x'))));
    // Held in a handler, the receiver reads nothing until the sender has been told it sent too much.
    hold(peer);
    bool held = true;
    int refused = 0;
    std::string refusal;
    // 64 MiB sent as fast as the sender's queue takes them.
    for (int sent = 0; sent < 1100;) {
        auto result = transport->send(large, kNoReply);
        if (result) {
            ++sent;
            continue;
        }
        ASSERT_EQ(result.code(), base::kMemFullErr) << result.error().context();
        refusal = result.error().context();
        ++refused;
        // std::exchange opens the gate only on the first refusal.
        if (std::exchange(held, false))
            peer.open_gate();
        loop.run_once(runloop::WaitMode::Wait);
    }
    // If no send was ever refused, the peer is still held. It is released here so that flush and
    // echo can finish while the refusal checks report the failure.
    if (held)
        peer.open_gate();
    EXPECT_GT(refused, 0) << "the sender hears that too much is queued";
    EXPECT_EQ(refusal, "too much is queued for pid " + std::to_string(peer.pid()));
    ASSERT_TRUE(transport->flush(Timeout::standard()));
    ASSERT_TRUE(ask(peer, "echo")) << "the peer serves on";
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's shadow memory is resident too
    // The limit is half of the 64 MiB sent, so this fails if the receiver buffered most of the
    // flood.
    EXPECT_LT(peak_rss_kib(peer.pid()), 32 * 1024) << "the receiver keeps at most a few MiB queued";
#endif
}

// Three runs of the peer program in 'send' mode each send four notes, mixing priorities, to the
// held receiver. After release the log must hold all six high notes before the six normal ones.
// Within each group the notes appear in sender order, and within a sender in send order.
TEST_F(TransportTest, EventsFromSeveralSendersAreAllDeliveredHighPriorityFirst) {
    Peer receiver("RECV");
    ASSERT_TRUE(receiver.ready());
    hold(receiver);
    const std::vector<std::vector<std::string>> senders = {
        {"normal a1", "high a2", "normal a3", "high a4"},
        {"high b1", "normal b2", "high b3", "normal b4"},
        {"normal c1", "normal c2", "high c3", "high c4"},
    };
    for (const auto& notes : senders) {
        std::vector<std::string> arguments = {"send", "RECV"};
        arguments.insert(arguments.end(), notes.begin(), notes.end());
        // run_program returns after the sender exits, so senders a, b and c queue their notes
        // strictly in that order.
        const auto result = test::run_program(test::peer_program(), arguments);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    receiver.open_gate();
    // The waited echo is answered after the notes, so once it returns the log is complete.
    ASSERT_TRUE(ask(receiver, "echo"));

    const auto lines = receiver.log_lines();
    ASSERT_EQ(lines.size(), 12u);
    const std::vector<std::string> high(lines.begin(), lines.begin() + 6);
    const std::vector<std::string> normal(lines.begin() + 6, lines.end());
    EXPECT_THAT(high, ElementsAre("high a2", "high a4", "high b1", "high b3", "high c3", "high c4"));
    EXPECT_THAT(normal,
                ElementsAre("normal a1", "normal a3", "normal b2", "normal b4", "normal c1", "normal c2"));
}

// Events to kCurrentProcess or to the transport's own PSN skip the socket, and the handler runs
// inside send. With NoReply the handler gets a null reply, so its put_param fails with
// kErrAENotAEDesc. With WaitReply it gets a real reply, which send returns.
TEST_F(TransportTest, EventsToTheOwnProcessAreDispatchedDirectly) {
    int calls = 0;
    int32_t put_into_null_reply = 0;
    ASSERT_TRUE(transport->handlers().install(
        kTestClass, fourcc("self"), [&](const AppleEvent& event, AppleEvent& reply) {
            ++calls;
            EXPECT_EQ(event.sender(), transport->psn());
            put_into_null_reply = reply.put_param(kKeyDirectObject, Descriptor::int16(1)).code();
            return 0;
        }));
    auto no_reply = transport->send(AppleEvent::make(kTestClass, fourcc("self"), kCurrentProcess), kNoReply);
    ASSERT_TRUE(no_reply);
    EXPECT_EQ(calls, 1) << "before the loop ran";
    EXPECT_EQ(put_into_null_reply, kErrAENotAEDesc);

    auto reply = transport->send(AppleEvent::make(kTestClass, fourcc("self"), transport->psn()), kWait);
    ASSERT_TRUE(reply);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(put_into_null_reply, 0);
    EXPECT_EQ(reply->get_int16(kKeyDirectObject).value(), 1);

    // An unknown ID sent to this process still yields a reply, with kErrAEEventNotHandled as its
    // error number.
    auto unknown = transport->send(AppleEvent::make(kTestClass, fourcc("none"), kCurrentProcess), kWait);
    EXPECT_EQ(unknown.value().error_number(), kErrAEEventNotHandled);
}

// A null event gives kErrAENotAEDesc. kNoProcess or PSN 7777, which has no record, as target gives
// kProcNotFound. A negative time-out gives kParamErr even for this process.
TEST_F(TransportTest, BadTargetsAndEvents) {
    EXPECT_EQ(transport->send(AppleEvent(), kNoReply).code(), kErrAENotAEDesc);
    EXPECT_EQ(transport->send(AppleEvent::make(kTestClass, fourcc("echo"), kNoProcess), kNoReply).code(),
              kProcNotFound);
    EXPECT_EQ(transport->send(AppleEvent::make(kTestClass, fourcc("echo"), {0, 7777}), kWait).code(),
              kProcNotFound);
    EXPECT_EQ(transport
                  ->send(AppleEvent::make(kTestClass, fourcc("echo"), kCurrentProcess),
                         {ReplyMode::WaitReply, Priority::Normal, Timeout::after(-1ms)})
                  .code(),
              base::kParamErr);
}

// kSystemProcess is handled inside the transport. A restart sent without a reply is recorded in
// the registry with the sender's pid. An open-documents event gets a refusing reply sent as the
// system process, and only the restart is among the recorded requests.
TEST_F(TransportTest, TheSystemProcessRecordsRequests) {
    ASSERT_TRUE(transport->send(AppleEvent::make(kCoreEventClass, kAERestart, kSystemProcess), kNoReply));
    auto refused =
        transport->send(AppleEvent::make(kCoreEventClass, kAEOpenDocuments, kSystemProcess), kWait);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_number(), kErrAEEventNotHandled);
    EXPECT_EQ(refused->sender(), kSystemProcess);
    auto requests = read_system_requests(transport->registry());
    ASSERT_TRUE(requests);
    EXPECT_EQ(*requests, (std::vector<SystemRequest>{{kAERestart, getpid()}}));
}

// A zero-delay one-shot fires during the send's nested wait and calls stop(). The wait ends with
// kErrAEWaitCanceled, and the stop is passed on, so the next run() returns Stopped.
TEST_F(TransportTest, StoppingTheLoopCancelsAWaitAndStopsTheEnclosingRun) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    auto stopper = loop.add_one_shot(0ms, [this] { loop.stop(); });
    ASSERT_TRUE(stopper);
    auto reply = ask(peer, "hold", {ReplyMode::WaitReply, Priority::Normal, Timeout::none()});
    EXPECT_EQ(reply.code(), kErrAEWaitCanceled);
    EXPECT_EQ(loop.run(), runloop::RunResult::Stopped) << "the stop was passed on";
    peer.open_gate();
}

// The hello is sent by hand claiming version 2. The peer must answer Refused with its own version
// 1 and a message naming both, close the connection, log the refusal with the connecting pid and
// go on serving the transport.
TEST_F(TransportTest, AVersionMismatchIsRefusedNamingBothVersions) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    auto fd = raw_connection(peer);
    ASSERT_EQ(internal::send_frame(fd.get(), internal::encode_hello({2, kNoProcess})),
              internal::IoResult::Done);
    auto answer_bytes = receive_blocking(fd.get());
    ASSERT_EQ(answer_bytes.result, internal::IoResult::Done);
    auto answer = internal::decode_hello_answer(answer_bytes.bytes);
    ASSERT_TRUE(answer);
    const std::string text = "Apple-event protocol version 2 is not supported; this process speaks version 1";
    EXPECT_EQ(answer->verdict, internal::Verdict::Refused);
    EXPECT_EQ(answer->version, 1);
    EXPECT_EQ(answer->message, text);
    EXPECT_EQ(receive_blocking(fd.get()).result, internal::IoResult::Closed);
    ASSERT_TRUE(ask(peer, "echo"));
    EXPECT_EQ(peer.error_output(), "ae: refused pid " + std::to_string(getpid()) + ": " + text + "\n");
}

TEST_F(TransportTest, ASenderIsToldWhenItsVersionIsRefused) {
    // A process of a newer version, played by a child that answers like one.
    auto registry = transport->registry();
    // The roles are reversed here: this test plays a newer process at a freshly allocated PSN. The
    // record carries this process's pid, so the registry takes it as live, while a forked child
    // does the listening.
    const ProcessSerialNumber psn = registry.allocate_psn().value();
    auto listener = internal::listen_at(registry.socket_path(psn));
    ASSERT_TRUE(listener);
    ProcessInfo newer;
    newer.psn = psn;
    newer.signature = fourcc("NEWR");
    newer.name = "Newer";
    newer.pid = getpid();
    ASSERT_TRUE(registry.publish(newer));
    const std::string text = "Apple-event protocol version 1 is not supported; this process speaks version 2";
    const pid_t child = fork();
    if (child == 0) {
        // The child accepts one connection, reads the hello without checking it, sends the
        // version-2 refusal and exits.
        pollfd entry{listener->get(), POLLIN, 0};
        (void)poll(&entry, 1, -1);
        int error = 0;
        internal::UniqueFd connection = internal::accept_from(listener->get(), error);
        (void)receive_blocking(connection.get());
        (void)internal::send_frame(connection.get(),
                                   internal::encode_hello_answer({2, internal::Verdict::Refused, text}));
        _exit(0);
    }
    // send must fail with kConnectionInvalid and pass on the refusal text, with the PSN and pid
    // from the record.
    auto reply = transport->send(AppleEvent::make(kTestClass, fourcc("echo"), psn), kWait);
    EXPECT_EQ(reply.code(), kConnectionInvalid);
    EXPECT_EQ(reply.error().context(), "process " + to_string(psn) + " (pid " + std::to_string(getpid()) +
                                           ") refused the connection: " + text);
    waitpid(child, nullptr, 0);
    // Removes the record published above, so later lookups do not find this PSN.
    registry.withdraw(psn);
}

// Each bad frame is sent on a fresh raw connection after a valid hello. The peer must close only
// that connection, log the reason with the sender's pid and keep answering the transport. A last
// connection skips the hello and sends bytes with the wrong magic.
TEST_F(TransportTest, AMalformedFrameDropsOnlyThatConnection) {
    Peer peer("PEER");
    ASSERT_TRUE(peer.ready());
    // Builds an event frame by hand: seven leading bytes, the 22-byte body, then a short wrapped
    // in lists until it is depth levels deep. The reversed four-character codes match host byte
    // order only on a little-endian machine.
    const auto event_bytes = [&](std::size_t depth) {
        Descriptor nested = Descriptor::int16(0);
        for (std::size_t level = 1; level < depth; ++level)
            nested = Descriptor::list({nested});
        std::vector<uint8_t> bytes = {1, 1, 0, 0, 0, 0, 0};
        // 'test'/'echo', return and transaction IDs 0, one parameter '----' (codes in host byte order).
        const std::vector<uint8_t> body = {'t', 's', 'e', 't', 'o', 'h', 'c', 'e', 0,   0,   0,
                                           0,   0,   0,   1,   0,   0,   0,   '-', '-', '-', '-'};
        bytes.insert(bytes.end(), body.begin(), body.end());
        auto encoded = internal::encode_descriptor(nested).value();
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        return bytes;
    };
    const auto too_deep = [&] {
        // Encoded by hand one level deeper than the encoder allows.
        std::vector<uint8_t> bytes = event_bytes(internal::kMaxDepth);
        // Inserted at offset 29, where the descriptor starts (7 leading bytes plus 22 body bytes),
        // this one-item list header wraps the tree in one more list, making it kMaxDepth + 1
        // levels deep.
        std::vector<uint8_t> list = {'t', 's', 'i', 'l', 1, 1, 0, 0, 0};
        bytes.insert(bytes.begin() + 29, list.begin(), list.end());
        return bytes;
    }();
    // The size case sends 70000 bytes against a 65536-byte limit. The reply case is a well-formed
    // ReplyFrame sent where only events are allowed.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        std::string reason;
    } cases[] = {
        {"unknown kind", {9, 0, 0, 0, 0}, "unknown frame kind 9"},
        {"too large", std::vector<uint8_t>(70000, 1), "frame of 70000 bytes exceeds the limit of 65536"},
        {"too deep", too_deep, "descriptors nest deeper than 32 levels"},
        {"a reply",
         internal::encode_frame(
             internal::ReplyFrame{1, AppleEvent::make(kTestClass, fourcc("echo"), kNoProcess)})
             .value(),
         "a reply on an event connection"},
    };
    // The same bytes at exactly kMaxDepth decode, so the too-deep case fails only because of its
    // extra level.
    ASSERT_TRUE(internal::decode_frame(event_bytes(internal::kMaxDepth))) << "the depth case is built right";
    std::string expected_log;
    for (const auto& item : cases) {
        auto fd = raw_connection(peer);
        ASSERT_EQ(internal::send_frame(fd.get(), internal::encode_hello({})), internal::IoResult::Done);
        ASSERT_EQ(internal::decode_hello_answer(receive_blocking(fd.get()).bytes).value().verdict,
                  internal::Verdict::Accepted);
        ASSERT_EQ(internal::send_frame(fd.get(), item.frame), internal::IoResult::Done) << item.name;
        EXPECT_EQ(receive_blocking(fd.get()).result, internal::IoResult::Closed) << item.name;
        // The expected peer log grows with each dropped connection, so the final check also covers
        // the order of the messages.
        expected_log +=
            "ae: dropped the connection of pid " + std::to_string(getpid()) + ": " + item.reason + "\n";
        ASSERT_TRUE(ask(peer, "echo")) << "the peer keeps serving after: " << item.name;
    }
    auto garbage = raw_connection(peer);
    ASSERT_EQ(internal::send_frame(garbage.get(), std::vector<uint8_t>{'n', 'o', 'p', 'e', 0, 0}),
              internal::IoResult::Done);
    EXPECT_EQ(receive_blocking(garbage.get()).result, internal::IoResult::Closed);
    expected_log += "ae: dropped the connection of pid " + std::to_string(getpid()) +
                    ": not an Apple-event connection (bad magic)\n";
    ASSERT_TRUE(ask(peer, "echo"));
    EXPECT_EQ(peer.error_output(), expected_log);
}

// Runs as root. Folders up to and including the private root get execute for others, and the
// socket gets mode 0666, so file permissions would let uid 65534 connect. The refusal must
// therefore come from the peer's check of the connecting uid.
TEST_F(TransportTest, AProcessOfAnotherUserCannotReachAnAgent) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Peer peer("CTKX");
    ASSERT_TRUE(peer.ready());
    // Open every folder on the way and the socket itself, so only the peer's own check stands.
    const fs::path socket = transport->registry().socket_path(peer.psn());
    std::vector<fs::path> opened;
    for (fs::path folder = socket.parent_path(); folder != root.path().parent_path();
         folder = folder.parent_path()) {
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // Only folders lacking execute for others are changed, and only those are reset
        // afterwards.
        if ((info.st_mode & 0001) == 0) {
            chmod(folder.c_str(), (info.st_mode & 07777) | 0011);
            opened.push_back(folder);
        }
    }
    chmod(socket.c_str(), 0666);

    const pid_t child = fork();
    if (child == 0) {
        // The exit code tells the parent which step failed: 10 for switching user, 11 for
        // connecting, 13 for getting anything but a close.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        auto fd = internal::connect_to(socket);
        if (!fd)
            _exit(11);
        // Refused: the connection closes without an answer, before or after the hello.
        (void)internal::send_frame(fd->get(), internal::encode_hello({}));
        _exit(receive_blocking(fd->get()).result == internal::IoResult::Closed ? 0 : 13);
    }
    int status = 0;
    // The folders are reset only after the child has finished with the socket.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const auto& folder : opened)
        chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_TRUE(ask(peer, "echo"));
    EXPECT_EQ(peer.error_output(),
              "ae: refused a connection from uid 65534 (pid " + std::to_string(child) + "): another user\n");
}

// peer_allowed takes the connecting uid first and the own uid second. Equal uids and a connecting
// root pass, while a process running as root refuses another user.
TEST(PeerCheck, OnlyTheSameUserOrRootMayConnect) {
    EXPECT_TRUE(internal::peer_allowed(1000, 1000));
    EXPECT_TRUE(internal::peer_allowed(0, 1000));
    EXPECT_TRUE(internal::peer_allowed(0, 0));
    EXPECT_FALSE(internal::peer_allowed(1001, 1000));
    EXPECT_FALSE(internal::peer_allowed(1000, 0));
}

} // namespace
} // namespace corvane::ae

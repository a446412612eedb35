// Finding the Finder, and corvane-finder opening what an open-documents event gives it.
#include "loop_fixture.h"
#include "platform/ae/fake_process_source.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "platform/workspace/alias.h"
#include "platform/workspace/finder.h"
#include "program_runner.h"
#include "recording_opener.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::workspace {
namespace {

using ae::ProcessInfo;

// Builds a process entry from four-character strings. The result of fourcc_from_string is
// dereferenced without a check, so each string must parse.
ProcessInfo process(std::string_view type, std::string_view signature, const std::string& name) {
    ProcessInfo info;
    info.type = *base::fourcc_from_string(type);
    info.signature = *base::fourcc_from_string(signature);
    info.name = name;
    return info;
}

// Only an exact type "MACS" with signature "FNDR" counts: "APPL"/"FNDR" and the lowercase "fndr"
// are skipped. When two processes match, the one added first wins.
TEST(FindFinderTest, TheFirstProcessOfTypeMacsAndSignatureFndr) {
    const struct {
        std::string name;
        std::vector<ProcessInfo> processes;
        int32_t code;
        std::string found; // the name of the process found
    } cases[] = {
        {"nothing runs", {}, ae::kProcNotFound, ""},
        {"look-alikes only",
         {process("APPL", "FNDR", "Finder?"), process("MACS", "fndr", "finder"),
          process("MACS", "CTKX", "agent")},
         ae::kProcNotFound,
         ""},
        {"two Finders",
         {process("APPL", "CTKX", "agent"), process("MACS", "FNDR", "first"),
          process("MACS", "FNDR", "second")},
         0,
         "first"},
    };
    // A fresh fake source is used for each case. names maps the low part of each added process's
    // serial number to its name, so the serial number find_finder returns can be checked by name.
    for (const auto& item : cases) {
        ae::FakeProcessSource source;
        std::map<uint32_t, std::string> names;
        for (const auto& info : item.processes)
            names[source.add(info).low] = info.name;
        const auto finder = find_finder(source);
        EXPECT_EQ(finder.code(), item.code) << item.name;
        if (finder.ok()) {
            EXPECT_EQ(names[finder->low], item.found) << item.name;
        } else
            EXPECT_EQ(finder.error().context(), "the Finder is not running") << item.name;
    }
    // Even with a Finder present, a source that fails to list its processes makes find_finder
    // return that source's error.
    ae::FakeProcessSource failing;
    failing.add(process("MACS", "FNDR", "Finder"));
    failing.fail_with(base::kIoErr);
    EXPECT_EQ(find_finder(failing).code(), base::kIoErr);
}

class FinderProgramTest : public ::testing::Test {
protected:
    // Registration takes a moment after the start: a bounded number of looks with a short pause between.
    base::Result<ae::ProcessSerialNumber> wait_for_finder() {
        // A failure to open the registry is returned as is. After that, up to 500 looks 10 ms
        // apart allow about five seconds of waiting.
        auto registry = ae::Registry::open();
        if (!registry)
            return registry.error();
        ae::RegistryProcessSource source(*registry);
        // The search starts as kProcNotFound so the loop runs at least once. If every look fails,
        // the error from the last find_finder call is returned.
        base::Result<ae::ProcessSerialNumber> finder = base::Error(ae::kProcNotFound);
        for (int attempt = 0; attempt < 500 && !finder.ok(); ++attempt) {
            finder = find_finder(source);
            if (!finder.ok())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return finder;
    }

    // Sends odoc with these alias records and waits for the reply's error number.
    int32_t open_documents(ae::Transport& transport, const ae::ProcessSerialNumber& finder,
                           const std::vector<std::vector<uint8_t>>& aliases) {
        // The event carries a list with one alias descriptor per record as its direct object and
        // waits for a reply. It returns the reply's error number, or the transport's code if the
        // send itself failed.
        auto event = ae::AppleEvent::make(ae::kCoreEventClass, ae::kAEOpenDocuments, finder);
        auto list = ae::Descriptor::list();
        for (const auto& alias : aliases)
            EXPECT_TRUE(list.append(ae::Descriptor::alias(alias)).ok());
        EXPECT_TRUE(event.put_param(ae::kKeyDirectObject, list).ok());
        auto reply =
            transport.send(event, {ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()});
        EXPECT_TRUE(reply.ok()) << reply.code();
        return reply.ok() ? reply->error_number() : reply.code();
    }

    // The 60-second watchdog also bounds opener.next_call, which blocks until the opener script
    // runs.
    runloop::test::Watchdog watchdog{std::chrono::seconds(60)};
    corvane::test::PrivateRoot root;
};

TEST_F(FinderProgramTest, OpensTheFilesItsAliasesName) {
    test::RecordingOpener opener;
    const auto documents = root.home() / "Documents";
    std::filesystem::create_directories(documents);
    const auto letter = documents / "letter to you.txt";
    const auto gone = documents / "gone.txt";
    corvane::test::write_text_file(letter, "hello");
    // The gone file exists only long enough for its alias to be made, since make_alias refuses a
    // missing path with kFnfErr.
    corvane::test::write_text_file(gone, "");
    const auto letter_alias = make_alias(letter);
    const auto gone_alias = make_alias(gone);
    ASSERT_TRUE(letter_alias.ok() && gone_alias.ok());
    std::filesystem::remove(gone);

    // corvane-finder in the test's private root; its standard error goes to a file.
    const auto log = root.path() / "finder.log";
    // This runs the built corvane-finder with its standard error written to the log, which is
    // checked line by line at the end.
    corvane::test::Child program(corvane::test::built_program("corvane-finder"), {}, {.error_file = log});
    ASSERT_TRUE(program.started()) << program.failure();
    const auto finder = wait_for_finder();
    ASSERT_TRUE(finder.ok()) << corvane::test::read_text_file(log);
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto transport = ae::Transport::create(loop, std::nullopt);
    ASSERT_TRUE(transport.ok());

    // The letter was renamed since its alias was made: it is still found.
    const auto renamed = documents / "letter.txt";
    std::filesystem::rename(letter, renamed);
    // next_call blocks until corvane-finder has started the recording opener. The opener must
    // receive the new name.
    EXPECT_EQ(open_documents(**transport, *finder, {*letter_alias}), 0);
    EXPECT_EQ(opener.next_call(), std::vector<std::string>{renamed.string()});

    // A gone file and bytes that are no alias are refused; the good one between them still opens.
    EXPECT_EQ(open_documents(**transport, *finder, {*gone_alias, *letter_alias, {1, 2, 3}}), base::kFnfErr);
    EXPECT_EQ(opener.next_call(), std::vector<std::string>{renamed.string()});
    // The count file gets one line per run of the opener, one for each successful open.
    EXPECT_EQ(opener.calls(), 2);

    // No list at all.
    auto bare = ae::AppleEvent::make(ae::kCoreEventClass, ae::kAEOpenDocuments, *finder);
    auto reply =
        (*transport)->send(bare, {ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->error_number(), ae::kErrAEDescNotFound);

    // The quit is sent with default options and then flushed before the test waits for the program
    // to exit with status 0.
    auto quit = ae::AppleEvent::make(ae::kCoreEventClass, ae::kAEQuitApplication, *finder);
    ASSERT_TRUE((*transport)->send(quit, {}).ok());
    ASSERT_TRUE((*transport)->flush(ae::Timeout::standard()).ok());
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(corvane::test::read_text_file(log),
              "corvane-finder: running as " + ae::to_string(*finder) +
                  "\n"
                  "corvane-finder: opened " +
                  renamed.string() +
                  "\n"
                  "corvane-finder: cannot open document 1: the file the alias names is gone: " +
                  gone.string() +
                  " (-43)\n"
                  "corvane-finder: opened " +
                  renamed.string() +
                  "\n"
                  "corvane-finder: cannot open document 3: not an alias record: 3 bytes (-50)\n"
                  "corvane-finder: an open-documents event without a list of documents (-1701)\n");
}

} // namespace
} // namespace corvane::workspace

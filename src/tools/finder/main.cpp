// corvane-finder: the Finder of a Linux session. It registers for Apple events as the process of type
// 'MACS' and signature 'FNDR' named "Finder", and opens what open-documents events ('aevt'/'odoc') give it:
// a list of alias records, each resolved and opened with xdg-open. It quits on 'aevt'/'quit', SIGTERM and
// SIGINT.
//
// A reply carries 0 when every item was opened, else the code of the first that was not; every failure is
// also written on standard error. Exit status: 0 after a quit, 1 when it cannot register, 2 for a bad
// command line.
#include "platform/ae/transport.h"
#include "platform/base/command_line.h"
#include "platform/runloop/run_loop.h"
#include "platform/workspace/alias.h"
#include "platform/workspace/finder.h"
#include "platform/workspace/xdg_open_launcher.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

using namespace corvane;

void complain(const std::string& text) {
    std::fprintf(stderr, "corvane-finder: %s\n", text.c_str());
}

int32_t open_documents(const ae::AppleEvent& event, workspace::Launcher& launcher) {
    auto items = event.get_param(ae::kKeyDirectObject, ae::kTypeAEList);
    if (!items) {
        complain("an open-documents event without a list of documents (" + std::to_string(items.code()) +
                 ")");
        return items.code();
    }
    int32_t result = 0;
    for (std::size_t index = 1; index <= items->count(); ++index) {
        auto opened = [&]() -> base::Result<std::filesystem::path> {
            auto item = items->item(index, ae::kTypeAlias);
            if (!item)
                return item.error();
            auto path = workspace::resolve_alias(item->bytes());
            if (!path)
                return path.error();
            CORVANE_TRY(launcher.open_file(*path));
            return *path;
        }();
        if (opened) {
            complain("opened " + opened->string());
        } else {
            complain("cannot open document " + std::to_string(index) + ": " + opened.error().context() +
                     " (" + std::to_string(opened.code()) + ")");
            if (result == 0)
                result = opened.code();
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    base::OptionParser parser("corvane-finder", "");
    parser.describe("The Finder of a Linux session: registers as the process 'FNDR' named \"Finder\" and\n"
                    "opens, with xdg-open, the documents that open-documents Apple events give it.\n"
                    "Runs until a quit Apple event, SIGTERM or SIGINT.");
    if (const auto status = parser.parse(argc, argv))
        return *status;

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ae::ProcessIdentity identity;
    identity.signature = workspace::kFinderSignature;
    identity.type = workspace::kFinderType;
    identity.name = std::string(workspace::kFinderName);
    auto transport = ae::Transport::create(loop, identity);
    if (!transport) {
        complain("cannot register: " + transport.error().context() + " (" + std::to_string(transport.code()) +
                 ")");
        return 1;
    }
    workspace::XdgOpenLauncher launcher;
    auto& handlers = (*transport)->handlers();
    (void)handlers.install(ae::kCoreEventClass, ae::kAEOpenDocuments,
                           [&launcher](const ae::AppleEvent& event, ae::AppleEvent&) {
                               return open_documents(event, launcher);
                           });
    (void)handlers.install(ae::kCoreEventClass, ae::kAEQuitApplication,
                           [&loop](const ae::AppleEvent&, ae::AppleEvent&) {
                               loop.stop();
                               return 0;
                           });
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&loop](int) { loop.stop(); });
    if (!signals) {
        complain("cannot watch signals: " + signals.error().context());
        return 1;
    }
    complain("running as " + ae::to_string((*transport)->psn()));
    loop.run();
    return 0;
}

// The pop-up and application menus against the simulated driver in this process: what each menu shows,
// what a choice does, and the driver items on every path. The menus are answered by a stand-in for the
// user at the screen, which also notes the driver's item 37 while the menu is up.
#include "button_responses.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_agent/menus/agent_menus.h"
#include "mouse_agent/menus/scripted_menu_presenter.h"
#include "platform/ae/fake_process_source.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/workspace/recording_backends.h"
#include "sim_driver.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>

namespace corvane::mouse_agent {
namespace {

namespace fs = std::filesystem;
using driverapi::ItemDirection;
using test::Bytes;

// The button whose responses are programmed and pressed to raise the pop-up menu.
constexpr uint8_t kMenuButton = 6;
// The pointer position the user reports. Both menus must open here, and a performed item moves the
// pointer back here.
constexpr ScreenPoint kPointer{40, 70};

// The user at the screen: answers each menu from a list and notes what was shown.
class AnsweringUser final : public MenuPresenter {
public:
    explicit AnsweringUser(simdrivers::Simulation& simulation) : simulation_(simulation) {}

    // One menu as the user saw it: title, menu id, position, marked item, item descriptions, and
    // item 37's tracking flags at that moment.
    struct Shown {
        std::string title;
        int16_t menu_id = 0;
        ScreenPoint where;
        int16_t marked = 0;
        std::vector<std::string> items;
        uint16_t tracking_flags = 0; // item 37's u16 at offset 4 while the menu was up
    };

    // A fixed position, so where the menu opens is predictable.
    ScreenPoint pointer_position() override { return kPointer; }
    void move_pointer(ScreenPoint where) override { moves.push_back(where); }
    // Records the menu, then answers from the front of the queue. With no answers left it
    // dismisses by returning 0.
    int16_t pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where, int16_t marked_item) override {
        Shown shown{menu.title(), menu_id, where, marked_item, {}, tracking_flags()};
        for (std::size_t index = 0; index < menu.size(); ++index)
            shown.items.push_back(describe_menu_item(menu, index));
        this->shown.push_back(std::move(shown));
        const int16_t answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }

    // Reads item 37 straight from the simulated driver, bypassing the channels, so reading it
    // never counts as a driver call.
    uint16_t tracking_flags() const {
        const auto item = simulation_.mouse()->state().global_item(driverapi::kGlobalMenuTracking);
        uint16_t flags = 0;
        std::memcpy(&flags, item->data() + kMenuTrackingFlagsOffset, sizeof flags);
        return flags;
    }

    std::deque<int16_t> answers;
    std::vector<Shown> shown;
    std::vector<ScreenPoint> moves;

private:
    simdrivers::Simulation& simulation_;
};

class MenusTest : public ::testing::Test {
protected:
    // Constructed through the setup channel, not the agent's. TDAccessGlobalData returns 1 on
    // success.
    MenusTest() {
        // Item 37 and 73 hold other bits of the driver's that the menus must leave alone.
        std::array<uint8_t, kMenuTrackingBytes> tracking = {0x11, 0, 0, 0, 0x00, 0x01};
        EXPECT_EQ(driverapi::TDAccessGlobalData(setup, driverapi::kGlobalMenuTracking, ItemDirection::Write,
                                                tracking),
                  1);
        // Bit 0x0002 is a bit that must survive every path; a press adds 0x0001, giving 0x0003.
        write_request_flags(0x0002);
    }

    void write_request_flags(uint16_t flags) {
        std::array<uint8_t, 2> bytes;
        std::memcpy(bytes.data(), &flags, 2);
        EXPECT_EQ(driverapi::TDAccessGlobalData(setup, driverapi::kGlobalMenuRequestFlags,
                                                ItemDirection::Write, bytes),
                  1);
    }
    // A copy of global item index as the simulated driver holds it.
    Bytes item(uint8_t index) { return *simulation.mouse()->state().global_item(index); }
    uint16_t request_flags() {
        const Bytes bytes = item(driverapi::kGlobalMenuRequestFlags);
        uint16_t flags = 0;
        std::memcpy(&flags, bytes.data(), 2);
        return flags;
    }
    std::vector<std::string> dump() {
        std::vector<std::string> lines;
        simulation.mouse()->state().describe(lines);
        return lines;
    }
    // The first "pop-up menu: " line in the dump decides; no such line counts as nothing pending.
    bool menu_pending() {
        for (const std::string& line : dump())
            if (line.starts_with("pop-up menu: "))
                return line != "pop-up menu: none";
        return false;
    }

    // Members are built in declaration order. The simulation comes before the services and
    // channels built on it, and the user and menus come last because they refer to earlier
    // members.
    corvane::test::PrivateRoot root;
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    driverapi::DriverChannel agent{services};
    driverapi::DriverChannel setup{services};
    ae::FakeProcessSource processes;
    AnsweringUser user{simulation};
    const fs::path record = root.path() / "workspace-record.log";
    // The beeper writes to record; an absent file means no beep.
    workspace::RecordingBeeper beeper{workspace::WorkspaceRecord(record)};
    AgentMenus menus{agent, processes, user, beeper};
};

TEST_F(MenusTest, APopupMenuShowsItsItemsAndTheDriverPerformsTheChosenOne) {
    // One menu response labelled Favourites with three items below it. The paste item's title uses
    // a different encoding from the UTF-8 the menu shows.
    ASSERT_EQ(test::program_responses(
                  setup, {test::menu_response(kMenuButton, 3, "Favourites"),
                          test::url_response(kMenuButton, 1, "Open Page", "http://example.test/a"),
                          test::simple_response(kMenuButton, 2, "-----", 0),
                          test::paste_response(kMenuButton, 3, "Paste Caf\x8e", "caf\xc3\xa9")}),
              4);
    struct Case {
        const char* name;
        int16_t answer;
        int16_t queued_type; // the event the performed item queued; 0 for none
    };
    // Only items 1 and 3 perform something; the separator, dismissal and an out-of-range answer
    // each queue nothing.
    const Case cases[] = {
        {"the first item", 1, 2}, {"the last item", 3, 9}, {"dismissed", 0, 0},
        {"the separator", 2, 0},  {"past the end", 4, 0},
    };
    uint64_t clearings = 0;
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        user.shown.clear();
        user.moves.clear();
        user.answers = {test_case.answer};
        ASSERT_TRUE(simulation.mouse()->state().press(kMenuButton, 0).ok());
        // The press adds bit 0x0001 to the 0x0002 the constructor wrote.
        ASSERT_EQ(request_flags(), 0x0003);
        const std::size_t pressed_events = simulation.mouse()->state().events().size();

        menus.show_popup_menu();

        ASSERT_EQ(user.shown.size(), 1u);
        const AnsweringUser::Shown& shown = user.shown[0];
        EXPECT_EQ(shown.title, "Popup Menu");
        EXPECT_EQ(shown.menu_id, 206);
        EXPECT_EQ(shown.where, kPointer);
        EXPECT_EQ(shown.marked, 1);
        // Three items and the menu's own label: the label is not shown.
        EXPECT_EQ(shown.items,
                  (std::vector<std::string>{"1 \"Open Page\"", "2 ---", "3 \"Paste Caf\xc3\xa9\""}));
        // Bit 0x0080 is set while the menu is up and cleared after; the other bits and the rest of
        // item 37 are left as written.
        EXPECT_EQ(shown.tracking_flags, 0x0180);
        EXPECT_EQ(user.tracking_flags(), 0x0100);
        EXPECT_EQ(item(driverapi::kGlobalMenuTracking), (Bytes{0x11, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
        // The request bit is cleared on every path, even when nothing was chosen.
        EXPECT_EQ(request_flags(), 0x0002);
        EXPECT_FALSE(menu_pending());

        const auto& events = simulation.mouse()->state().events();
        if (test_case.queued_type == 0) {
            EXPECT_EQ(events.size(), pressed_events);
            EXPECT_TRUE(user.moves.empty()) << "the pointer stays where it is";
        } else {
            ASSERT_EQ(events.size(), pressed_events + 1);
            EXPECT_EQ(events.back().type, test_case.queued_type);
            // Performing an item moves the pointer back to where the menu opened; nothing
            // performed means no move.
            EXPECT_EQ(user.moves, std::vector<ScreenPoint>{kPointer});
        }
        // The driver's menu lists are cleared once per show, whatever the outcome.
        EXPECT_EQ(corvane::test::dump_counter(dump(), "ClearAllMenuLists"), ++clearings);
        // Drains the queue so the next case starts empty.
        while (simulation.mouse()->state().events().size() > 0)
            (void)driverapi::GetNextBackgroundEvent(setup);
    }
}

TEST_F(MenusTest, WithoutItsNamesNoPopupMenuShowsAndTheDriverIsStillReleased) {
    ASSERT_EQ(test::program_responses(setup, {test::menu_response(kMenuButton, 1, "Favourites"),
                                              test::url_response(kMenuButton, 1, "Page", "http://a.test/")}),
              2);
    // The agent channel connects here, so the injected failures below hit its transfer calls.
    ASSERT_EQ(agent.ConnectToDriver(), 1);
    struct Case {
        const char* name;
        bool press;            // a menu is pending
        uint32_t failing_call; // the agent's transfer call that fails, 0 for none
    };
    const Case cases[] = {
        {"no menu pending", false, 0},
        {"the size request fails", true, 1},
        {"the names request fails", true, 2},
    };
    uint64_t clearings = 0;
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        if (test_case.press)
            ASSERT_TRUE(simulation.mouse()->state().press(kMenuButton, 0).ok());
        else
            write_request_flags(0x0003);
        if (test_case.failing_call != 0)
            simulation.faults().fail_call(simdrivers::FaultPoint::Selector, simdrivers::kSelectorTransferCall,
                                          test_case.failing_call, iokit::kIOReturnError, 0);
        // Holds the agent's error messages away from the test output.
        corvane::test::CapturedStderr errors;
        menus.show_popup_menu();
        errors.finish();
        EXPECT_TRUE(user.shown.empty());
        EXPECT_FALSE(menu_pending());
        // The driver is released on every path: request bit cleared and lists cleared.
        EXPECT_EQ(request_flags(), 0x0002);
        EXPECT_EQ(corvane::test::dump_counter(dump(), "ClearAllMenuLists"), ++clearings);
        // Only the events the presses queued are left.
        for (const auto& event : simulation.mouse()->state().events())
            EXPECT_EQ(event.type, 13) << "nothing was performed";
    }
}

class ApplicationMenuTest : public MenusTest {
protected:
    // Adds a foreground application unless mode says otherwise. location is the executable the
    // process runs, used to find its bundle's icon.
    ae::ProcessSerialNumber add(std::string name, uint32_t mode = 0, fs::path location = {}) {
        ae::ProcessInfo info;
        info.signature = base::fourcc("????");
        info.type = base::fourcc("APPL");
        info.name = std::move(name);
        info.mode = mode;
        info.location = std::move(location);
        return processes.add(info);
    }
    // A bundle whose Info.plist names an icon; the process runs its executable.
    fs::path viewer_bundle() {
        const fs::path bundle = root.path() / "Viewer.app";
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/Resources");
        corvane::test::write_text_file(bundle / "Contents/Info.plist",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                       "<dict><key>CFBundleIconFile</key><string>Viewer</string></dict>\n"
                                       "</plist>\n");
        corvane::test::write_text_file(bundle / "Contents/Resources/Viewer.icns", "icon");
        corvane::test::write_text_file(bundle / "Contents/MacOS/viewer", "");
        return bundle;
    }
};

TEST_F(ApplicationMenuTest, ListsTheFirstTwentyApplicationsByNameAndBringsTheChosenOneToTheFront) {
    const fs::path viewer = viewer_bundle();
    std::vector<ae::ProcessSerialNumber> listed;
    // In process-list order; background-only processes and anything past the twentieth application
    // are left out.
    for (const char* name : {"Zebra", "mail", "Terminal", "Mail", "Éclair", "Editor", "beta", "Alpha"})
        listed.push_back(add(name));
    add("Agent", ae::kModeOnlyBackground);
    // Ten bytes, starting with a NUL. The expected list shows it as "Zero Lead" and sorts it after
    // "Zebra".
    listed.push_back(add(std::string("\0Zero Lead", 10)));
    listed.push_back(add("A name that is longer than thirty-two characters"));
    listed.push_back(add("Viewer", 0, viewer / "Contents/MacOS/viewer"));
    for (int number = 10; number < 19; ++number)
        listed.push_back(add("App " + std::to_string(number)));
    add("Daemon", ae::kModeOnlyBackground);
    // 8 named + 1 zero-lead + 1 long + Viewer + 9 numbered = 20. The background-only processes do
    // not count.
    ASSERT_EQ(listed.size(), 20u);
    for (const char* name : {"Aardvark", "Late 2", "Late 3", "Late 4", "Late 5"})
        add(name);
    // listed[3] is "Mail", item 16 in the sorted menu.
    processes.set_front(listed[3]);

    // Sorted without regard to case or accent. "mail" stays before "Mail", the order they were
    // added. The long name is cut to 32 characters.
    const std::vector<std::string> expected = {
        "1 \"A name that is longer than thirt\"",
        "2 \"Alpha\"",
        "3 \"App 10\"",
        "4 \"App 11\"",
        "5 \"App 12\"",
        "6 \"App 13\"",
        "7 \"App 14\"",
        "8 \"App 15\"",
        "9 \"App 16\"",
        "10 \"App 17\"",
        "11 \"App 18\"",
        "12 \"beta\"",
        "13 \"Éclair\"",
        "14 \"Editor\"",
        "15 \"mail\"",
        "16 \"Mail\"",
        "17 \"Terminal\"",
        "18 \"Viewer\", icon " + (viewer / "Contents/Resources/Viewer.icns").string(),
        "19 \"Zebra\"",
        "20 \"Zero Lead\"",
    };
    // Dismissed, then "Terminal" chosen (it is in front from then on), then an item past the end.
    user.answers = {0, 17, 21};
    // Zero-based indexes into expected: 15 is "Mail". After "Terminal" (item 17) is chosen it is
    // in front, so index 16 is checked; answer 21 is past the end and changes nothing.
    const std::size_t checked[] = {15, 15, 16};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> items = expected;
        items[checked[round]] += " checked";
        write_request_flags(0x0003);
        menus.show_application_menu();
        ASSERT_EQ(user.shown.size(), static_cast<std::size_t>(round + 1));
        const AnsweringUser::Shown& shown = user.shown.back();
        EXPECT_EQ(shown.title, "Application Menu");
        EXPECT_EQ(shown.menu_id, 205);
        EXPECT_EQ(shown.where, kPointer);
        EXPECT_EQ(shown.marked, 1);
        EXPECT_EQ(shown.items, items);
        EXPECT_EQ(shown.tracking_flags, 0x0180);
        EXPECT_EQ(user.tracking_flags(), 0x0100);
        EXPECT_EQ(request_flags(), 0x0002);
    }
    // Only the valid choice asks for a process to come forward; listed[2] is "Terminal".
    EXPECT_EQ(processes.front_requests(), std::vector<ae::ProcessSerialNumber>{listed[2]});
    // Choosing an application does not move the pointer.
    EXPECT_TRUE(user.moves.empty());
    EXPECT_FALSE(fs::exists(record)) << "no beep";
}

TEST_F(ApplicationMenuTest, WithNothingToListItBeepsAndShowsNothing) {
    struct Case {
        const char* name;
        bool background_process;
        int32_t source_failure;
    };
    const Case cases[] = {
        {"only background-only processes", true, 0},
        {"the process list cannot be read", false, base::kIoErr},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case expects exactly one beep line, so the previous case's record is removed.
        fs::remove(record);
        // Background-only processes are not listed, so the list is empty.
        if (item.background_process)
            add("Agent", ae::kModeOnlyBackground);
        processes.fail_with(item.source_failure);
        write_request_flags(0x0003);
        menus.show_application_menu();
        EXPECT_TRUE(user.shown.empty());
        EXPECT_EQ(corvane::test::read_text_file(record), "beep 30\n");
        EXPECT_EQ(request_flags(), 0x0002);
        // 0x0100 is what the constructor wrote: with nothing to show, the tracking bit is never
        // set.
        EXPECT_EQ(user.tracking_flags(), 0x0100) << "item 37 is not touched";
    }
}

// The presenter a test or a demo answers through files.
class ScriptedPresenterTest : public ::testing::Test {
protected:
    // Items 1 and 3 around a separator at 2. The presenter reads answers from the folder's
    // "answers" file and writes to "shown".
    ScriptedPresenterTest() {
        menu.add_item_with_title("Open Page", 1);
        menu.add_separator();
        menu.add_item_with_title("Paste", 3);
        auto created = ScriptedMenuPresenter::create(loop, folder.path());
        EXPECT_TRUE(created) << created.error().context();
        if (created)
            presenter = std::move(*created);
    }
    void append_answer(const std::string& text) { std::ofstream(folder / "answers", std::ios::app) << text; }
    std::string shown() { return corvane::test::read_text_file(folder / "shown"); }

    corvane::test::TempDir folder;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    ui::Menu menu{"Popup Menu"};
    std::unique_ptr<ScriptedMenuPresenter> presenter;
    // What the presenter writes before each answer: id, title, position, marked item, item count,
    // then one line per item.
    const std::string heading = "menu 206 \"Popup Menu\" at 5,6, item 1 marked, 3 items\n"
                                "  1 \"Open Page\"\n  2 ---\n  3 \"Paste\"\n";
};

TEST_F(ScriptedPresenterTest, AnswersInOrderAndRefusesWhatTheMenuCannotTake) {
    ASSERT_TRUE(presenter);
    // The blank line is skipped, so seven lines give six answers. Each refused answer dismisses
    // the menu with 0.
    append_answer("pick 3\n\ndismiss\npick 2\npick 4\nchoose 1\npick 1\n");
    struct Case {
        int16_t chosen;
        std::string answer_line;
    };
    const Case cases[] = {
        {3, "answer: pick 3\n"},
        {0, "answer: dismiss\n"},
        {0, "answer: pick 2 (refused: item 2 cannot be chosen); dismissed\n"},
        {0, "answer: pick 4 (refused: the menu has items 1 to 3); dismissed\n"},
        {0, "answer: choose 1 (refused: not \"pick N\" or \"dismiss\"); dismissed\n"},
        {1, "answer: pick 1\n"},
    };
    std::string expected;
    for (const Case& item : cases) {
        EXPECT_EQ(presenter->pop_up(menu, kPopupMenuId, {5, 6}, 1), item.chosen) << item.answer_line;
        expected += heading + item.answer_line;
    }
    presenter->move_pointer({5, 6});
    // The pointer position is the one last moved to, and the move is noted in "shown".
    EXPECT_EQ(presenter->pointer_position(), (ScreenPoint{5, 6}));
    EXPECT_EQ(shown(), expected + "pointer moved to 5,6\n");

    // A file written anew is read from its start.
    corvane::test::write_text_file(folder / "answers", "pick 3\n");
    EXPECT_EQ(presenter->pop_up(menu, kPopupMenuId, {5, 6}, 1), 3);
}

TEST_F(ScriptedPresenterTest, AMenuWithoutAnAnswerStaysUpUntilOneIsAppended) {
    ASSERT_TRUE(presenter);
    // While the menu is up the loop keeps serving: this timer writes the answer, in two pieces.
    auto first = loop.add_one_shot(runloop::Duration::zero(), [&] { append_answer("pic"); });
    auto second = loop.add_one_shot(runloop::Duration::zero(), [&] { append_answer("k 3\n"); });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(presenter->pop_up(menu, kPopupMenuId, {5, 6}, 1), 3);
    EXPECT_EQ(shown(), heading + "answer: pick 3\n");
    // Both one-shot timers are gone once they have fired.
    EXPECT_EQ(loop.source_count(), 0u);
}

TEST_F(ScriptedPresenterTest, StoppingTheLoopDismissesTheMenuAndTheStopGoesOn) {
    ASSERT_TRUE(presenter);
    auto stop = loop.add_one_shot(runloop::Duration::zero(), [&] { loop.stop(); });
    ASSERT_TRUE(stop);
    EXPECT_EQ(presenter->pop_up(menu, kPopupMenuId, {5, 6}, 1), 0);
    EXPECT_EQ(shown(), heading + "answer: none (the agent stopped); dismissed\n");
    // The stop that dismissed the menu is still pending, so run returns Stopped at once.
    EXPECT_EQ(loop.run(), runloop::RunResult::Stopped);
    // An answer written later belongs to the next menu.
    append_answer("pick 1\n");
    // The answer appended after the dismissal is taken by the next menu.
    EXPECT_EQ(presenter->pop_up(menu, kPopupMenuId, {5, 6}, 1), 1);
}

TEST(ScriptedPresenterCreate, AMissingFolderIsRefused) {
    corvane::test::TempDir folder;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    const auto created = ScriptedMenuPresenter::create(loop, folder / "missing");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.code(), base::kFnfErr);
    // create opens the answers file at once, so a missing folder fails with kFnfErr naming that
    // file.
    EXPECT_EQ(created.error().context(),
              "cannot open " + (folder / "missing/answers").string() + ": No such file or directory");
}

} // namespace
} // namespace corvane::mouse_agent

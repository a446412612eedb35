/*
 * Tests the base sheet's run cycle through RecordingSheet objects from make_sheet, which log
 * "show" and "finish" lines next to the "end" lines written by completions. A run starts in Idle,
 * becomes Shown when attached to the main window and becomes Waiting while a sub-sheet or open
 * panel stands in for it. Finishing detaches the sheet and then calls the completion once. Each
 * "show" line records what the main window had attached at that moment, which shows the order in
 * which sheets leave and arrive.
 */
#include "platform/ui/errors.h"
#include "platform/ui/testing/gestures.h"
#include "sheet_testing.h"

#include <gtest/gtest.h>

namespace corvane::sheets {
namespace {

using corvane::test::UiFixture;
using test::make_sheet;
using test::record;
using test::RecordingSheet;
using test::TestHost;
using Log = std::vector<std::string>;

// main is a 500 by 400 window that the sheets attach to. log is shared by the sheets and the
// completions.
struct Sheets : ::testing::Test {
    UiFixture ui;
    TestHost host{ui};
    std::shared_ptr<ui::Window> main = ui.make_window({500, 400}, "Main");
    Log log;
};

TEST_F(Sheets, FinishingAVisibleSheetReportsOnceAfterItIsDetached) {
    auto sheet = make_sheet(host, "alert", log);
    EXPECT_EQ(sheet->state(), SheetState::Idle);
    sheet->start_sheet_and_respond(SheetCompletion([&](int32_t value, SheetObject object) {
        // The window is already free when the completion runs.
        log.push_back("end " + test::describe(value, object) +
                      (main->attached_sheet() ? " attached" : " detached"));
    }));
    EXPECT_EQ(sheet->state(), SheetState::Shown);
    EXPECT_EQ(main->attached_sheet(), sheet.get());
    sheet->set_return_value(5);
    sheet->set_return_object(std::string("chosen"));
    sheet->finish_sheet();
    // The second finish is ignored: the expected log holds one "finish" and one "end".
    sheet->finish_sheet();
    EXPECT_EQ(log, (Log{"show alert (main window has no sheet)", "finish alert", "end 5 chosen detached"}));
    EXPECT_EQ(sheet->state(), SheetState::Idle);
    EXPECT_FALSE(sheet->is_visible());
    EXPECT_EQ(main->attached_sheet(), nullptr);
}

TEST_F(Sheets, TheButtonsAndKeysAnswerOneAndZeroOnce) {
    auto sheet = make_sheet(host, "alert", log);
    sheet->start_sheet_and_respond(record(log, "first"));
    // Escape ends the first run with 0, and OK ends the second with 1.
    ASSERT_TRUE(ui::testing::press_key(*sheet, ui::Key::Escape).ok());
    sheet->start_sheet_and_respond(record(log, "second"));
    EXPECT_EQ(ui::testing::click(*main->content_view()).code(), ui::kBlocked); // the sheet keeps the window
    ASSERT_TRUE(ui::testing::click(sheet->ok()).ok());
    EXPECT_EQ(ui::testing::click(sheet->ok()).code(), ui::kNotVisible); // ordered out
    EXPECT_EQ(log, (Log{"show alert (main window has no sheet)", "finish alert", "end first 0 -",
                        "show alert (main window has no sheet)", "finish alert", "end second 1 -"}));
}

TEST_F(Sheets, ASubSheetStartsAfterTheParentIsDetachedAndTheParentComesBack) {
    auto parent = make_sheet(host, "about", log);
    auto sub = make_sheet(host, "devices", log);
    parent->start_sheet_and_respond(record(log, "about"));
    // The parent is detached first, so the sub-sheet finds the window free. The parent then waits
    // hidden until the sub-sheet ends.
    parent->defer_to_sub_sheet(sub, record(log, "about's sub-sheet completion"));
    EXPECT_EQ(parent->state(), SheetState::Waiting);
    EXPECT_FALSE(parent->is_visible());
    EXPECT_EQ(main->attached_sheet(), sub.get());
    EXPECT_EQ(ui::testing::click(parent->ok()).code(), ui::kNotVisible);

    // The sub-sheet's object reaches the sub-sheet completion as "device".
    sub->set_return_object(std::string("device"));
    ASSERT_TRUE(ui::testing::click(sub->ok()).ok());
    EXPECT_EQ(parent->state(), SheetState::Shown);
    EXPECT_EQ(main->attached_sheet(), parent.get());
    ASSERT_TRUE(ui::testing::click(parent->cancel()).ok());
    // The sub-sheet's completion runs before the parent is shown again.
    EXPECT_EQ(log, (Log{
                       "show about (main window has no sheet)",
                       "show devices (main window has no sheet)", // the parent left first
                       "finish devices",
                       "end about's sub-sheet completion 1 device",
                       "show about (main window has no sheet)", // back once the sub-sheet left
                       "finish about",
                       "end about 0 -",
                   }));
}

TEST_F(Sheets, ASubSheetCompletionThatFinishesTheParentKeepsItAway) {
    auto parent = make_sheet(host, "about", log);
    auto sub = make_sheet(host, "author", log);
    parent->start_sheet_and_respond(record(log, "about"));
    // The completion ends the parent's run from inside the sub-sheet's end, so the expected log
    // has no second "show about".
    parent->defer_to_sub_sheet(sub, SheetCompletion([&](int32_t, SheetObject) { parent->on_ok(); }));
    ASSERT_TRUE(ui::testing::click(sub->ok()).ok());
    EXPECT_EQ(log, (Log{"show about (main window has no sheet)", "show author (main window has no sheet)",
                        "finish author", "finish about", "end about 1 -"}));
    EXPECT_EQ(main->attached_sheet(), nullptr);
    EXPECT_EQ(parent->state(), SheetState::Idle);
}

TEST_F(Sheets, FinishingAWaitingSheetReportsFromFinish) {
    auto parent = make_sheet(host, "parent", log);
    auto sub = make_sheet(host, "sub", log);
    parent->start_sheet_and_respond(record(log, "parent"));
    parent->defer_to_sub_sheet(sub, record(log, "sub target"));
    parent->set_return_value(3);
    // Finishing while Waiting reports the parent's value, 3, at once, even though the sub-sheet is
    // still attached.
    parent->finish_sheet();
    ASSERT_TRUE(ui::testing::click(sub->ok()).ok()); // the parent's run is over: its sub target is not called
    EXPECT_EQ(log, (Log{"show parent (main window has no sheet)", "show sub (main window has no sheet)",
                        "finish parent", "end parent 3 -", "finish sub"}));
}

TEST_F(Sheets, DialogsStartSubSheetsAtOnce) {
    auto parent = make_sheet(host, "parent", log);
    auto sub = make_sheet(host, "sub", log);
    // The dialog flag applies to one showing only and reads false once the run starts.
    parent->set_display_as_dialog(true);
    parent->start_sheet_and_respond(record(log, "parent"));
    EXPECT_EQ(parent->presentation(), ui::Presentation::Dialog);
    EXPECT_FALSE(parent->display_as_dialog()); // one showing only
    sub->set_display_as_dialog(true);
    // Under a dialog parent, the sub-sheet starts at once without hiding the parent, and it
    // becomes the application's modal window.
    parent->defer_to_sub_sheet(sub, record(log, "sub target"));
    EXPECT_EQ(parent->presentation(), ui::Presentation::Dialog); // stays up under the sub-sheet
    EXPECT_EQ(ui.application.modal_window(), sub.get());
    ASSERT_TRUE(ui::testing::click(sub->ok()).ok());
    ASSERT_TRUE(ui::testing::click(parent->ok()).ok());

    // A sub-sheet that is to be a dialog also starts at once over a parent shown as a sheet.
    parent->start_sheet_and_respond(record(log, "parent again"));
    sub->set_display_as_dialog(true);
    // The parent stays attached while the dialog sub-sheet runs. That is why its show line reads
    // "main window has parent".
    parent->defer_to_sub_sheet(sub, record(log, "dialog target"));
    EXPECT_EQ(main->attached_sheet(), parent.get());
    EXPECT_EQ(sub->presentation(), ui::Presentation::Dialog);
    ASSERT_TRUE(ui::testing::click(sub->cancel()).ok());
    ASSERT_TRUE(ui::testing::click(parent->ok()).ok());
    EXPECT_EQ(log, (Log{"show parent (main window has no sheet)", "show sub (main window has no sheet)",
                        "finish sub", "end sub target 1 -", "finish parent", "end parent 1 -",
                        "show parent (main window has no sheet)", "show sub (main window has parent)",
                        "finish sub", "end dialog target 0 -", "finish parent", "end parent again 1 -"}));
}

TEST_F(Sheets, AnOpenPanelRunsAfterTheSheetIsDetachedAndTheSheetComesBack) {
    auto sheet = make_sheet(host, "launch file", log);
    sheet->start_sheet_and_respond(record(log, "sheet"));
    // The sheet waits while the panel, presented as a sheet, takes its place on the window.
    sheet->defer_to_open_sheet("/Applications", "Mail.app", std::vector<std::string>{"app"},
                               record(log, "browse"));
    EXPECT_EQ(sheet->state(), SheetState::Waiting);
    ASSERT_EQ(ui.panels.records().size(), 1u);
    const auto& request = ui.panels.records()[0];
    EXPECT_EQ(request.directory, "/Applications");
    EXPECT_EQ(request.file, "Mail.app");
    EXPECT_EQ(request.types, std::vector<std::string>{"app"});
    EXPECT_EQ(request.presentation, ui::Presentation::Sheet);
    EXPECT_EQ(main->attached_sheet(), ui.panels.current().get());
    // Choosing a file calls the completion with 1 and the chosen paths before the sheet is shown
    // again, as the log order shows.
    ASSERT_TRUE(ui.panels.choose({"/Applications/Mail.app"}).ok());
    EXPECT_EQ(main->attached_sheet(), sheet.get());

    // Cancelling the panel answers 0 with an empty path list.
    sheet->defer_to_open_sheet("/Applications", "", std::nullopt, record(log, "browse again"));
    ASSERT_TRUE(ui.panels.cancel().ok());
    ASSERT_TRUE(ui::testing::click(sheet->ok()).ok());
    EXPECT_EQ(log,
              (Log{"show launch file (main window has no sheet)", "end browse 1 [/Applications/Mail.app]",
                   "show launch file (main window has no sheet)", "end browse again 0 []",
                   "show launch file (main window has no sheet)", "finish launch file", "end sheet 1 -"}));
}

TEST_F(Sheets, AnOpenPanelAsADialogLeavesTheSheetUp) {
    auto sheet = make_sheet(host, "sheet", log);
    sheet->start_sheet_and_respond(record(log, "sheet"));
    // As a dialog, the panel leaves the sheet attached and Shown, blocks clicks on it while the
    // panel is open and adds no second "show" line.
    sheet->defer_to_open_sheet("/tmp", "", std::nullopt, record(log, "browse"), PanelDisplay::AsDialog);
    EXPECT_EQ(ui.panels.records().at(0).presentation, ui::Presentation::Dialog);
    EXPECT_EQ(main->attached_sheet(), sheet.get());
    EXPECT_EQ(ui::testing::click(sheet->ok()).code(), ui::kBlocked); // the modal panel comes first
    ASSERT_TRUE(ui.panels.choose({"/tmp/notes"}).ok());
    EXPECT_EQ(sheet->state(), SheetState::Shown);
    EXPECT_EQ(log, (Log{"show sheet (main window has no sheet)", "end browse 1 [/tmp/notes]"}));
}

TEST_F(Sheets, ASecondSheetOnAWindowThatHasOneIsRefusedAndEndsAtOnce) {
    auto first = make_sheet(host, "first", log);
    auto second = make_sheet(host, "second", log);
    first->start_sheet_and_respond(record(log, "first"));
    // The refused start is still logged as a show. The second sheet stays Idle and its run ends at
    // once with 0.
    second->start_sheet_and_respond(record(log, "second"));
    EXPECT_EQ(second->last_show_status().code(), ui::kWindowBusy);
    EXPECT_EQ(second->state(), SheetState::Idle);
    EXPECT_EQ(main->attached_sheet(), first.get());

    ui.application.set_main_window(nullptr);
    auto third = make_sheet(host, "third", log);
    // With no main window, the start fails with kNoMainWindow and the run also ends at once with
    // 0.
    third->start_sheet_and_respond(record(log, "third"));
    EXPECT_EQ(third->last_show_status().code(), ui::kNoMainWindow);
    EXPECT_EQ(log, (Log{"show first (main window has no sheet)", "show second (main window has first)",
                        "finish second", "end second 0 -", "show third (main window has no sheet)",
                        "finish third", "end third 0 -"}));
}

TEST_F(Sheets, ACompletionMayStartTheSameSheetAgain) {
    auto sheet = make_sheet(host, "alert", log);
    sheet->start_sheet_and_respond(SheetCompletion([&](int32_t value, SheetObject) {
        log.push_back("end first " + std::to_string(value));
        // Starting again from inside the completion works because the sheet is already detached
        // and Idle when the completion runs.
        sheet->start_sheet_and_respond(record(log, "second"));
    }));
    ASSERT_TRUE(ui::testing::click(sheet->ok()).ok());
    EXPECT_EQ(sheet->state(), SheetState::Shown);
    EXPECT_EQ(main->attached_sheet(), sheet.get());
    ASSERT_TRUE(ui::testing::click(sheet->cancel()).ok());
    EXPECT_EQ(log, (Log{"show alert (main window has no sheet)", "finish alert", "end first 1",
                        "show alert (main window has no sheet)", "finish alert", "end second 0 -"}));
}

TEST_F(Sheets, StartingARunningSheetFinishesTheCurrentRunFirst) {
    auto sheet = make_sheet(host, "alert", log);
    sheet->start_sheet_and_respond(record(log, "first"));
    sheet->set_return_value(1);
    // The first run is reported with 0 even though 1 was set before the restart. The second run
    // then ends with 1 through OK.
    sheet->start_sheet_and_respond(record(log, "second"));
    ASSERT_TRUE(ui::testing::click(sheet->ok()).ok());
    EXPECT_EQ(log, (Log{"show alert (main window has no sheet)", "finish alert", "end first 0 -",
                        "show alert (main window has no sheet)", "finish alert", "end second 1 -"}));
}

TEST_F(Sheets, OperationsInTheWrongStateDoNothing) {
    auto sheet = make_sheet(host, "idle", log);
    auto sub = make_sheet(host, "sub", log);
    // Each call here needs a running or waiting sheet, so on an Idle sheet none of them logs,
    // changes state, opens a panel or attaches anything.
    sheet->show_sheet();
    sheet->hide_sheet();
    sheet->finish_sheet();
    sheet->defer_to_sub_sheet(sub, record(log, "sub"));
    sheet->defer_to_open_sheet("/", "", std::nullopt, record(log, "open"));
    sheet->sub_sheet_did_end(1, {});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(sheet->state(), SheetState::Idle);
    EXPECT_EQ(sub->state(), SheetState::Idle);
    EXPECT_TRUE(ui.panels.records().empty());
    EXPECT_EQ(main->attached_sheet(), nullptr);
}

TEST_F(Sheets, ACompletionWhoseTargetIsGoneIsNotCalled) {
    struct Target {
        Log* log;
        void done(int32_t value, SheetObject) { log->push_back("done " + std::to_string(value)); }
    };
    auto target = std::make_shared<Target>(Target{&log});
    auto sheet = make_sheet(host, "alert", log);
    // The completion holds only a weak reference to the target and calls done while the target is
    // still alive.
    sheet->start_sheet_and_respond(SheetCompletion::to(std::weak_ptr<Target>(target), &Target::done));
    sheet->on_ok();
    sheet->start_sheet_and_respond(SheetCompletion::to(std::weak_ptr<Target>(target), &Target::done));
    // Once the target is gone, its completion is skipped. An empty completion is skipped in the
    // same way, but both runs still show and finish.
    target.reset();
    sheet->on_ok();
    sheet->start_sheet_and_respond({});
    sheet->on_cancel();
    EXPECT_EQ(log, (Log{"show alert (main window has no sheet)", "finish alert", "done 1",
                        "show alert (main window has no sheet)", "finish alert",
                        "show alert (main window has no sheet)", "finish alert"}));
}

TEST_F(Sheets, TheHelpButtonTakesTheHostsFont) {
    // A font set on the host is applied to each sheet's help button when the sheet is made.
    host.font = ui::Font::named("Lucida Grande", 10);
    auto with_font = make_sheet(host, "with", log);
    EXPECT_EQ(with_font->help_button()->font(), ui::Font::named("Lucida Grande", 10));
    host.font.reset();
    auto without = make_sheet(host, "without", log);
    // With no host font, the button keeps the font the view file gave it.
    EXPECT_EQ(without->help_button()->font(), ui::Font::small_system()); // as the view file made it
}

} // namespace
} // namespace corvane::sheets

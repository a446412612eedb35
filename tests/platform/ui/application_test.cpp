/*
 * Exercises the application's sheets, modal dialogs and open panels on a UiFixture. A window holds
 * at most one sheet at a time. end_sheet detaches the sheet before calling its handler, so the
 * handler can begin another sheet. While a sheet or modal dialog is up, clicks and keys to other
 * windows are blocked. Modal runs end with the code passed to stop_modal, or report that they were
 * abandoned when nothing can stop them. Open panels are answered through the fixture's scripted
 * panels, never from inside the begin call.
 */
#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/testing/gestures.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// A 300 by 120 window that is not presented, used in turn as a sheet, a dialog and a modal window.
std::shared_ptr<Window> make_sheet(UiFixture& ui, const std::string& title) {
    return std::make_shared<Window>(ui.application, Rect{0, 0, 300, 120}, title);
}

TEST(Sheets, OneSheetPerWindowAndEndingDetachesBeforeTheHandlerRuns) {
    UiFixture ui;
    auto main = ui.make_window();
    auto first = make_sheet(ui, "first");
    auto second = make_sheet(ui, "second");
    std::vector<std::string> events;

    // The handler records the end code and what main has attached at that moment. It then begins
    // the second sheet at once, which works only because end_sheet has already detached the first.
    ASSERT_TRUE(
        ui.application
            .begin_sheet(
                first, *main,
                [&](int32_t code) {
                    events.push_back("first ended " + std::to_string(code) + ", main has " +
                                     (main->attached_sheet() ? main->attached_sheet()->title() : "no sheet"));
                    // The window is free again: a sheet can follow at once.
                    EXPECT_TRUE(ui.application
                                    .begin_sheet(second, *main,
                                                 [&](int32_t next) {
                                                     events.push_back("second ended " + std::to_string(next));
                                                 })
                                    .ok());
                })
            .ok());
    EXPECT_EQ(main->attached_sheet(), first.get());
    EXPECT_EQ(first->sheet_parent(), main.get());
    EXPECT_EQ(first->presentation(), Presentation::Sheet);
    EXPECT_TRUE(first->is_key());

    // While first is attached, main refuses a second sheet with kWindowBusy. A window already
    // shown as a sheet cannot also become the sheet of another window.
    auto refused = ui.application.begin_sheet(second, *main, nullptr);
    EXPECT_EQ(refused.code(), kWindowBusy);
    EXPECT_EQ(refused.error().context(), "Window \"Main\" already has a sheet, Window \"first\"");
    EXPECT_EQ(ui.application.begin_sheet(first, *make_sheet(ui, "x"), nullptr).code(), kWindowBusy);

    // Ending with code 7 runs the handler, which sees main with no sheet; the second sheet is
    // attached by the time end_sheet returns. A second end_sheet on first reports kNotPresented,
    // so the handler cannot run twice.
    ASSERT_TRUE(ui.application.end_sheet(*first, 7).ok());
    EXPECT_EQ(events, std::vector<std::string>{"first ended 7, main has no sheet"});
    EXPECT_EQ(main->attached_sheet(), second.get());
    EXPECT_EQ(first->presentation(), Presentation::None);
    EXPECT_EQ(ui.application.end_sheet(*first, 0).code(), kNotPresented); // the handler ran once
    ASSERT_TRUE(ui.application.end_sheet(*second, 1).ok());
    EXPECT_EQ(events.back(), "second ended 1");
    // Once its last sheet ends, main becomes key again.
    EXPECT_TRUE(main->is_key());
}

TEST(Sheets, ASheetOrAModalDialogKeepsTheUserFromOtherWindows) {
    UiFixture ui;
    auto main = ui.make_window();
    auto button = std::make_shared<Button>(Rect{10, 10, 80, 30}, ButtonType::Push, "Go");
    int clicks = 0;
    button->set_action([&](ActionSender&) { ++clicks; });
    ASSERT_TRUE(main->content_view()->add_subview(button).ok());
    auto sheet = make_sheet(ui, "sheet");
    ASSERT_TRUE(ui.application.begin_sheet(sheet, *main, nullptr).ok());
    // With a sheet attached, both a click and a key press meant for main are refused.
    EXPECT_EQ(testing::click(*button).code(), kBlocked);
    EXPECT_EQ(testing::press_key(*main, Key::Return).code(), kBlocked);
    ASSERT_TRUE(ui.application.end_sheet(*sheet, 0).ok());

    auto dialog = make_sheet(ui, "dialog");
    ASSERT_TRUE(ui.application.begin_dialog(dialog, nullptr).ok());
    EXPECT_EQ(ui.application.modal_window(), dialog.get());
    EXPECT_EQ(testing::click(*button).code(), kBlocked);
    auto on_dialog = make_sheet(ui, "on dialog");
    // The modal dialog blocks main, but a sheet attached to the dialog itself stays reachable.
    ASSERT_TRUE(ui.application.begin_sheet(on_dialog, *dialog, nullptr).ok());
    EXPECT_TRUE(ui.application.check_user_access(*on_dialog).ok()); // a sheet of the dialog is reachable
    ASSERT_TRUE(ui.application.end_sheet(*on_dialog, 0).ok());
    ASSERT_TRUE(ui.application.stop_modal(0).ok());
    EXPECT_EQ(ui.application.modal_window(), nullptr);
    EXPECT_TRUE(testing::click(*button).ok());
    // One click: the blocked clicks never ran the button's action.
    EXPECT_EQ(clicks, 1);

    // A window ordered out takes no clicks and no sheets, and reports kNotVisible for both.
    main->order_out();
    EXPECT_EQ(testing::click(*button).code(), kNotVisible);
    EXPECT_EQ(ui.application.begin_sheet(sheet, *main, nullptr).code(), kNotVisible);
}

TEST(ModalRuns, EndWithTheStopCodeOrGiveUpWhenNothingCanEndThem) {
    UiFixture ui;
    ui.make_window();
    auto dialog = make_sheet(ui, "dialog");
    // A zero-delay one-shot fires inside run_modal_for_window's loop and stops the run. The code
    // it passes, 42, becomes the run's result.
    auto timer = ui.loop.add_one_shot(runloop::Duration::zero(),
                                      [&] { EXPECT_TRUE(ui.application.stop_modal(42).ok()); });
    ASSERT_TRUE(timer.ok());
    auto code = ui.application.run_modal_for_window(dialog);
    ASSERT_TRUE(code.ok()) << code.error().context();
    EXPECT_EQ(*code, 42);
    EXPECT_EQ(dialog->presentation(), Presentation::None);

    // With no timer left, nothing can stop the run. It returns kModalAbandoned and leaves no modal
    // window and no loop sources.
    auto abandoned = ui.application.run_modal_for_window(dialog);
    EXPECT_EQ(abandoned.code(), kModalAbandoned);
    EXPECT_EQ(ui.application.modal_window(), nullptr);
    EXPECT_EQ(ui.loop.source_count(), 0u);
}

TEST(OpenPanels, ScriptedAnswersRespectTheAllowedTypes) {
    UiFixture ui;
    auto main = ui.make_window();
    auto panel = ui.application.make_open_panel();
    panel->set_directory("/Applications");
    panel->set_allowed_types(std::vector<std::string>{"app", "rtf"});
    std::vector<std::string> events;
    // A parent window makes the panel a sheet on it. The begin call records the panel's directory,
    // presentation and parent title, and calls the handler later.
    ASSERT_TRUE(ui.application
                    .begin_open_panel(panel, main.get(),
                                      [&](int32_t code) {
                                          std::string text = "code " + std::to_string(code);
                                          for (const auto& path : panel->filenames())
                                              text += " " + path;
                                          events.push_back(text);
                                      })
                    .ok());
    EXPECT_TRUE(events.empty()); // never answered from inside the begin
    ASSERT_EQ(ui.panels.records().size(), 1u);
    EXPECT_EQ(ui.panels.records()[0].directory, "/Applications");
    EXPECT_EQ(ui.panels.records()[0].presentation, Presentation::Sheet);
    EXPECT_EQ(ui.panels.records()[0].parent_title, "Main");
    EXPECT_EQ(main->attached_sheet(), panel.get());

    // choose refuses a type outside "app" and "rtf", two files, and no file, so none of these
    // answers end the panel.
    EXPECT_EQ(ui.panels.choose({"/tmp/notes.txt"}).code(), base::kParamErr);
    EXPECT_EQ(ui.panels.choose({"/A.app", "/B.app"}).code(), base::kParamErr);
    EXPECT_EQ(ui.panels.choose({}).code(), base::kParamErr);
    // The extension check ignores case, so ".APP" matches "app". The handler receives code 1 and
    // the chosen path.
    ASSERT_TRUE(ui.panels.choose({"/Applications/Mail.APP"}).ok());
    EXPECT_EQ(events, std::vector<std::string>{"code 1 /Applications/Mail.APP"});
    EXPECT_EQ(ui.panels.cancel().code(), kNotPresented);

    // A queued answer comes from the run loop, after the panel is up.
    auto dialog_panel = ui.application.make_open_panel();
    // A queued cancel still carries a path, but the handler sees code 0 and no filenames, so a
    // cancel leaves filenames empty.
    ui.panels.queue_answer({kCancelButton, {"/ignored"}});
    ASSERT_TRUE(ui.application
                    .begin_open_panel(dialog_panel, nullptr,
                                      [&](int32_t code) {
                                          events.push_back("dialog " + std::to_string(code) + " " +
                                                           std::to_string(dialog_panel->filenames().size()));
                                      })
                    .ok());
    // The queued answer waits for the run loop, so no new event exists until run_pending.
    EXPECT_EQ(events.size(), 1u);
    // With no parent window, the panel is presented as a dialog.
    EXPECT_EQ(ui.panels.records()[1].presentation, Presentation::Dialog);
    ui.loop.run_pending();
    EXPECT_EQ(events.back(), "dialog 0 0");
}

} // namespace
} // namespace corvane::ui

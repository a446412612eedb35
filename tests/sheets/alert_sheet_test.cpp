/*
 * Tests the alert sheet by loading a hand-built layout through ComCorvaneTDAlertSheet::create
 * against a TestHost, then checking the spacing metrics it takes from the frames, the frames that
 * set_alert_text produces and how clicks and keys end a run. Expected frames are worked out by
 * hand from the fixed text metrics given above alert_layout. Every test builds its own alert
 * through the fixture's make_alert. Layouts are compared through a window dump or single frames,
 * and drawn text through a RecordingPainter.
 */
#include "platform/ui/errors.h"
#include "platform/ui/recording_painter.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/testing/gestures.h"
#include "sheet_testing.h"
#include "sheets/alert_sheet.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::sheets {
namespace {

using corvane::test::UiFixture;
using test::record;
using test::TestHost;
using namespace corvane::test::plist;
using Log = std::vector<std::string>;

// Round numbers, so the expected layouts can be worked out by hand with the fixed metrics: a 13-point
// bold message (6.5-point characters, 16.25-point lines), an 11-point secondary text (5.5, 13.75).
// Metrics: OK width 88, right margin 380, button gap 12, top margin 120 - 102 = 18, text gap
// 84 - 76 = 8, picture overhang 104 - 102 = 2.
std::string alert_layout() {
    // Frames are x, y, width, height with y counted up from the bottom, which the metrics confirm.
    // The message's top is 84 + 18 = 102, so the top margin is 120 - 102. The icon's top is 40 +
    // 64 = 104. OK's right edge is 292 + 88 = 380. The gap 292 - (200 + 80) = 12 sits between
    // Cancel and OK.
    return layout_file(
        view("View", "", 0, 0, 400, 120,
             subviews({
                 view("ImageView", "displayIcon", 20, 40, 64, 64, entry("Image", str("Caution"))),
                 view("TextField", "alertMessage", 100, 84, 280, 18, entry("Font", str("BoldSystem"))),
                 view("TextField", "infoMessage", 100, 60, 280, 16, entry("Font", str("SmallSystem"))),
                 view("Button", "helpButton", 20, 14, 25, 25,
                      entry("Type", str("Help")) + entry("Action", str("onHelp:"))),
                 view("Button", "cancelButton", 200, 12, 80, 32,
                      entry("Title", str("Cancel")) + entry("KeyEquivalent", str("Escape")) +
                          entry("Action", str("onCancel:"))),
                 view("Button", "okButton", 292, 12, 88, 32,
                      entry("Title", str("OK")) + entry("KeyEquivalent", str("Return")) +
                          entry("Action", str("onOK:"))),
             })));
}

// Twelve 9-letter words: five to a 280-point line of 5.5-point characters, so three lines.
std::string three_lines() {
    // Each word is 9 letters and words are joined by single spaces, so the string is 12 * 9 + 11 =
    // 119 characters. Five words are 49 characters, or 269.5 points, and fit in 280. Six words are
    // 59 characters, or 324.5 points, and do not, so the lines hold 5, 5 and 2 words.
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += (i ? " " : "") + std::string("abcdefghi");
    return text;
}

// main is a 600 by 400 window kept alive for the whole test. log collects the lines written by
// record completions.
struct Alerts : ::testing::Test {
    UiFixture ui;
    TestHost host{ui};
    std::shared_ptr<ui::Window> main = ui.make_window({600, 400}, "Main");
    Log log;

    // When loading fails, the load error's context goes into a non-fatal expectation and the
    // function returns nullptr.
    std::shared_ptr<ComCorvaneTDAlertSheet> make_alert() {
        auto alert = ComCorvaneTDAlertSheet::create(host, corvane::test::load_layout_xml(alert_layout()));
        EXPECT_TRUE(alert.ok()) << alert.error().context();
        return alert.ok() ? *alert : nullptr;
    }
    // Hidden views are included, so buttons moved off the sheet still appear in the expected text
    // with their frames.
    static std::string frames(const ComCorvaneTDAlertSheet& alert) {
        return ui::testing::dump_window(alert, {.frames = true, .visible_only = false});
    }
};

// Each metric comes from the alert_layout frames. The 8-point text gap is the message's bottom
// (84) minus the secondary text's top (60 + 16). The 2-point icon overhang is the icon's top (104)
// minus the message's top (102).
TEST_F(Alerts, MeasuresItsMetricsFromTheViewFile) {
    auto alert = make_alert();
    const auto& m = alert->layout_metrics();
    EXPECT_EQ(m.button_minimum_width, 88.0f);
    EXPECT_EQ(m.right_margin, 380.0f);
    EXPECT_EQ(m.button_delta, 12.0f);
    EXPECT_EQ(m.top_margin, 18.0f);
    EXPECT_EQ(m.text_delta, 8.0f);
    EXPECT_EQ(m.icon_delta, 2.0f);
    EXPECT_EQ(alert->default_ok_text(), "OK");
    EXPECT_EQ(alert->default_cancel_text(), "Cancel");
    // No help id is set before set_alert_text has supplied one.
    EXPECT_FALSE(alert->help_id());
}

TEST_F(Alerts, AOneButtonAlertHidesCancelAndHelpAndLiftsTheTextsToThePicture) {
    auto alert = make_alert();
    // Hidden buttons are shifted 15000 points left, so 20 becomes -14980 and 200 becomes -14800.
    // The sheet height 140 is the message's top (103.75 + 18.25 = 122) plus the 18-point top
    // margin.
    alert->set_alert_text("Quit?", "", std::nullopt, std::nullopt, std::nullopt);
    // Secondary text 2 high at 60, message 18.25 high 8 above it: the picture, hanging 2 above the
    // message's top, would reach down to 26.25, so both texts go up by 33.75 and the picture stands at 60.
    EXPECT_EQ(frames(*alert),
              "ComCorvaneTDAlertSheet \"\" {0 0 400 140} off-screen\n"
              "  View {0 0 400 140}\n"
              "    ImageView \"displayIcon\" {20 60 64 64} image=\"Caution\"\n"
              "    TextField \"alertMessage\" {100 103.75 280 18.25} text=\"Quit?\"\n"
              "    TextField \"infoMessage\" {100 93.75 280 2} text=\"\"\n"
              "    Button \"helpButton\" {-14980 14 25 25} help title=\"\" action=onHelp: moved-off\n"
              "    Button \"cancelButton\" {-14800 12 80 32} push title=\"Cancel\" key=Escape "
              "action=onCancel: moved-off\n"
              "    Button \"okButton\" {292 12 88 32} push title=\"OK\" key=Return action=onOK:\n");

    alert->start_sheet_and_respond(record(log, "quit"));
    ui::RecordingPainter painter;
    alert->display(painter);
    // The baseline is drawn 2 points above the field's bottom edge: 103.75 + 2 = 105.75.
    EXPECT_EQ(painter.lines_of("alertMessage"), Log{"text \"Quit?\" {100 105.75} System-Bold 13 #000000"});
    EXPECT_TRUE(painter.lines_of("cancelButton").empty());
    EXPECT_TRUE(painter.lines_of("helpButton").empty());
    EXPECT_EQ(ui::testing::click(alert->cancel_button()).code(), ui::kNotVisible);
    ASSERT_TRUE(ui::testing::press_key(*alert, ui::Key::Escape).ok()); // no cancel button to answer it
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(ui::testing::press_key(*alert, ui::Key::Return).ok());
    // record logs the run's name, the return value and the object, with "-" meaning no object.
    // Return answers 1 through OK.
    EXPECT_EQ(log, Log{"end quit 1 -"});
}

TEST_F(Alerts, ALongSecondaryTextGrowsUpwardsAndButtonsFitTheirTitles) {
    auto alert = make_alert();
    // OK keeps its 88-point minimum width. The sheet height 147.5 is the message's top, 129.5,
    // plus 18.
    alert->set_alert_text("Remove the set?", three_lines(), "Remove", "Keep the set as it is", std::nullopt);
    // Three lines: 3 * 13.75 + 2 = 43.25 from 60 up to 103.25; the message from 111.25 to 129.5; the
    // picture's top at 131.5 leaves its bottom (67.5) above the secondary text's: nothing moves.
    // Cancel: 21 characters, 136.5 points, 137 + 2 * 16 = 169 wide, its right edge 12 left of OK's 292.
    EXPECT_EQ(frames(*alert),
              "ComCorvaneTDAlertSheet \"\" {0 0 400 147.5} off-screen\n"
              "  View {0 0 400 147.5}\n"
              "    ImageView \"displayIcon\" {20 67.5 64 64} image=\"Caution\"\n"
              "    TextField \"alertMessage\" {100 111.25 280 18.25} text=\"Remove the set?\"\n"
              "    TextField \"infoMessage\" {100 60 280 43.25} text=\"" +
                  three_lines() +
                  "\"\n"
                  "    Button \"helpButton\" {-14980 14 25 25} help title=\"\" action=onHelp: moved-off\n"
                  "    Button \"cancelButton\" {111 12 169 32} push title=\"Keep the set as it is\" "
                  "key=Escape action=onCancel:\n"
                  "    Button \"okButton\" {292 12 88 32} push title=\"Remove\" key=Return action=onOK:\n");
    ui::RecordingPainter painter;
    alert->display(painter);
    // Lines are drawn top to bottom, with baselines 13.75 apart: 89.5, then 75.75, then 62. The
    // last baseline is 60 + 2, 2 above the field's bottom.
    const std::string line = "text \"abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi\" ";
    EXPECT_EQ(painter.lines_of("infoMessage"),
              (Log{line + "{100 89.5} System 11 #000000", line + "{100 75.75} System 11 #000000",
                   "text \"abcdefghi abcdefghi\" {100 62} System 11 #000000"}));

    alert->start_sheet_and_respond(record(log, "remove"));
    // Cancel answers 0.
    ASSERT_TRUE(ui::testing::click(alert->cancel_button()).ok());
    EXPECT_EQ(log, Log{"end remove 0 -"});
}

TEST_F(Alerts, APictureLongerThanTheTextsKeepsLevelWithTheSecondaryTextsBottom) {
    auto alert = make_alert();
    // Seven words plus six spaces make 69 characters, so this text wraps into two lines: 2 * 13.75
    // + 2 = 29.5.
    std::string two_lines = three_lines().substr(0, 69); // seven words: five, then two
    alert->set_alert_text("Delete?", two_lines, std::nullopt, "Cancel", std::nullopt);
    // 29.5 high from 60; the message at 97.5 to 115.75; the picture would end at 53.75: all go up 6.25.
    EXPECT_EQ(alert->info_message().frame(), (ui::Rect{100, 66.25, 280, 29.5}));
    EXPECT_EQ(alert->alert_message().frame(), (ui::Rect{100, 103.75, 280, 18.25}));
    EXPECT_EQ(alert->display_icon().frame(), (ui::Rect{20, 60, 64, 64}));
    // The height is 103.75 + 18.25 + 18 = 140. The Cancel button's x, 192, is 292 - 12 - 88.
    EXPECT_EQ(alert->content_size(), (ui::Size{400, 140}));
    EXPECT_EQ(alert->cancel_button().frame(),
              (ui::Rect{192, 12, 88, 32})); // "Cancel" is narrower than OK's width
}

TEST_F(Alerts, ThreeButtonsWithHelpAndTheHelpBook) {
    auto alert = make_alert();
    // With three buttons and a help anchor, both push buttons keep the 88-point minimum and Help
    // stays where the layout put it.
    alert->set_alert_text("Delete?", "Gone for good.", "Delete", "Don't", "keyHelpDelete");
    EXPECT_EQ(alert->ok_button().frame(), (ui::Rect{292, 12, 88, 32}));
    EXPECT_EQ(alert->cancel_button().frame(), (ui::Rect{192, 12, 88, 32}));
    EXPECT_EQ(alert->help_button()->frame(), (ui::Rect{20, 14, 25, 25}));
    EXPECT_EQ(alert->help_id(), "keyHelpDelete");
    alert->start_sheet_and_respond(record(log, "delete"));
    ASSERT_TRUE(ui::testing::click(*alert->help_button()).ok());
    // Clicking Help passes the anchor to the host's help call.
    EXPECT_EQ(host.help_calls, Log{"TrackDeck Help#keyHelpDelete"});
    EXPECT_TRUE(log.empty()); // help does not end the alert
    ASSERT_TRUE(ui::testing::click(alert->ok_button()).ok());
    EXPECT_EQ(log, Log{"end delete 1 -"});

    // Passing nullopt for the titles and the help id clears the help id, moves Help off again and
    // brings back the layout's OK title.
    alert->set_alert_text("Again?", "", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(alert->help_id());
    EXPECT_TRUE(alert->help_button()->is_moved_off());
    EXPECT_EQ(alert->ok_button().title(), "OK"); // the laid-out title
}

// The secondary text starts from where the view file puts it every time, so an alert laid out after
// one whose picture pushed the texts up looks as it would have on its own.
TEST_F(Alerts, ReusingTheAlertLaysEachOneOutAfresh) {
    // fresh lays out a one-button alert once. reused goes through the same alert, then the tall
    // three-line alert, then the one-button alert again.
    auto fresh = make_alert();
    fresh->set_alert_text("Quit?", "", std::nullopt, std::nullopt, std::nullopt);
    auto reused = make_alert();
    reused->set_alert_text("Quit?", "", std::nullopt, std::nullopt, std::nullopt);
    reused->set_alert_text("Remove the set?", three_lines(), "Remove", "Keep", "anchor");
    reused->set_alert_text("Quit?", "", std::nullopt, std::nullopt, std::nullopt);
    const ui::testing::DumpOptions shown{.frames = true,
                                         .visible_only = true}; // a hidden button keeps its last title
    EXPECT_EQ(ui::testing::dump_window(*reused, shown), ui::testing::dump_window(*fresh, shown));
    // The height comes back to 140 and does not keep the tall alert's 147.5.
    EXPECT_EQ(reused->content_size(), (ui::Size{400, 140}));
}

TEST_F(Alerts, IdealTextFieldHeightIsTheTextsHeightPlusTwo) {
    ui::FixedTextMetrics metrics;
    struct Case {
        const char* text;
        ui::Font font;
        float expected;
    };
    // The results are line count * line height + 2. The empty text gives 0 lines, so 2. "Quit?" is
    // 16.25 + 2. The newline and the six-word wrap (5 words, then 1) each give 2 * 13.75 + 2 =
    // 29.5. The field's starting height of 10 has no effect.
    const Case cases[] = {
        {"", ui::Font::small_system(), 2.0f},
        {"Quit?", ui::Font::bold_system(), 18.25f},
        {"one\ntwo", ui::Font::small_system(), 29.5f},
        {"abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi", ui::Font::small_system(), 29.5f},
    };
    for (const auto& c : cases) {
        // The 280-point width decides where the text wraps.
        ui::TextField field({0, 0, 280, 10}, c.text);
        field.set_font(c.font);
        EXPECT_EQ(ComCorvaneTDAlertSheet::ideal_text_field_height(field, metrics), c.expected) << c.text;
    }
}

TEST_F(Alerts, AViewFileWithoutAnOutletIsRefused) {
    // This layout holds only okButton, so the other outlets are missing.
    const std::string partial = layout_file(
        view("View", "", 0, 0, 400, 120, subviews({view("Button", "okButton", 292, 12, 88, 32)})));
    auto alert = ComCorvaneTDAlertSheet::create(host, corvane::test::load_layout_xml(partial));
    EXPECT_EQ(alert.code(), ui::kLayoutMissingOutlet);
    // The error's context names the layout source and alertMessage as the missing outlet.
    EXPECT_EQ(alert.error().context(), "test.layout: no view is named \"alertMessage\"");
}

// The alert as it ships: it loads from a bundle, and its alerts stay inside the sheet without overlaps.
TEST_F(Alerts, TheShippedViewFileLoadsAndLaysOutCleanly) {
    corvane::test::TempDir dir;
    const auto resources = dir.path() / "Pane.prefPane" / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    std::filesystem::copy_file(std::filesystem::path(CORVANE_SOURCE_DIR) /
                                   "resources/sheets/AlertSheet.layout",
                               resources / "AlertSheet.layout");
    auto bundle = cf::Bundle::create(dir.path() / "Pane.prefPane");
    ASSERT_TRUE(bundle.ok());
    auto alert = ComCorvaneTDAlertSheet::create(host, *bundle);
    ASSERT_TRUE(alert.ok()) << alert.error().context();
    const auto& m = (*alert)->layout_metrics();
    EXPECT_EQ(m.button_minimum_width, 88.0f);
    // The shipped margin and gap are checked exactly. The vertical metrics are only required to be
    // positive.
    EXPECT_EQ(m.right_margin, 404.0f);
    EXPECT_EQ(m.button_delta, 12.0f);
    EXPECT_GT(m.top_margin, 0.0f);
    EXPECT_GT(m.text_delta, 0.0f);

    // Both an empty secondary text and a six-line one are tried, each with two titled buttons and
    // a help anchor.
    for (const std::string& secondary : {std::string(), three_lines() + " " + three_lines()}) {
        (*alert)->set_alert_text("Restore the default settings?", secondary, "Restore", "Cancel", "anchor");
        const ui::Rect content = (*alert)->content_view()->bounds();
        std::vector<ui::Rect> shown;
        // Every subview must be visible, lie inside the content bounds and not overlap any subview
        // checked before it. The pairwise test grows through shown.
        for (const auto& view : (*alert)->content_view()->subviews()) {
            ASSERT_TRUE(view->is_visible()) << view->label();
            const ui::Rect frame = view->frame();
            EXPECT_EQ(ui::intersection(frame, content), frame) << view->label() << " leaves the sheet";
            for (const ui::Rect& other : shown)
                EXPECT_TRUE(ui::intersection(frame, other).is_empty()) << view->label() << " overlaps";
            shown.push_back(frame);
        }
    }
}

} // namespace
} // namespace corvane::sheets

// A host, a recording sheet and a completion recorder for the sheet tests.
#pragma once

#include "sheets/sheet.h"
#include "ui_testing.h"

#include <string>
#include <vector>

namespace corvane::sheets::test {

using namespace corvane::test::plist;

// A SheetHost for tests: the test sets the help-button font directly, and each help-book request
// is recorded in help_calls instead of being opened.
class TestHost final : public SheetHost {
public:
    explicit TestHost(corvane::test::UiFixture& ui) : ui_(ui) {}

    ui::Application& application() override { return ui_.application; }
    std::optional<ui::Font> help_button_font() override { return font; }
    // Every key except "keyHelpBookName" comes back unchanged, so a test can match a looked-up
    // string against the key it used.
    std::string localized_string(std::string_view key) override {
        return key == "keyHelpBookName" ? "TrackDeck Help" : std::string(key);
    }
    // Records the request as "book#anchor"; for example, book "B" with anchor "a" is stored as
    // "B#a".
    void open_help_book(std::string_view book, std::string_view anchor) override {
        help_calls.push_back(std::string(book) + "#" + std::string(anchor));
    }

    // Starts empty, so the sheet gets std::nullopt from help_button_font unless a test stores a
    // font here first.
    std::optional<ui::Font> font;
    std::vector<std::string> help_calls;

private:
    // Held by reference, so the fixture must outlive the host.
    corvane::test::UiFixture& ui_;
};

// "value object": the object as a string, the paths joined, or "-" for none.
inline std::string describe(int32_t value, const SheetObject& object) {
    // For example, value 1 with the string "x" gives "1 x", with paths {"a", "b"} gives "1 [a,b]",
    // and with an empty object or any other type gives "1 -".
    std::string text = std::to_string(value) + " ";
    if (const auto* string = std::any_cast<std::string>(&object))
        return text + *string;
    // Paths are joined with bare commas and no spaces; an empty vector gives "[]".
    if (const auto* paths = std::any_cast<std::vector<std::string>>(&object)) {
        std::string joined;
        for (const auto& path : *paths)
            joined += (joined.empty() ? "" : ",") + path;
        return text + "[" + joined + "]";
    }
    return text + "-";
}

// Builds a completion that appends "end NAME VALUE OBJECT" to log. For example, record(log, "A")
// called with 0 and no object appends "end A 0 -". The log is captured by reference, so it must
// outlive the completion; the name is copied.
inline SheetCompletion record(std::vector<std::string>& log, std::string name) {
    return SheetCompletion([&log, name](int32_t value, SheetObject object) {
        log.push_back("end " + name + " " + describe(value, object));
    });
}

// A generic sheet with OK (1) and Cancel (0) that logs each real showing and each finish, with what the
// main window holds at that moment.
class RecordingSheet : public ComCorvaneTDSheet {
public:
    // The name becomes the sheet's title, which labels every line this sheet logs.
    RecordingSheet(SheetHost& host, std::string name, std::vector<std::string>& log)
        : ComCorvaneTDSheet(host), log_(log) {
        set_title(std::move(name));
    }

    [[nodiscard]] std::string_view class_name() const override { return "RecordingSheet"; }

    // The base actions are added first and then extended. The "onOK:" and "onCancel:" keys must
    // match the Action entries of the buttons in recording_sheet_layout.
    void add_actions(ui::ActionTable& actions) override {
        ComCorvaneTDSheet::add_actions(actions);
        actions["onOK:"] = action_to(&RecordingSheet::on_ok);
        actions["onCancel:"] = action_to(&RecordingSheet::on_cancel);
    }
    void show_sheet() override {
        // A line is logged only when the sheet is running but not yet visible. Calls made while it
        // is already visible, or before it runs, add nothing. The main window is read before the
        // base call, so the line names whatever sheet was attached at that moment.
        if (sheet_is_running() && !sheet_is_visible()) {
            const ui::Window* main = application().main_window();
            const ui::Window* attached = main ? main->attached_sheet() : nullptr;
            log_.push_back("show " + title() + " (main window has " +
                           (attached ? attached->title() : "no sheet") + ")");
        }
        ComCorvaneTDSheet::show_sheet();
    }
    void finish_sheet() override {
        // Nothing is logged once the sheet has stopped running, so a second finish adds no line.
        // The line is written before the base finish, which comes ahead of the completion's "end"
        // line, if the completion runs there.
        if (sheet_is_running())
            log_.push_back("finish " + title());
        ComCorvaneTDSheet::finish_sheet();
    }
    void on_ok() {
        // The return value is set before finishing, so the completion receives 1 (and 0 in
        // on_cancel).
        set_return_value(1);
        finish_sheet();
    }
    void on_cancel() {
        set_return_value(0);
        finish_sheet();
    }

    // The find result is dereferenced without a check, so the content view must hold buttons named
    // "ok" and "cancel", as recording_sheet_layout provides.
    [[nodiscard]] ui::Button& ok() const { return *content_view()->find<ui::Button>("ok"); }
    [[nodiscard]] ui::Button& cancel() const { return *content_view()->find<ui::Button>("cancel"); }

private:
    std::vector<std::string>& log_;
};

// A 300 by 100 content view holding a help button, Cancel bound to Escape and onCancel:, and OK
// bound to Return and onOK:.
inline std::string recording_sheet_layout() {
    return layout_file(view("View", "content", 0, 0, 300, 100,
                            subviews({
                                view("Button", "helpButton", 16, 14, 25, 25,
                                     entry("Type", str("Help")) + entry("Font", str("SmallSystem"))),
                                view("Button", "cancel", 120, 12, 80, 32,
                                     entry("Title", str("Cancel")) + entry("KeyEquivalent", str("Escape")) +
                                         entry("Action", str("onCancel:"))),
                                view("Button", "ok", 208, 12, 80, 32,
                                     entry("Title", str("OK")) + entry("KeyEquivalent", str("Return")) +
                                         entry("Action", str("onOK:"))),
                            })));
}

inline std::shared_ptr<RecordingSheet> make_sheet(TestHost& host, const std::string& name,
                                                  std::vector<std::string>& log) {
    auto sheet =
        load_sheet<RecordingSheet>(host, corvane::test::load_layout_xml(recording_sheet_layout()), name, log);
    // A load failure is reported with its error context, and nullptr is returned, so callers must
    // check the result before using it.
    EXPECT_TRUE(sheet.ok()) << sheet.error().context();
    return sheet.ok() ? *sheet : nullptr;
}

} // namespace corvane::sheets::test

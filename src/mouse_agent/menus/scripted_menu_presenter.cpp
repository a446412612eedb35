/*
 * Shows each menu as text in the shown file and takes the choice from the next line of the answers
 * file, waiting on the run loop while no line is there. pop_up records the menu, calls
 * wait_for_answer, checks the line with parse_answer and records the outcome. An answer that is
 * missing or refused becomes a dismissal. Moving the pointer only stores the point and records it.
 */
#include "mouse_agent/menus/scripted_menu_presenter.h"

#include "mouse_agent/menus/script_files.h"

#include <charconv>

namespace corvane::mouse_agent {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Result;
using base::UniqueFd;

constexpr char kAnswersFile[] = "answers";

std::string point_text(ScreenPoint point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

struct Answer {
    int16_t item = 0;
    std::string refusal; // empty when the answer fits the menu
};

// Accepts exactly "dismiss" or "pick N", where N is a whole decimal number. On a 5-item menu,
// "pick 3" gives 3 if item 3 can be chosen, while "pick 3x", "pick 0" and "pick 6" are refused.
Answer parse_answer(const ui::Menu& menu, const std::string& line) {
    if (line == "dismiss")
        return {};
    constexpr std::string_view kPick = "pick ";
    if (!line.starts_with(kPick))
        return {0, "not \"pick N\" or \"dismiss\""};
    const std::string_view number = std::string_view(line).substr(kPick.size());
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value < 1 ||
        static_cast<std::size_t>(value) > menu.size())
        return {0, "the menu has items 1 to " + std::to_string(menu.size())};
    const ui::MenuItem& item = *menu.items()[static_cast<std::size_t>(value) - 1];
    // Besides separators and disabled items, a hidden item is also refused here.
    if (item.is_separator() || item.is_hidden() || !menu.is_item_enabled(item))
        return {0, "item " + std::to_string(value) + " cannot be chosen"};
    return {static_cast<int16_t>(value), {}};
}

} // namespace

std::string describe_menu_item(const ui::Menu& menu, std::size_t index) {
    // at() throws std::out_of_range for an index past the end. A typical result reads: 2 "Notes"
    // checked disabled.
    const ui::MenuItem& item = *menu.items().at(index);
    std::string text = std::to_string(index + 1) + " ";
    if (item.is_separator())
        return text + "---";
    text += "\"" + item.title() + "\"";
    if (item.state() == ui::ControlState::On)
        text += " checked";
    if (!menu.is_item_enabled(item))
        text += " disabled";
    if (item.image())
        text += ", icon " + item.image()->file().string();
    return text;
}

Result<std::unique_ptr<ScriptedMenuPresenter>> ScriptedMenuPresenter::create(runloop::RunLoop& loop,
                                                                             const fs::path& folder) {
    auto files = open_script_files(folder, kAnswersFile);
    if (!files)
        return files.error();
    return std::unique_ptr<ScriptedMenuPresenter>(new ScriptedMenuPresenter(loop, std::move(*files)));
}

ScriptedMenuPresenter::ScriptedMenuPresenter(runloop::RunLoop& loop, ScriptFiles files)
    : loop_(loop), answers_(std::move(files.answers)), shown_(std::move(files.shown)),
      changes_(std::move(files.changes)) {}

void ScriptedMenuPresenter::move_pointer(ScreenPoint where) {
    pointer_ = where;
    record("pointer moved to " + point_text(where) + "\n");
}

int16_t ScriptedMenuPresenter::pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where,
                                      int16_t marked_item) {
    // Example header: menu 206 "Popup Menu" at 10,20, item 1 marked, 3 items. It is followed by
    // one indented line for each item.
    std::string text = "menu " + std::to_string(menu_id) + " \"" + menu.title() + "\" at " +
                       point_text(where) + ", item " + std::to_string(marked_item) + " marked, " +
                       std::to_string(menu.size()) + " items\n";
    for (std::size_t index = 0; index < menu.size(); ++index)
        text += "  " + describe_menu_item(menu, index) + "\n";
    record(text);

    const auto line = wait_for_answer();
    if (!line) {
        record("answer: none (the agent stopped); dismissed\n");
        return 0;
    }
    const Answer answer = parse_answer(menu, *line);
    if (!answer.refusal.empty()) {
        record("answer: " + *line + " (refused: " + answer.refusal + "); dismissed\n");
        return 0;
    }
    record("answer: " + *line + "\n");
    return answer.item;
}

std::optional<std::string> ScriptedMenuPresenter::wait_for_answer() {
    // Pending notifications are drained before looking for a line. A line already in the file is
    // then returned without waiting, and old notifications cannot wake the loop later.
    drain_script_watch(changes_.get());
    if (auto line = answers_.next())
        return line;
    std::optional<std::string> line;
    // The callback writes into line, a local variable. The watch is removed before this method
    // returns, so that reference never outlives it.
    auto watch = loop_.add_fd(changes_.get(), runloop::FdEvents::Readable, [this, &line](runloop::FdEvents) {
        drain_script_watch(changes_.get());
        line = answers_.next();
    });
    if (!watch)
        return std::nullopt;
    // Runs the loop nested until a line arrives, and the loop's other sources keep firing
    // meanwhile.
    const runloop::RunResult result = loop_.run_until([&line] { return line.has_value(); });
    watch->remove();
    // If the loop was stopped during the wait, stop is called again so that this nested run does
    // not swallow the stop.
    if (result == runloop::RunResult::Stopped)
        loop_.stop();
    return line;
}

void ScriptedMenuPresenter::record(const std::string& text) {
    // Each record is appended whole, with short writes retried. A write error is not reported.
    append_script_text(shown_.get(), text);
}

} // namespace corvane::mouse_agent

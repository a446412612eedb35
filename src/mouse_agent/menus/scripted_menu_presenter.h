// The menu presenter a test or a demo answers: `trackdeck-background --menus FOLDER` makes main use it.
// It works through two files in FOLDER:
//
//   answers  lines appended by the test or the demo (`echo "pick 2" >> answers`), one per menu, in order:
//              pick N     chooses item N
//              dismiss    closes the menu without a choice
//            When a menu comes up and no unread line is there, the menu stays up: the loop runs nested
//            (everything else keeps being served) until a line is appended. A stop of the loop (the quit
//            event, SIGTERM) dismisses the menu and is passed on to the enclosing run. An answer that
//            does not fit the menu (no such item, a separator, anything else) dismisses it. A file cut
//            shorter than what was read is read again from its start.
//   shown    what the agent showed, appended as it happens, for the reader to check:
//              menu 206 "Popup Menu" at 0,0, item 1 marked, 3 items
//                1 "Open the Example Page"
//                2 ---
//                3 "Finder" checked, icon /path/to/icon.png
//              answer: pick 1
//              pointer moved to 0,0
//            (an answer that was refused reads "answer: <line> (refused: <reason>); dismissed").
//
// The pointer stays where it was last moved (0,0 at first). Both files are created (mode 0600) when
// missing and opened without following links.
//
// Errors of `create`: the errno's code (base::code_for_errno) for a folder or file that cannot be opened,
// kIoErr when the change notification cannot be set up. The loop must outlive the presenter.
#pragma once

#include "mouse_agent/menus/menu_presenter.h"
#include "mouse_agent/menus/script_files.h"
#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/run_loop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::mouse_agent {

class ScriptedMenuPresenter final : public MenuPresenter {
public:
    static base::Result<std::unique_ptr<ScriptedMenuPresenter>> create(runloop::RunLoop& loop,
                                                                       const std::filesystem::path& folder);

    ScreenPoint pointer_position() override { return pointer_; }
    void move_pointer(ScreenPoint where) override;
    int16_t pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where, int16_t marked_item) override;

private:
    ScriptedMenuPresenter(runloop::RunLoop& loop, ScriptFiles files);
    // Waits for a line; nothing when the wait ended otherwise.
    std::optional<std::string> wait_for_answer();
    void record(const std::string& text);

    runloop::RunLoop& loop_;
    AppendedLines answers_;
    base::UniqueFd shown_;
    base::UniqueFd changes_; // inotify on `answers`
    ScreenPoint pointer_;
};

// The text of one item as `shown` has it ("1 \"Name\"", "2 ---", "3 \"Finder\" checked").
std::string describe_menu_item(const ui::Menu& menu, std::size_t index);

} // namespace corvane::mouse_agent

// The status bar a test or a demo answers: `trackdeck-background --menus FOLDER` makes main use it
// beside the scripted menus (menus/scripted_menu_presenter.h). It works through two files in FOLDER:
//
//   status   lines appended by the test or the demo, read as they come, each once:
//              choose N   chooses the item tagged N in the menu of the status item shown last
//            An answer with no status item shown, or no such item, is refused and recorded so.
//   shown    what the status area showed, appended as it happens (the file the menus and alerts write):
//              status item shown
//              status item icon TDMenuExtraHoriz.png
//              status menu opened: 1 "Horizontal Scrolling" checked; 2 "Open TrackDeck Preferences..."
//              status answer: choose 1
//              status item hidden
//            (a refused answer reads "status answer: <line> (refused: <reason>)").
//
// Icons are named by their file name only. Both files are created (mode 0600) when missing and opened
// without following links. Errors of `create`: those of menus/script_files.h. The loop must outlive
// the status bar, and the status bar its items.
#pragma once

#include "mouse_agent/menus/script_files.h"
#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/status_bar.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::mouse_agent {

class ScriptedStatusBar final : public ui::StatusBar {
public:
    static base::Result<std::unique_ptr<ScriptedStatusBar>> create(runloop::RunLoop& loop,
                                                                   const std::filesystem::path& folder);
    ~ScriptedStatusBar() override;

    std::unique_ptr<ui::StatusItem> make_status_item() override;

    class Item;

private:
    explicit ScriptedStatusBar(ScriptFiles files);
    void read_answers();
    void answer(const std::string& line);
    void record(const std::string& text);

    AppendedLines answers_;
    base::UniqueFd shown_;
    base::UniqueFd changes_; // inotify on `status`
    std::optional<runloop::FdWatch> watch_;
    std::vector<Item*> items_; // live items, the newest last
    friend class Item;
};

} // namespace corvane::mouse_agent

// The headless open-panel backend: a test (or a demo script) answers the panels. It records every panel
// it is shown; `choose` and `cancel` answer the one up now, at once; `queue_answer` answers the next
// panel from the run loop, as a person would, a moment after it appears.
#pragma once

#include "platform/runloop/run_loop.h"
#include "platform/ui/open_panel.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::ui {

struct OpenPanelRecord {
    std::string directory;
    std::string file;
    std::optional<std::vector<std::string>> types;
    Presentation presentation = Presentation::None;
    std::string parent_title; // the window a sheet was attached to
};

struct OpenPanelAnswer {
    int32_t code = kCancelButton;
    std::vector<std::string> paths;
};

class ScriptedOpenPanels final : public OpenPanelBackend {
public:
    explicit ScriptedOpenPanels(runloop::RunLoop& loop) : loop_(loop) {}

    void present(const std::shared_ptr<OpenPanel>& panel) override;

    [[nodiscard]] const std::vector<OpenPanelRecord>& records() const { return records_; }
    // The most recent panel that is still up, or null.
    [[nodiscard]] std::shared_ptr<OpenPanel> current() const;
    // Answers the current panel (see OpenPanel::finish); kNotPresented when none is up.
    base::Status choose(std::vector<std::string> paths);
    base::Status cancel();
    // Answers the next panel to appear, from a zero-delay timer of the run loop.
    void queue_answer(OpenPanelAnswer answer);

private:
    runloop::RunLoop& loop_;
    std::vector<OpenPanelRecord> records_;
    std::vector<std::weak_ptr<OpenPanel>> panels_;
    std::deque<OpenPanelAnswer> answers_;
    std::vector<runloop::Timer> timers_;
};

} // namespace corvane::ui

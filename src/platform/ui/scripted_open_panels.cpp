/*
 * Records every panel it is shown and keeps only weak references to the panels themselves. An
 * answer queued with queue_answer is taken, oldest first, by the next panel presented, and
 * delivered from a zero-delay one-shot timer on the run loop. choose and cancel answer straight
 * away the newest panel that is still up. Timers are held in timers_, and those no longer
 * registered are dropped each time a panel is presented.
 */
#include "platform/ui/scripted_open_panels.h"

#include "platform/ui/errors.h"

namespace corvane::ui {

void ScriptedOpenPanels::present(const std::shared_ptr<OpenPanel>& panel) {
    // The parent title is empty when the panel is not a sheet.
    records_.push_back({panel->directory(), panel->file(), panel->allowed_types(), panel->presentation(),
                        panel->sheet_parent() ? panel->sheet_parent()->title() : std::string()});
    panels_.push_back(panel);
    if (answers_.empty())
        return;
    OpenPanelAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    // Drops timers that have already fired, so timers_ only grows by the timers still waiting.
    std::erase_if(timers_, [](const runloop::Timer& timer) { return !timer.is_registered(); });
    std::weak_ptr<OpenPanel> weak = panel;
    // The timer captures a weak pointer, so it does not keep the panel alive. If the panel is
    // gone, or no longer presented by the time the timer fires (for example after choose or
    // cancel), the answer is dropped.
    auto timer = loop_.add_one_shot(runloop::Duration::zero(), [weak, answer]() {
        if (auto target = weak.lock(); target && target->presentation() != Presentation::None)
            (void)target->finish(answer.code, answer.paths);
    });
    if (timer.ok())
        timers_.push_back(std::move(*timer));
}

std::shared_ptr<OpenPanel> ScriptedOpenPanels::current() const {
    // Walks newest first, so a panel presented later wins over an older one that is still up.
    // Expired and dismissed panels are skipped.
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        if (auto panel = it->lock(); panel && panel->presentation() != Presentation::None)
            return panel;
    return nullptr;
}

base::Status ScriptedOpenPanels::choose(std::vector<std::string> paths) {
    auto panel = current();
    if (!panel)
        return base::Error(kNotPresented, "no open panel is up");
    return panel->finish(kOKButton, std::move(paths));
}

base::Status ScriptedOpenPanels::cancel() {
    auto panel = current();
    if (!panel)
        return base::Error(kNotPresented, "no open panel is up");
    return panel->finish(kCancelButton, {});
}

void ScriptedOpenPanels::queue_answer(OpenPanelAnswer answer) {
    answers_.push_back(std::move(answer));
}

} // namespace corvane::ui

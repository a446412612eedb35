// Loading outlets, and the window's controls as the downloader sees them: a text field as its status text, a
// progress indicator as its progress bar. They hold the controls weakly, so a closed window's controls are
// simply no longer updated.
#pragma once

#include "platform/ui/layout_loader.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/text_field.h"
#include "updater/download_display.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace corvane::updater {

class TextFieldStatus final : public StatusField {
public:
    explicit TextFieldStatus(std::weak_ptr<ui::TextField> field) : field_(std::move(field)) {}
    void set_text(std::string_view text) override {
        if (auto field = field_.lock())
            field->set_string_value(std::string(text));
    }

private:
    std::weak_ptr<ui::TextField> field_;
};

class ProgressBarDisplay final : public ProgressIndicator {
public:
    explicit ProgressBarDisplay(std::weak_ptr<ui::ProgressIndicator> bar) : bar_(std::move(bar)) {}
    void set_indeterminate(bool indeterminate) override {
        if (auto bar = bar_.lock())
            bar->set_indeterminate(indeterminate);
    }
    void start_animation() override {
        if (auto bar = bar_.lock())
            bar->start_animation();
    }
    void stop_animation() override {
        if (auto bar = bar_.lock())
            bar->stop_animation();
    }
    void set_min_value(double value) override {
        if (auto bar = bar_.lock())
            (void)bar->set_range(value, std::max(value, bar->maximum()));
    }
    void set_max_value(double value) override {
        if (auto bar = bar_.lock())
            (void)bar->set_range(std::min(value, bar->minimum()), value);
    }
    void set_value(double value) override {
        if (auto bar = bar_.lock())
            bar->set_value(value);
    }

private:
    std::weak_ptr<ui::ProgressIndicator> bar_;
};

// Takes an outlet of a loaded view file (kLayoutMissingOutlet when it is missing or of another class).
template <typename T>
base::Status take_outlet(const ui::Layout& layout, std::string_view name, std::shared_ptr<T>& target) {
    auto view = layout.require<T>(name);
    CORVANE_TRY(view);
    target = *view;
    return base::Status();
}

} // namespace corvane::updater

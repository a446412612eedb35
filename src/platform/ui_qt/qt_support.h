// What the Qt backend and the desktop presenters share: starting Qt on the program's thread, the wait
// host that puts Qt's dispatcher and the RunLoop in one loop (see qt_desktop.h), the Painter over a
// QPainter, fonts, and PNG output. Internal to the Qt code; includes Qt headers.
#pragma once

#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/painter.h"
#include "platform/ui/text_metrics.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <filesystem>
#include <functional>
#include <vector>

class QSocketNotifier;
class QWidget;

namespace corvane::ui::qt {

// Makes the process's QApplication when there is none yet (it then lives as long as the process).
// kNotVisible-free: fails with kParamErr only when another kind of Qt application already exists.
base::Status start_qt();

// Each wait: the before-wait work (mirroring the model), then Qt's dispatcher sleeps on the loop's fds,
// its deadline and Qt's own sources together, serves one round of what woke it, and the ready fds are
// read back with a zero-time-out poll. A nested wait (a modal run started from a Qt event) switches the
// outer waits' notifiers off, so an fd closed in between is never polled.
class QtLoopHost final : public runloop::WaitHost {
public:
    void set_before_wait(std::function<void()> work) { before_wait_ = std::move(work); }
    int wait(pollfd* fds, std::size_t count, std::optional<runloop::Duration> timeout) override;

private:
    struct Level {
        std::vector<QSocketNotifier*> notifiers;
    };
    std::function<void()> before_wait_;
    std::vector<Level*> levels_;
};

QFont qfont_for(const Font& font);
QColor qcolor(const Color& color);

// Text measured in the fonts Qt draws with, so that text laid out run by run (styled runs, wrapping)
// lines up with what is drawn.
class QtTextMetrics final : public TextMetrics {
public:
    [[nodiscard]] double width(std::string_view text, const Font& font) const override;
    [[nodiscard]] double line_height(const Font& font) const override;
    [[nodiscard]] double descent(const Font& font) const override;
};

// The Painter over a QPainter: y-up model coordinates over Qt's y-down device of `height` points.
class QtPainter final : public Painter {
public:
    QtPainter(QPainter& painter, const TextMetrics& metrics, double height, double scale);

    void save() override { painter_.save(); }
    void restore() override { painter_.restore(); }
    void concat(const AffineTransform& transform) override;
    void clip(const Rect& rect) override;
    void fill_rect(const Rect& rect, const Color& color) override;
    void stroke_rect(const Rect& rect, const Color& color, double line_width) override;
    void fill_path(const Path& path, const Color& color) override;
    void stroke_path(const Path& path, const Color& color, double line_width) override;
    void draw_text(std::string_view text, Point origin, const TextStyle& style) override;
    void draw_image(const Image& image, const Rect& rect, double opacity) override;

private:
    QPainter& painter_;
    const TextMetrics& metrics_;
};

// Renders a widget and its children at `scale` into a PNG file (kIoErr when it cannot be written).
base::Status write_widget_png(QWidget& widget, const std::filesystem::path& file, double scale);

} // namespace corvane::ui::qt

/*
 * Starts the single QApplication the process uses, lets the run loop wait inside Qt's dispatcher,
 * and turns model fonts, colours, paths and drawing calls into Qt fonts, colours, painter paths
 * and QPainter work. QtLoopHost::wait runs once per loop turn: it calls the before-wait hook, then
 * either drains Qt events without blocking or blocks in processEvents until a socket notifier, the
 * deadline timer or another Qt source wakes it, and finally polls the fds again to report which
 * are ready. QtPainter flips its painter into the model's y-up space at construction, so every
 * later call takes model coordinates. draw_text and draw_image flip back locally so glyphs and
 * pictures stay upright.
 */
#include "platform/ui_qt/qt_support.h"

#include "platform/base/result.h"
#include "platform/ui/backend_choice.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace corvane::ui::qt {

// Succeeds at once if a QApplication already exists, fails if the existing instance has no
// widgets, and otherwise checks the display before Qt is constructed.
base::Status start_qt() {
    if (QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return base::Error(base::kParamErr, "Qt runs already, without widgets");
        return {};
    }
    // Qt ends the process when it cannot reach its display; a caller can fall back instead.
    if (auto reason = display_unreachable_from_environment())
        return base::Error(base::kParamErr, "Qt cannot start: " + *reason);
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "corvane";
    static char* argv[] = {name, nullptr};
    // Held for the process's life: Qt must not be torn down and started again.
    new QApplication(argc, argv);
    QApplication::setStyle("Fusion");
    // Closing the last window must not quit, since the run loop decides when the program ends.
    QApplication::setQuitOnLastWindowClosed(false);
    return {};
}

// Returns the number of ready fds, never negative: a failing poll's -1 is clamped to 0.
int QtLoopHost::wait(pollfd* fds, std::size_t count, std::optional<runloop::Duration> timeout) {
    if (before_wait_)
        before_wait_();
    // A zero-timeout poll first: when an fd is already ready or the caller asked not to wait, Qt
    // events are drained once and nothing blocks.
    const int ready = ::poll(fds, count, 0);
    if (ready != 0 || (timeout && *timeout <= runloop::Duration::zero())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return std::max(0, ::poll(fds, count, 0));
    }

    // A wait reached from inside an outer wait's processEvents turns off the outer levels'
    // notifiers, so they do not fire during this round.
    for (Level* outer : levels_)
        for (QSocketNotifier* notifier : outer->notifiers)
            notifier->setEnabled(false);
    Level level;
    levels_.push_back(&level);
    // Parent of every notifier made here, so all of them are deleted when this wait returns.
    QObject owner;
    // Keyed by fd and direction, so an fd listed twice for reading gets a single Read notifier.
    std::map<std::pair<int, QSocketNotifier::Type>, bool> made;
    for (std::size_t index = 0; index < count; ++index) {
        for (auto [bit, type] :
             {std::pair{POLLIN, QSocketNotifier::Read}, std::pair{POLLOUT, QSocketNotifier::Write}}) {
            if (!(fds[index].events & bit) || made[{fds[index].fd, type}])
                continue;
            made[{fds[index].fd, type}] = true;
            auto* notifier = new QSocketNotifier(fds[index].fd, type, &owner);
            // Level-triggered: once is enough to end this round.
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [notifier] { notifier->setEnabled(false); });
            level.notifiers.push_back(notifier);
        }
    }
    QTimer deadline;
    if (timeout) {
        // Rounded up so that 0.4 ms waits 1 ms instead of 0, and clamped to INT_MAX because QTimer
        // takes an int; the timer's expiry alone is enough to wake processEvents.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX)));
    }
    // Returns after handling events, whether a notifier fired, the deadline passed or some other
    // Qt source woke it.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    levels_.pop_back();
    // Readiness comes from a fresh poll, not from which notifier fired.
    return std::max(0, ::poll(fds, count, 0));
}

QFont qfont_for(const Font& font) {
    // Size scaled by 0.92, rounded, at least 1: 13 becomes 11.96, then 12 pixels; 0.5 becomes
    // 0.46, then 0, then 1.
    QFont qfont(font.is_system() ? QStringLiteral("DejaVu Sans") : QString::fromStdString(font.name));
    // A point of the model is a pixel at scale 1.
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size * 0.92))));
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    return qfont;
}

double QtTextMetrics::width(std::string_view text, const Font& font) const {
    return QFontMetricsF(qfont_for(font))
        .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

double QtTextMetrics::line_height(const Font& font) const {
    return QFontMetricsF(qfont_for(font)).lineSpacing();
}

double QtTextMetrics::descent(const Font& font) const {
    return QFontMetricsF(qfont_for(font)).descent();
}

QColor qcolor(const Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

namespace {

// Coordinates are copied unchanged because the painter is already in model space.
QPainterPath qpath(const Path& path) {
    QPainterPath result;
    for (const auto& element : path.elements()) {
        switch (element.kind) {
        case PathElement::Kind::MoveTo:
            result.moveTo(element.point.x, element.point.y);
            break;
        case PathElement::Kind::LineTo:
            result.lineTo(element.point.x, element.point.y);
            break;
        case PathElement::Kind::Close:
            result.closeSubpath();
            break;
        }
    }
    return result;
}

} // namespace

// Order matters: a model point (x, y) lands at device (x·scale, (height − y)·scale); with height
// 100 and scale 2, y 0 maps to 200 and y 100 to 0.
QtPainter::QtPainter(QPainter& painter, const TextMetrics& metrics, double height, double scale)
    : painter_(painter), metrics_(metrics) {
    painter_.scale(scale, scale);
    painter_.translate(0, height);
    painter_.scale(1, -1);
}

// Combined with the current transform, so the model's transform applies inside the y-up space.
void QtPainter::concat(const AffineTransform& t) {
    painter_.setWorldTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

// Intersects with the existing clip, so nested clips only narrow.
void QtPainter::clip(const Rect& rect) {
    painter_.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height), Qt::IntersectClip);
}

void QtPainter::fill_rect(const Rect& rect, const Color& color) {
    painter_.fillRect(QRectF(rect.x, rect.y, rect.width, rect.height), qcolor(color));
}

void QtPainter::stroke_rect(const Rect& rect, const Color& color, double line_width) {
    painter_.save();
    painter_.setPen(QPen(qcolor(color), line_width));
    painter_.setBrush(Qt::NoBrush);
    // Half a line in, so the stroke stays inside the rectangle as the views expect.
    painter_.drawRect(QRectF(rect.x + line_width / 2, rect.y + line_width / 2, rect.width - line_width,
                             rect.height - line_width));
    painter_.restore();
}

void QtPainter::fill_path(const Path& path, const Color& color) {
    painter_.fillPath(qpath(path), qcolor(color));
}

void QtPainter::stroke_path(const Path& path, const Color& color, double line_width) {
    painter_.strokePath(qpath(path), QPen(qcolor(color), line_width));
}

void QtPainter::draw_text(std::string_view text, Point origin, const TextStyle& style) {
    painter_.save();
    QFont font = qfont_for(style.font);
    font.setUnderline(style.underline);
    painter_.setFont(font);
    painter_.setPen(qcolor(style.color));
    // Raising the origin by the font's descent puts the baseline that far above it; the local flip
    // keeps glyphs from being mirrored.
    painter_.translate(origin.x, origin.y + metrics_.descent(style.font));
    painter_.scale(1, -1);
    painter_.drawText(QPointF(0, 0), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    painter_.restore();
}

void QtPainter::draw_image(const Image& image, const Rect& rect, double opacity) {
    QImage pixels;
    if (!image.file().empty())
        pixels.load(QString::fromStdString(image.file().string()));
    // Reached when there is no file name or the file fails to load.
    if (pixels.isNull()) {
        // No pixels to show: a labelled placeholder says which image goes there.
        fill_rect(rect, {0.85, 0.88, 0.95, opacity});
        stroke_rect(rect, {0.55, 0.6, 0.75, opacity}, 1);
        const Font font = Font::system(9);
        // Vertically centred: the text starts half a line height below the rectangle's middle.
        draw_text(image.name(), {rect.x + 3, rect.mid_y() - metrics_.line_height(font) / 2},
                  {font, {0.3, 0.3, 0.45, opacity}, false});
        return;
    }
    painter_.save();
    painter_.setOpacity(opacity);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves to the rectangle's top edge; unflipped images then draw downward so row 0 sits at the
    // top, flipped ones move back to the bottom and draw in y-up space.
    painter_.translate(rect.x, rect.y + rect.height);
    if (!image.is_flipped())
        painter_.scale(1, -1);
    else
        painter_.translate(0, -rect.height);
    painter_.drawImage(QRectF(0, 0, rect.width, rect.height), pixels);
    painter_.restore();
}

base::Status write_widget_png(QWidget& widget, const std::filesystem::path& file, double scale) {
    // A 400 by 300 widget at scale 2 gives 800 by 600 pixels; the device pixel ratio keeps the
    // widget drawing in points.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Pre-filled with the window colour so parts the widget does not paint are not left
    // transparent.
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image);
    if (!image.save(QString::fromStdString(file.string()), "PNG"))
        return base::Error(base::kIoErr, "cannot write " + file.string());
    return {};
}

} // namespace corvane::ui::qt

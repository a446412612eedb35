// A painter that records what is drawn as a display list, for tests. Every item is kept in the
// coordinates of the view the walk started from (the transforms in force are applied), together with
// the label of the view that drew it. `lines()` gives one readable line per item:
//
//   fill_rect {0 0 420 120} #ededed                      [content]
//   stroke_rect {0 0 100 50} #000000 width=3             [graph]
//   stroke_path #ff0000 width=1 M 10 20 L 30 20 L 30 5   [callouts]
//   text "Restore defaults?" {104 100} System-Bold 13 #000000 underline rotated=90   [alertMessage]
//   image "AlertIcon" {24 52 64 64} opacity=1            [displayIcon]
//
// The label is that of the innermost view being drawn: its name, or its class name when it has none.
#pragma once

#include "platform/ui/painter.h"

#include <string>
#include <vector>

namespace corvane::ui {

struct DisplayItem {
    enum class Kind { FillRect, StrokeRect, FillPath, StrokePath, Text, Image };
    Kind kind = Kind::FillRect;
    std::string view;
    Rect rect;                     // rectangles, images; the bounds of paths
    std::vector<PathElement> path; // paths, transformed
    std::string text;              // text, image name
    Point origin;                  // text
    TextStyle style;               // text
    Color color;                   // everything but images
    double line_width = 0;         // strokes
    double opacity = 1;            // images
    double rotation = 0;           // degrees of the transform in force
};

std::string describe(const DisplayItem& item);

class RecordingPainter final : public Painter {
public:
    void save() override;
    void restore() override;
    void concat(const AffineTransform& transform) override;
    void clip(const Rect& rect) override;
    void begin_view(std::string_view label) override;
    void end_view() override;

    void fill_rect(const Rect& rect, const Color& color) override;
    void stroke_rect(const Rect& rect, const Color& color, double line_width) override;
    void fill_path(const Path& path, const Color& color) override;
    void stroke_path(const Path& path, const Color& color, double line_width) override;
    void draw_text(std::string_view text, Point origin, const TextStyle& style) override;
    void draw_image(const Image& image, const Rect& rect, double opacity) override;

    [[nodiscard]] const std::vector<DisplayItem>& items() const { return items_; }
    // One `describe` line per item, each followed by "   [label]".
    [[nodiscard]] std::vector<std::string> lines() const;
    // The `describe` lines of the items one view drew (without labels).
    [[nodiscard]] std::vector<std::string> lines_of(std::string_view view) const;
    // The texts drawn, in order.
    [[nodiscard]] std::vector<std::string> texts() const;
    void clear();

private:
    DisplayItem& add(DisplayItem::Kind kind, const Color& color);

    struct State {
        AffineTransform transform;
    };
    State state_;
    std::vector<State> saved_;
    std::vector<std::string> views_;
    std::vector<DisplayItem> items_;
};

} // namespace corvane::ui

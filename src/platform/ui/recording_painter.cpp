/*
 * Implements Painter by recording one DisplayItem per drawing call instead of drawing pixels. Each
 * call maps its geometry through the current transform, tags it with the innermost view label and
 * the rotation, and appends it. save and restore keep a stack of transforms, and begin_view and
 * end_view keep a stack of labels. The query methods render or filter the recorded list after
 * drawing.
 */
#include "platform/ui/recording_painter.h"

namespace corvane::ui {
namespace {

std::string describe_path(const std::vector<PathElement>& path) {
    std::string text;
    // Each element starts with a space, so the result can be appended directly after the colour or
    // width.
    for (const auto& element : path) {
        switch (element.kind) {
        case PathElement::Kind::MoveTo:
            text += " M " + format_number(element.point.x) + " " + format_number(element.point.y);
            break;
        case PathElement::Kind::LineTo:
            text += " L " + format_number(element.point.x) + " " + format_number(element.point.y);
            break;
        case PathElement::Kind::Close:
            text += " Z";
            break;
        }
    }
    return text;
}

} // namespace

std::string describe(const DisplayItem& item) {
    std::string text;
    switch (item.kind) {
    case DisplayItem::Kind::FillRect:
        text = "fill_rect " + to_string(item.rect) + " " + to_string(item.color);
        break;
    case DisplayItem::Kind::StrokeRect:
        text = "stroke_rect " + to_string(item.rect) + " " + to_string(item.color) +
               " width=" + format_number(item.line_width);
        break;
    case DisplayItem::Kind::FillPath:
        text = "fill_path " + to_string(item.color) + describe_path(item.path);
        break;
    case DisplayItem::Kind::StrokePath:
        text = "stroke_path " + to_string(item.color) + " width=" + format_number(item.line_width) +
               describe_path(item.path);
        break;
    case DisplayItem::Kind::Text:
        text = "text \"" + item.text + "\" " + to_string(item.origin) + " " + to_string(item.style.font) +
               " " + to_string(item.style.color);
        if (item.style.underline)
            text += " underline";
        break;
    case DisplayItem::Kind::Image:
        text =
            "image \"" + item.text + "\" " + to_string(item.rect) + " opacity=" + format_number(item.opacity);
        break;
    }
    // The rotation is appended for every kind, and only when the transform in force is rotated.
    if (item.rotation != 0)
        text += " rotated=" + format_number(item.rotation);
    return text;
}

void RecordingPainter::save() {
    saved_.push_back(state_);
}

void RecordingPainter::restore() {
    // An unbalanced restore is ignored and leaves the current transform.
    if (saved_.empty())
        return;
    state_ = saved_.back();
    saved_.pop_back();
}

void RecordingPainter::concat(const AffineTransform& transform) {
    // Only the transform is combined here; every later item is mapped through the combined result.
    state_.transform = state_.transform.after(transform);
}

void RecordingPainter::clip(const Rect&) {
    // The display list keeps everything drawn; clipping is the pixel backends' business.
}

void RecordingPainter::begin_view(std::string_view label) {
    views_.emplace_back(label);
}

void RecordingPainter::end_view() {
    // Extra end_view calls are ignored; items drawn after them take the next outer label, or none.
    if (!views_.empty())
        views_.pop_back();
}

// The returned reference points into items_ and stays valid only until the next add, so callers
// fill in the item before drawing anything else.
DisplayItem& RecordingPainter::add(DisplayItem::Kind kind, const Color& color) {
    DisplayItem item;
    item.kind = kind;
    item.color = color;
    // Items drawn outside any begin_view get an empty label.
    item.view = views_.empty() ? std::string() : views_.back();
    const double rotation = state_.transform.rotation_degrees();
    item.rotation = rotation == 0 ? 0 : rotation; // no "-0"
    items_.push_back(std::move(item));
    return items_.back();
}

void RecordingPainter::fill_rect(const Rect& rect, const Color& color) {
    add(DisplayItem::Kind::FillRect, color).rect = state_.transform.apply(rect);
}

void RecordingPainter::stroke_rect(const Rect& rect, const Color& color, double line_width) {
    auto& item = add(DisplayItem::Kind::StrokeRect, color);
    item.rect = state_.transform.apply(rect);
    item.line_width = line_width;
}

void RecordingPainter::fill_path(const Path& path, const Color& color) {
    // The path is transformed first, so both its elements and its bounds (stored in rect) are in
    // the outer coordinates.
    const Path transformed = path.transformed(state_.transform);
    auto& item = add(DisplayItem::Kind::FillPath, color);
    item.path = transformed.elements();
    item.rect = transformed.bounds();
}

void RecordingPainter::stroke_path(const Path& path, const Color& color, double line_width) {
    const Path transformed = path.transformed(state_.transform);
    auto& item = add(DisplayItem::Kind::StrokePath, color);
    item.path = transformed.elements();
    item.rect = transformed.bounds();
    item.line_width = line_width;
}

void RecordingPainter::draw_text(std::string_view text, Point origin, const TextStyle& style) {
    auto& item = add(DisplayItem::Kind::Text, style.color);
    item.text = std::string(text);
    // Only the origin is mapped; the style is stored as given, and the rotation is recorded
    // separately.
    item.origin = state_.transform.apply(origin);
    item.style = style;
}

void RecordingPainter::draw_image(const Image& image, const Rect& rect, double opacity) {
    auto& item = add(DisplayItem::Kind::Image, Color::clear());
    // Images carry a clear colour and are identified by their name in the text field.
    item.text = image.name();
    item.rect = state_.transform.apply(rect);
    item.opacity = opacity;
}

std::vector<std::string> RecordingPainter::lines() const {
    std::vector<std::string> result;
    for (const auto& item : items_)
        result.push_back(describe(item) + "   [" + item.view + "]");
    return result;
}

std::vector<std::string> RecordingPainter::lines_of(std::string_view view) const {
    std::vector<std::string> result;
    // Labels must match exactly, and the label suffix that lines adds is left off.
    for (const auto& item : items_)
        if (item.view == view)
            result.push_back(describe(item));
    return result;
}

std::vector<std::string> RecordingPainter::texts() const {
    std::vector<std::string> result;
    for (const auto& item : items_)
        if (item.kind == DisplayItem::Kind::Text)
            result.push_back(item.text);
    return result;
}

void RecordingPainter::clear() {
    // Only the items are dropped; the transform, the saved stack and the view stack stay as they
    // are.
    items_.clear();
}

} // namespace corvane::ui

/*
 * Keeps an AttributedString and a character-based selection, and edits it through
 * replace_selection, which converts the selection to bytes and writes in the typing attributes.
 * Typing goes key_down, then insert_text, then replace_selection, then text_changed, so only edits
 * made through the keyboard or insert_text reach the change callback. Layout is recomputed on
 * every call to layout, link_areas or draw, always word-wrapped to the frame width. Clicks
 * hit-test the link rectangles built from that layout before the view takes the focus.
 */
#include "platform/ui/text_view.h"

#include "platform/ui/errors.h"
#include "platform/ui/internal/text_editing.h"
#include "platform/ui/internal/utf8.h"
#include "platform/ui/text_drawing.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace corvane::ui {

using internal::character_count;

TextView::TextView(Rect frame) : View(frame) {
    text_ = AttributedString(std::string(), typing_);
}

void TextView::set_string(std::string text) {
    text_ = AttributedString(std::move(text), typing_);
    // The selection counts characters, not bytes, so the caret at the end is the character count.
    selection_ = {character_count(text_.text()), 0};
    set_needs_display();
}

void TextView::set_attributed_string(AttributedString text) {
    text_ = std::move(text);
    selection_ = {character_count(text_.text()), 0};
    set_needs_display();
}

void TextView::set_font(const Font& font) {
    typing_.font = font;
    AttributedString restyled;
    // Rebuilds the text run by run, keeping each run's colour, underline and link but putting
    // every run in the new font.
    for (const TextRun& run : text_.runs()) {
        TextAttributes attributes = run.attributes;
        attributes.font = font;
        restyled.append(std::string_view(text_.text()).substr(run.start, run.length), attributes);
    }
    // An empty text yields no runs, so the existing string is kept and only the typing font
    // changes.
    if (!text_.empty())
        text_ = std::move(restyled);
    set_needs_display();
}

void TextView::set_text_color(const Color& color) {
    // Only later typing uses the colour; runs already in the text keep theirs.
    typing_.color = color;
    set_needs_display();
}

void TextView::set_draws_background(bool value) {
    draws_background_ = value;
    set_needs_display();
}

void TextView::set_background_color(const Color& color) {
    background_ = color;
    set_needs_display();
}

void TextView::set_alignment(TextAlignment alignment) {
    alignment_ = alignment;
    set_needs_display();
}

void TextView::set_selection(TextRange range) {
    selection_ = internal::clamped_selection(range, character_count(text_.text()));
}

void TextView::select_all() {
    selection_ = {0, character_count(text_.text())};
}

std::string TextView::selected_text() const {
    // byte_span turns the character selection into bytes, so the substring never splits a UTF-8
    // sequence.
    const internal::ByteSpan span = internal::byte_span(text_.text(), selection_);
    return text_.text().substr(span.start, span.length);
}

void TextView::replace_selection(std::string_view text) {
    const internal::ByteSpan span = internal::byte_span(text_.text(), selection_);
    text_.replace(span.start, span.length, text, typing_);
    // The caret lands after the inserted text: with the selection at character 4 and "ab"
    // inserted, it moves to 6, even if a range was selected.
    selection_ = {selection_.location + character_count(text), 0};
    set_needs_display();
}

void TextView::text_changed() {
    if (on_text_change_) {
        // Keeps the view alive and copies the callback, so the call stays valid even if the
        // callback drops the view or replaces its own callback.
        auto keep = shared_from_this();
        TextChange callback = on_text_change_;
        callback(*this);
    }
}

bool TextView::insert_text(std::string_view text) {
    if (!editable_)
        return false;
    replace_selection(text);
    text_changed();
    return true;
}

TextLayout TextView::layout(const TextMetrics& metrics) const {
    return layout_text(text_, frame().width, LineBreakMode::WordWrap, metrics);
}

double TextView::used_height(const TextMetrics& metrics) const {
    return layout(metrics).used.height;
}

std::vector<TextRun> TextView::link_runs() const {
    std::vector<TextRun> runs;
    for (const TextRun& run : text_.runs())
        if (run.attributes.link && run.length > 0)
            runs.push_back(run);
    return runs;
}

std::vector<LinkArea> TextView::link_areas(const TextMetrics& metrics) const {
    std::vector<LinkArea> areas;
    const TextLayout lines = layout(metrics);
    for (const TextRun& run : link_runs()) {
        LinkArea area{*run.attributes.link, run.start, run.length, {}};
        for (const TextLine& line : lines.lines) {
            // Fragment x values start at the line, so each line is shifted by its own alignment
            // offset.
            const double x0 = aligned_x(alignment_, line.width, frame().width);
            for (const LineFragment& fragment : line.fragments) {
                const size_t start = std::max(fragment.start, run.start);
                const size_t end = std::min(fragment.start + fragment.length, run.start + run.length);
                // Skips fragments that share no bytes with the link run.
                if (start >= end)
                    continue;
                // The part of the fragment the run covers.
                const Font& font = text_.runs()[fragment.run_index].attributes.font;
                const std::string_view bytes(text_.text());
                // The run may start inside a fragment; the width of the fragment's bytes before it
                // gives the rectangle's left edge.
                const double before =
                    metrics.width(bytes.substr(fragment.start, start - fragment.start), font);
                const double width = metrics.width(bytes.substr(start, end - start), font);
                // Lines are measured down from the top, but views are y up: a line at top 0 and
                // height 16 in a 100-high view has its rectangle at y 84.
                area.rects.push_back(
                    {x0 + fragment.x + before, frame().height - line.top - line.height, width, line.height});
            }
        }
        areas.push_back(std::move(area));
    }
    return areas;
}

base::Status TextView::user_clicked_link(size_t index) {
    const auto runs = link_runs();
    // The index is checked before the selectable flag, so an index that is out of range reports
    // kNoSuchItem even in a view that is not selectable.
    if (index >= runs.size())
        return base::Error(kNoSuchItem, label() + " has no link " + std::to_string(index));
    if (!is_selectable())
        return base::Error(kDisabled, label() + " is neither selectable nor editable");
    if (on_link_clicked_) {
        auto keep = shared_from_this();
        LinkClicked callback = on_link_clicked_;
        callback(*this, *runs[index].attributes.link);
    }
    return {};
}

bool TextView::key_down(const KeyEvent& event) {
    if (!editable_)
        return false;
    const size_t count = character_count(text_.text());
    switch (event.key) {
    case Key::Character:
        // Command and Control characters are left unhandled for other responders.
        if (has(event.modifiers, Modifiers::Command) || has(event.modifiers, Modifiers::Control))
            return false;
        insert_text(internal::encode(event.character));
        return true;
    case Key::Return:
    case Key::Enter:
        insert_text("\n");
        return true;
    case Key::Tab:
        insert_text("\t");
        return true;
    case Key::Backspace:
    case Key::ForwardDelete:
        // When there is nothing to delete, the key still counts as handled and no change is
        // reported.
        if (!internal::select_for_delete(selection_, event.key, count))
            return true;
        replace_selection("");
        text_changed();
        return true;
    case Key::LeftArrow:
        // Collapses to one character before the selection's start; at 0 it stays at 0.
        selection_ = {selection_.location ? selection_.location - 1 : 0, 0};
        return true;
    case Key::RightArrow:
        // With a range selected the caret goes to its end; otherwise it moves one character on.
        // From location 3 with length 2 it goes to 5, from 3 with length 0 to 4, and it is clamped
        // to the character count.
        selection_ = {std::min(count, selection_.location + selection_.length + (selection_.length ? 0 : 1)),
                      0};
        return true;
    case Key::Home:
        selection_ = {0, 0};
        return true;
    case Key::End:
        selection_ = {count, 0};
        return true;
    default:
        return false;
    }
}

void TextView::mouse_down(const MouseEvent& event) {
    Window* owner = window();
    if (!owner)
        return;
    // The link areas are in the view's coordinates, so the click is converted out of the root's.
    const Point local = convert_from_root(event.location);
    const auto areas = link_areas(owner->text_metrics());
    for (size_t i = 0; i < areas.size(); ++i)
        for (const Rect& rect : areas[i].rects)
            if (rect.contains(local)) {
                (void)user_clicked_link(i);
                return;
            }
    if (accepts_first_responder())
        owner->make_first_responder(this);
}

void TextView::draw(DrawContext& context) {
    // The background covers the whole bounds before the text is drawn over it.
    if (draws_background_)
        context.painter.fill_rect(bounds(), background_);
    const TextLayout lines = layout(context.metrics);
    draw_text_layout(context.painter, text_, lines, bounds(), alignment_);
}

} // namespace corvane::ui

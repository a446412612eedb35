// Text views: multi-line attributed text, optionally editable or selectable, with links.
//
// Typing (when editable and focused) inserts at the selection in the typing attributes (the view's font
// and colour); Return inserts a line break and Tab a tab, so neither leaves the view. Each change made by
// typing calls the text-change callback; the setters call nothing.
//
// A link is a run whose attributes carry a URL. Clicking one (when the view is selectable or editable)
// calls the link callback with the URL; opening it is the owner's business (the workspace).
// Lines are laid out over the view's full width from its top, with no padding.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_layout.h"
#include "platform/ui/view.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::ui {

struct LinkArea {
    std::string url;
    size_t start = 0; // byte range of the run
    size_t length = 0;
    std::vector<Rect> rects; // in the view's coordinates, one per line the link occupies
};

class TextView : public View {
public:
    using TextChange = std::function<void(TextView& view)>;
    using LinkClicked = std::function<void(TextView& view, const std::string& url)>;

    explicit TextView(Rect frame = {});

    [[nodiscard]] std::string_view class_name() const override { return "TextView"; }

    [[nodiscard]] const std::string& string() const { return text_.text(); }
    // Replaces the text with plain text in the typing attributes; the caret goes to the end.
    void set_string(std::string text);
    [[nodiscard]] const AttributedString& attributed_string() const { return text_; }
    void set_attributed_string(AttributedString text);

    [[nodiscard]] const TextAttributes& typing_attributes() const { return typing_; }
    void set_font(const Font& font);
    void set_text_color(const Color& color);
    [[nodiscard]] bool is_editable() const { return editable_; }
    void set_editable(bool editable) { editable_ = editable; }
    [[nodiscard]] bool is_selectable() const { return selectable_ || editable_; }
    void set_selectable(bool selectable) { selectable_ = selectable; }
    [[nodiscard]] bool draws_background() const { return draws_background_; }
    void set_draws_background(bool value);
    [[nodiscard]] const Color& background_color() const { return background_; }
    void set_background_color(const Color& color);
    [[nodiscard]] TextAlignment alignment() const { return alignment_; }
    void set_alignment(TextAlignment alignment);

    [[nodiscard]] TextRange selection() const { return selection_; }
    void set_selection(TextRange range);
    void select_all();
    [[nodiscard]] std::string selected_text() const;

    void set_on_text_change(TextChange callback) { on_text_change_ = std::move(callback); }
    void set_on_link_clicked(LinkClicked callback) { on_link_clicked_ = std::move(callback); }
    // Types `text` over the selection; answers whether it typed (the view must be editable).
    bool insert_text(std::string_view text);

    [[nodiscard]] TextLayout layout(const TextMetrics& metrics) const;
    // The height the text needs at the view's width.
    [[nodiscard]] double used_height(const TextMetrics& metrics) const;
    [[nodiscard]] std::vector<LinkArea> link_areas(const TextMetrics& metrics) const;
    // The user clicked the `index`-th link (in text order): the link callback runs with its URL.
    // kNoSuchItem when there is no such link; kDisabled when the view is neither selectable nor editable.
    base::Status user_clicked_link(size_t index);

    [[nodiscard]] bool accepts_first_responder() const override { return is_selectable(); }
    bool key_down(const KeyEvent& event) override;
    void mouse_down(const MouseEvent& event) override;
    void draw(DrawContext& context) override;

private:
    void replace_selection(std::string_view text);
    void text_changed();
    [[nodiscard]] std::vector<TextRun> link_runs() const;

    AttributedString text_;
    TextAttributes typing_;
    bool editable_ = true;
    bool selectable_ = true;
    bool draws_background_ = true;
    Color background_ = Color::text_background();
    TextAlignment alignment_ = TextAlignment::Natural;
    TextRange selection_;
    TextChange on_text_change_;
    LinkClicked on_link_clicked_;
};

} // namespace corvane::ui

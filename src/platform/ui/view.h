// Views: the retained tree every window shows. A view has a frame in its superview's coordinates (y up,
// origin at the bottom-left), subviews in back-to-front order, a name (the outlet name a layout gave
// it, used by dumps and display lists), a tag, a tool tip and a needs-display flag.
//
// Hiding. Two kinds exist, as on the platform: the hidden flag (`set_hidden`), and hiding by position
// (`hide_view` moves a view 15000 points to the left when its left edge is at -1000 or more; `show_view`
// moves it back when its left edge is below -1000; each answers whether it moved). `is_visible` is the
// one test everything uses (hit testing, clicks, key-view loops, default buttons, drawing): a view is
// visible when neither it nor an ancestor is hidden, none has its left edge below -1000, and each lies
// at least partly inside its superview's bounds.
//
// Ownership: a superview owns its subviews (shared pointers, so outlets can hold them too). Views are
// always made with std::make_shared. A view removed from its superview keeps its own subviews.
//
// Callbacks: views call nothing on their own. Event methods (mouse_down, key_down) run when the window
// delivers an event; setters never send actions or notifications. Not thread-safe.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/events.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/painter.h"
#include "platform/ui/text_metrics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

class Window;

// How a view follows its superview's size (the platform's autoresizing mask): the flexible parts share
// a change of size equally.
enum AutoresizingMask : uint32_t {
    kNotSizable = 0,
    kMinXMargin = 1,
    kWidthSizable = 2,
    kMaxXMargin = 4,
    kMinYMargin = 8,
    kHeightSizable = 16,
    kMaxYMargin = 32,
};

enum class Ordering { Above, Below };

struct DrawContext {
    Painter& painter;
    const TextMetrics& metrics;
};

struct CursorRect {
    Rect rect;
    ImagePointer cursor;
    Point hot_spot;
};

class View : public ActionSender, public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The class as dumps and display lists name it.
    [[nodiscard]] virtual std::string_view class_name() const { return "View"; }
    [[nodiscard]] const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    // The name, or the class name for an unnamed view.
    [[nodiscard]] std::string label() const;
    [[nodiscard]] int64_t tag() const { return tag_; }
    void set_tag(int64_t tag) { tag_ = tag; }

    // Geometry.
    [[nodiscard]] const Rect& frame() const { return frame_; }
    void set_frame(const Rect& frame);
    void set_frame_origin(Point origin);
    void set_frame_size(Size size);
    [[nodiscard]] Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    // Turns the view around its frame origin when it is drawn (hit testing ignores the turn).
    [[nodiscard]] double frame_rotation() const { return rotation_; }
    void set_frame_rotation(double degrees);
    [[nodiscard]] uint32_t autoresizing_mask() const { return autoresizing_mask_; }
    void set_autoresizing_mask(uint32_t mask) { autoresizing_mask_ = mask; }
    [[nodiscard]] bool autoresizes_subviews() const { return autoresizes_subviews_; }
    void set_autoresizes_subviews(bool value) { autoresizes_subviews_ = value; }

    // The tree.
    [[nodiscard]] View* superview() const { return superview_; }
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Adds (or moves) a view above or below all subviews, or above or below `relative_to`. kParamErr for
    // a null view, the view itself or one of its ancestors, or a `relative_to` that is not a subview.
    base::Status add_subview(std::shared_ptr<View> view, Ordering ordering = Ordering::Above,
                             const View* relative_to = nullptr);
    void remove_from_superview();
    // Puts `replacement` where `old` was (same place in the order). kParamErr when `old` is not a subview.
    base::Status replace_subview(View& old, std::shared_ptr<View> replacement);
    [[nodiscard]] bool is_descendant_of(const View& view) const;
    // This view or the first descendant (depth first, back to front) with that name or tag.
    [[nodiscard]] View* find_view(std::string_view name);
    [[nodiscard]] View* view_with_tag(int64_t tag);
    template <typename T>
    T* find(std::string_view name) {
        return dynamic_cast<T*>(find_view(name));
    }
    // The window whose content this view is in, or null.
    [[nodiscard]] Window* window() const;

    // Hiding (see the header comment).
    [[nodiscard]] bool is_hidden() const { return hidden_; }
    void set_hidden(bool hidden);
    bool hide_view();
    bool show_view();
    [[nodiscard]] bool is_moved_off() const { return frame_.x < kHiddenViewThreshold; }
    [[nodiscard]] bool is_visible() const;
    // The part of the bounds that lies inside every ancestor (empty when not visible).
    [[nodiscard]] Rect visible_rect() const;

    [[nodiscard]] const std::string& tool_tip() const { return tool_tip_; }
    void set_tool_tip(std::string text) { tool_tip_ = std::move(text); }
    [[nodiscard]] bool needs_display() const { return needs_display_; }
    void set_needs_display(bool value = true) { needs_display_ = value; }
    // Whether this view or a descendant needs display.
    [[nodiscard]] bool tree_needs_display() const;

    // Cursor rectangles (in this view's coordinates), rebuilt by `reset_cursor_rects`.
    [[nodiscard]] const std::vector<CursorRect>& cursor_rects() const { return cursor_rects_; }
    void add_cursor_rect(const Rect& rect, ImagePointer cursor, Point hot_spot);
    void discard_cursor_rects() { cursor_rects_.clear(); }
    virtual void reset_cursor_rects(const TextMetrics& metrics) { (void)metrics; }

    // Coordinates.
    [[nodiscard]] Point convert_to_root(Point point) const;
    [[nodiscard]] Point convert_from_root(Point point) const;
    [[nodiscard]] Rect convert_rect_to_root(const Rect& rect) const;
    // A point of `from`'s coordinates in this view's (both in the same tree).
    [[nodiscard]] Point convert_point(Point point, const View& from) const;

    // Events.
    // The front-most visible view under a point given in the superview's coordinates.
    [[nodiscard]] virtual View* hit_test(Point point);
    virtual void mouse_down(const MouseEvent& event);
    // Answers whether the key was handled.
    virtual bool key_down(const KeyEvent& event);
    [[nodiscard]] virtual bool accepts_first_responder() const { return false; }
    // Whether a Tab can move the focus here: it accepts the focus and is visible.
    [[nodiscard]] virtual bool can_become_key_view() const;
    virtual void did_become_first_responder() {}
    virtual void did_resign_first_responder() {}
    [[nodiscard]] View* next_key_view() const { return next_key_view_.lock().get(); }
    void set_next_key_view(View* view);

    // Drawing. `draw` paints this view alone in its own coordinates; `display` paints it and its visible
    // subviews (each moved to its frame, turned and clipped) and clears their needs-display flags.
    virtual void draw(DrawContext& context);
    void display(Painter& painter, const TextMetrics& metrics);

protected:
    // The size changed from `old_size`: lays the subviews out by their autoresizing masks.
    virtual void resize_subviews(Size old_size);

private:
    friend class Window;

    std::string name_;
    int64_t tag_ = 0;
    Rect frame_;
    double rotation_ = 0;
    uint32_t autoresizing_mask_ = kNotSizable;
    bool autoresizes_subviews_ = true;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    Window* window_ = nullptr; // set on a window's content view only
    bool hidden_ = false;
    std::string tool_tip_;
    bool needs_display_ = true;
    std::weak_ptr<View> next_key_view_;
    std::vector<CursorRect> cursor_rects_;
};

using ViewPointer = std::shared_ptr<View>;

} // namespace corvane::ui

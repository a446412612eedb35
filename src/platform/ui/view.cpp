/*
 * Keeps the view tree as shared pointers downward and raw superview pointers upward, and every
 * mutation updates both sides. Geometry walks up the superview chain by adding frame origins.
 * Visibility, hit testing and display use the same tests: the hidden flag, the moved-off position,
 * and overlap with the superview. Size changes flow down through resize_subviews by the
 * autoresizing masks. Changes mark needs-display flags that display clears as it paints the tree
 * depth first.
 */
#include "platform/ui/view.h"

#include "platform/ui/window.h"

#include <algorithm>

namespace corvane::ui {
namespace {

// One axis of the autoresizing rule: the flexible parts share the change equally.
void autoresize_axis(double& origin, double& length, double delta, bool min_flexible, bool size_flexible,
                     bool max_flexible) {
    // Counts the flexible parts; the change is split evenly among them.
    const int parts = int{min_flexible} + int{size_flexible} + int{max_flexible};
    if (parts == 0 || delta == 0)
        return;
    // With a change of 30 and a flexible left margin and width, each gets 15: the origin moves 15
    // and the length grows 15. A flexible right margin takes its share by leaving the origin and
    // length alone.
    const double share = delta / parts;
    if (min_flexible)
        origin += share;
    if (size_flexible)
        length = std::max(0.0, length + share);
}

} // namespace

View::~View() {
    // Subviews may outlive this view through other shared pointers, so their back pointers are
    // cleared to avoid pointing to a destroyed view.
    for (auto& subview : subviews_)
        subview->superview_ = nullptr;
}

std::string View::label() const {
    return name_.empty() ? std::string(class_name()) : name_;
}

void View::set_frame(const Rect& frame) {
    const Size old_size = frame_.size();
    frame_ = frame;
    set_needs_display();
    // Subviews are laid out only when the size changed, not for a move, and they are measured
    // against the old size.
    if (old_size != frame.size() && autoresizes_subviews_)
        resize_subviews(old_size);
}

void View::set_frame_origin(Point origin) {
    set_frame({origin.x, origin.y, frame_.width, frame_.height});
}

void View::set_frame_size(Size size) {
    set_frame({frame_.x, frame_.y, size.width, size.height});
}

void View::set_frame_rotation(double degrees) {
    rotation_ = degrees;
    set_needs_display();
}

void View::resize_subviews(Size old_size) {
    const double dx = frame_.width - old_size.width;
    const double dy = frame_.height - old_size.height;
    for (auto& subview : subviews_) {
        const uint32_t mask = subview->autoresizing_mask_;
        // Views with no mask keep their frames.
        if (mask == kNotSizable)
            continue;
        Rect frame = subview->frame_;
        autoresize_axis(frame.x, frame.width, dx, mask & kMinXMargin, mask & kWidthSizable,
                        mask & kMaxXMargin);
        autoresize_axis(frame.y, frame.height, dy, mask & kMinYMargin, mask & kHeightSizable,
                        mask & kMaxYMargin);
        subview->set_frame(frame);
    }
}

base::Status View::add_subview(std::shared_ptr<View> view, Ordering ordering, const View* relative_to) {
    if (!view)
        return base::Error(base::kParamErr, "add_subview: no view");
    // is_descendant_of(*view) is true when this view lies inside `view`; adding it would create a
    // cycle.
    if (view.get() == this || is_descendant_of(*view))
        return base::Error(base::kParamErr, "add_subview: " + view->label() + " contains " + label());
    // The view itself is rejected as `relative_to`, because it is removed before the position is
    // looked up and would not be found.
    if (relative_to && (relative_to == view.get() || relative_to->superview_ != this))
        return base::Error(base::kParamErr,
                           "add_subview: the relative view is not another subview of " + label());
    // Detaches first, even from this view, so a view that is moved within its own superview is not
    // listed twice, and the position is searched after the removal.
    view->remove_from_superview();
    // Subviews go back to front, so Above appends at the end and Below inserts at the front.
    auto position = ordering == Ordering::Above ? subviews_.end() : subviews_.begin();
    if (relative_to) {
        position = std::find_if(subviews_.begin(), subviews_.end(),
                                [&](const auto& subview) { return subview.get() == relative_to; });
        if (ordering == Ordering::Above)
            ++position;
    }
    view->superview_ = this;
    subviews_.insert(position, std::move(view));
    set_needs_display();
    return {};
}

void View::remove_from_superview() {
    View* parent = superview_;
    if (!parent)
        return;
    // Without this, erasing the last shared pointer would destroy the view while its method is
    // still running.
    auto keep = shared_from_this(); // the superview may hold the last reference
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const auto& subview) { return subview.get() == this; }),
                   siblings.end());
    superview_ = nullptr;
    parent->set_needs_display();
}

base::Status View::replace_subview(View& old, std::shared_ptr<View> replacement) {
    if (old.superview_ != this)
        return base::Error(base::kParamErr,
                           "replace_subview: " + old.label() + " is not a subview of " + label());
    if (!replacement)
        return base::Error(base::kParamErr, "replace_subview: no replacement");
    if (replacement.get() == &old)
        return {};
    if (replacement.get() == this || is_descendant_of(*replacement))
        return base::Error(base::kParamErr,
                           "replace_subview: " + replacement->label() + " contains " + label());
    // Detaching the replacement may remove a sibling and shift positions, so `old` is looked up
    // only after it.
    replacement->remove_from_superview();
    auto position = std::find_if(subviews_.begin(), subviews_.end(),
                                 [&](const auto& subview) { return subview.get() == &old; });
    // Holds `old` until the function returns, since overwriting its slot may release the last
    // reference.
    auto keep = *position;
    old.superview_ = nullptr;
    replacement->superview_ = this;
    *position = std::move(replacement);
    set_needs_display();
    return {};
}

bool View::is_descendant_of(const View& view) const {
    // Only strict ancestors count; a view is not its own descendant.
    for (const View* ancestor = superview_; ancestor; ancestor = ancestor->superview_)
        if (ancestor == &view)
            return true;
    return false;
}

View* View::find_view(std::string_view name) {
    // Pre-order depth first: this view, then each subview's whole subtree in back-to-front order,
    // so the first match in that order wins.
    if (name_ == name)
        return this;
    for (auto& subview : subviews_)
        if (View* found = subview->find_view(name))
            return found;
    return nullptr;
}

View* View::view_with_tag(int64_t tag) {
    if (tag_ == tag)
        return this;
    for (auto& subview : subviews_)
        if (View* found = subview->view_with_tag(tag))
            return found;
    return nullptr;
}

Window* View::window() const {
    const View* root = this;
    while (root->superview_)
        root = root->superview_;
    // Only the root's window pointer is set, so every view in a window's tree finds the window
    // through its root.
    return root->window_;
}

void View::set_hidden(bool hidden) {
    if (hidden_ == hidden)
        return;
    hidden_ = hidden;
    set_needs_display();
    if (superview_)
        superview_->set_needs_display();
}

bool View::hide_view() {
    // A view already past the threshold is not moved again, so repeated hide calls do not push it
    // further.
    if (frame_.x < kHiddenViewThreshold)
        return false;
    set_frame_origin({frame_.x - kHiddenViewOffset, frame_.y});
    if (superview_)
        superview_->set_needs_display();
    return true;
}

bool View::show_view() {
    // Only a moved-off view is moved back; one that is already in place is left where it is.
    if (frame_.x >= kHiddenViewThreshold)
        return false;
    set_frame_origin({frame_.x + kHiddenViewOffset, frame_.y});
    if (superview_)
        superview_->set_needs_display();
    return true;
}

bool View::is_visible() const {
    for (const View* view = this; view; view = view->superview_) {
        if (view->hidden_ || view->is_moved_off())
            return false;
        // The root has no superview, so its frame is never tested for overlap, though its hidden
        // and moved-off state are.
        if (view->superview_ && !overlaps(view->frame_, view->superview_->bounds()))
            return false;
    }
    return true;
}

Rect View::visible_rect() const {
    if (!is_visible())
        return {};
    Rect rect = bounds();
    double dx = 0;
    double dy = 0;
    // Each step moves the rect into the superview's coordinates and intersects it with the
    // superview's bounds. A 50x50 view at (10, 10) in a 40x40 parent gives (10, 10, 30, 30), and
    // shifting it back gives (0, 0, 30, 30).
    for (const View* view = this; view->superview_; view = view->superview_) {
        dx += view->frame_.x;
        dy += view->frame_.y;
        rect = intersection(offset(rect, view->frame_.x, view->frame_.y), view->superview_->bounds());
        if (rect.is_empty())
            return {};
    }
    return offset(rect, -dx, -dy);
}

bool View::tree_needs_display() const {
    if (needs_display_)
        return true;
    return std::any_of(subviews_.begin(), subviews_.end(),
                       [](const auto& subview) { return subview->tree_needs_display(); });
}

void View::add_cursor_rect(const Rect& rect, ImagePointer cursor, Point hot_spot) {
    cursor_rects_.push_back({rect, std::move(cursor), hot_spot});
}

Point View::convert_to_root(Point point) const {
    // Adds the frame origins of every view below the root but not the root's own frame; rotation
    // is ignored.
    for (const View* view = this; view->superview_; view = view->superview_) {
        point.x += view->frame_.x;
        point.y += view->frame_.y;
    }
    return point;
}

Point View::convert_from_root(Point point) const {
    for (const View* view = this; view->superview_; view = view->superview_) {
        point.x -= view->frame_.x;
        point.y -= view->frame_.y;
    }
    return point;
}

Rect View::convert_rect_to_root(const Rect& rect) const {
    // Only the origin is converted; the size is kept.
    const Point origin = convert_to_root(rect.origin());
    return {origin.x, origin.y, rect.width, rect.height};
}

Point View::convert_point(Point point, const View& from) const {
    return convert_from_root(from.convert_to_root(point));
}

View* View::hit_test(Point point) {
    // The point is in the superview's coordinates, so it is tested against the frame and then made
    // local for the subviews.
    if (hidden_ || is_moved_off() || !frame_.contains(point))
        return nullptr;
    const Point local{point.x - frame_.x, point.y - frame_.y};
    // Front-most subviews are tried first, so the topmost hit wins; when no subview is hit, the
    // view itself is the hit.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hit_test(local))
            return hit;
    return this;
}

void View::mouse_down(const MouseEvent&) {}

bool View::key_down(const KeyEvent&) {
    return false;
}

bool View::can_become_key_view() const {
    return accepts_first_responder() && is_visible();
}

void View::set_next_key_view(View* view) {
    // A weak pointer, so a key-view loop keeps no views alive and a removed view reads as null.
    next_key_view_ = view ? view->weak_from_this() : std::weak_ptr<View>();
}

void View::draw(DrawContext&) {}

void View::display(Painter& painter, const TextMetrics& metrics) {
    painter.begin_view(label());
    DrawContext context{painter, metrics};
    draw(context);
    painter.end_view();
    // The flag is cleared after this view draws, so a draw that marks the view again is undone
    // here.
    needs_display_ = false;
    const auto subviews = subviews_; // a draw may not change the tree, but stay safe if one does
    for (const auto& subview : subviews) {
        // Each subview is skipped by the same three tests that is_visible applies along its chain.
        if (subview->hidden_ || subview->is_moved_off() || !overlaps(subview->frame_, bounds()))
            continue;
        painter.save();
        // Translate, then rotate around the frame origin, then clip to the bounds in the turned
        // coordinates; save and restore keep each subview's transform out of its siblings'.
        painter.translate(subview->frame_.x, subview->frame_.y);
        if (subview->rotation_ != 0)
            painter.rotate(subview->rotation_);
        painter.clip(subview->bounds());
        subview->display(painter, metrics);
        painter.restore();
    }
}

} // namespace corvane::ui

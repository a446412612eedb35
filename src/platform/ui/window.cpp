/*
 * Implements the model window, which owns a content view whose frame follows the window's size and
 * holds the focus only as weak pointers to views. The key-view loop is rebuilt on each Tab or
 * Shift-Tab, from the views' next-key-view links or from a sort of the focusable views. handle_key
 * offers a key to the first responder first, and only then to the window's own Tab, Return, Escape
 * and Command-period handling. Mouse-downs are hit-tested in the content view. Ordering and
 * closing are reported to the Application, which also answers whether this window is key or main.
 */
#include "platform/ui/window.h"

#include "platform/ui/application.h"
#include "platform/ui/button.h"

#include <algorithm>
#include <functional>
#include <set>

namespace corvane::ui {
namespace {

// Walks depth-first and in preorder: each view comes before its subviews, and subviews keep their
// stored order.
void collect(View& view, std::vector<View*>& out) {
    out.push_back(&view);
    for (const auto& subview : view.subviews())
        collect(*subview, out);
}

// Returns the first matching button in preorder, so an outer or earlier button wins over a later
// one. Buttons that are disabled or hidden are skipped and the search goes on. A null root gives
// null.
Button* find_button(View* root, KeyEquivalent key) {
    if (!root)
        return nullptr;
    std::vector<View*> views;
    collect(*root, views);
    for (View* view : views)
        if (auto* button = dynamic_cast<Button*>(view);
            button && button->key_equivalent() == key && button->is_enabled() && button->is_visible())
            return button;
    return nullptr;
}

} // namespace

// Presentation::None and any value outside the enumeration both give "none".
std::string_view to_string(Presentation presentation) {
    switch (presentation) {
    case Presentation::Sheet:
        return "sheet";
    case Presentation::Dialog:
        return "dialog";
    case Presentation::None:
        break;
    }
    return "none";
}

// The content view is created at the window's size with origin 0,0 and points back at this window.
Window::Window(Application& application, Rect frame, std::string title)
    : application_(application), title_(std::move(title)), frame_(frame),
      content_(std::make_shared<View>(Rect{0, 0, frame.width, frame.height})) {
    content_->window_ = this;
}

// Clears the back pointers held by the content view and by an attached sheet, so that neither is
// left pointing at this object after it is destroyed.
Window::~Window() {
    if (content_)
        content_->window_ = nullptr;
    if (attached_sheet_) {
        attached_sheet_->sheet_parent_ = nullptr;
        attached_sheet_->presentation_ = Presentation::None;
        attached_sheet_->end_handler_ = nullptr;
    }
}

const TextMetrics& Window::text_metrics() const {
    return application_.text_metrics();
}

void Window::set_frame(const Rect& frame) {
    frame_ = frame;
    if (content_)
        content_->set_frame({0, 0, frame.width, frame.height});
}

// Moves the window without touching the content view's frame, unlike set_frame.
void Window::set_frame_origin(Point origin) {
    frame_.x = origin.x;
    frame_.y = origin.y;
}

// Frames are y-up with the origin at the bottom-left corner, so the origin sits one height below
// the point. For example, top-left (100, 500) on a 200-high window gives origin (100, 300).
void Window::set_frame_top_left(Point point) {
    set_frame_origin({point.x, point.y - frame_.height});
}

void Window::set_content_size(Size size) {
    set_frame({frame_.x, frame_.y, size.width, size.height});
}

// A null view is replaced by a fresh empty view. The old content loses its back pointer. The new
// content is taken out of any superview it had before it is bound to this window and sized to the
// frame.
void Window::set_content_view(ViewPointer view) {
    if (content_)
        content_->window_ = nullptr;
    content_ = view ? std::move(view) : std::make_shared<View>();
    content_->remove_from_superview();
    content_->window_ = this;
    content_->set_frame({0, 0, frame_.width, frame_.height});
}

void Window::order_front() {
    visible_ = true;
    application_.window_ordered(*this);
}

void Window::order_out() {
    visible_ = false;
    application_.window_ordered(*this);
}

void Window::close() {
    order_out();
    application_.window_closed(*this);
}

bool Window::is_key() const {
    return application_.key_window() == this;
}

bool Window::is_main() const {
    return application_.main_window() == this;
}

// A view that has since moved to another window, or has been destroyed, no longer counts as this
// window's first responder.
View* Window::first_responder() const {
    auto view = first_responder_.lock();
    return view && view->window() == this ? view.get() : nullptr;
}

// Returns true when the view already has the focus or when the change happens. Returns false, and
// changes nothing, for a view in another window or one that refuses the focus. The old responder
// resigns before the new one is told, and null only clears the focus.
bool Window::make_first_responder(View* view) {
    View* current = first_responder();
    if (view == current)
        return true;
    if (view && (view->window() != this || !view->accepts_first_responder()))
        return false;
    if (current)
        current->did_resign_first_responder();
    first_responder_ = view ? view->weak_from_this() : std::weak_ptr<View>();
    if (view)
        view->did_become_first_responder();
    return true;
}

void Window::set_initial_first_responder(View* view) {
    initial_first_responder_ = view ? view->weak_from_this() : std::weak_ptr<View>();
}

// Gathers every view that can become the key view, in preorder.
std::vector<View*> Window::focusable_views() const {
    std::vector<View*> all;
    if (content_)
        collect(*content_, all);
    std::vector<View*> focusable;
    for (View* view : all)
        if (view->can_become_key_view())
            focusable.push_back(view);
    // Sorts top to bottom by the top edge in root coordinates (a larger max_y comes first, since y
    // grows upward), then left to right. For example, tops 400, 300 at x 50, and 300 at x 10 give
    // the order 400, then x 10, then x 50. The sort is stable, so views at the same place keep
    // their preorder.
    std::stable_sort(focusable.begin(), focusable.end(), [](View* a, View* b) {
        const Rect ra = a->convert_rect_to_root(a->bounds());
        const Rect rb = b->convert_rect_to_root(b->bounds());
        if (ra.max_y() != rb.max_y())
            return ra.max_y() > rb.max_y();
        return ra.x < rb.x;
    });
    return focusable;
}

bool Window::has_key_view_links() const {
    if (!content_)
        return false;
    std::vector<View*> all;
    collect(*content_, all);
    return std::any_of(all.begin(), all.end(), [](View* view) { return view->next_key_view() != nullptr; });
}

std::vector<View*> Window::key_view_loop() const {
    if (!has_key_view_links())
        return focusable_views();
    // Follow the links from the initial first responder (or the first linked view), once round.
    std::vector<View*> all;
    collect(*content_, all);
    // An initial first responder that is unset or in another window is replaced by the first view
    // in preorder that has a link. find_if cannot come back empty here, because has_key_view_links
    // has just found such a view.
    View* start = initial_first_responder();
    if (!start || start->window() != this)
        start = *std::find_if(all.begin(), all.end(),
                              [](View* view) { return view->next_key_view() != nullptr; });
    std::vector<View*> loop;
    std::set<View*> seen;
    // Stops at a null link, at a view outside this window, or at the first view seen twice, so a
    // cycle is walked once. A view that cannot become key is left out of the loop, but its link is
    // still followed.
    for (View* view = start; view && view->window() == this && seen.insert(view).second;
         view = view->next_key_view())
        if (view->can_become_key_view())
            loop.push_back(view);
    return loop;
}

bool Window::select_next_key_view() {
    const auto loop = key_view_loop();
    if (loop.empty())
        return false;
    View* current = first_responder();
    auto it = std::find(loop.begin(), loop.end(), current);
    // With no focus, a focus outside the loop, or the focus on the last entry, this wraps to the
    // front of the loop.
    View* next = it == loop.end() || ++it == loop.end() ? loop.front() : *it;
    // When nothing has the focus, Tab goes to the initial first responder if it is in the loop,
    // rather than to the front.
    if (!current) {
        View* initial = initial_first_responder();
        if (initial && std::find(loop.begin(), loop.end(), initial) != loop.end())
            next = initial;
    }
    return make_first_responder(next);
}

bool Window::select_previous_key_view() {
    const auto loop = key_view_loop();
    if (loop.empty())
        return false;
    View* current = first_responder();
    auto it = std::find(loop.begin(), loop.end(), current);
    // The reverse of select_next_key_view: from the first entry, or from outside the loop, this
    // wraps to the back.
    View* previous = it == loop.end() || it == loop.begin() ? loop.back() : *(it - 1);
    return make_first_responder(previous);
}

Button* Window::default_button() const {
    return find_button(content_.get(), KeyEquivalent::Return);
}

Button* Window::cancel_button() const {
    return find_button(content_.get(), KeyEquivalent::Escape);
}

// keep holds the window alive while responder and button callbacks run, since those may drop the
// last owner of the window.
bool Window::handle_key(const KeyEvent& event) {
    auto keep = shared_from_this();
    // Command-period skips the first responder, so a responder cannot swallow it before it reaches
    // the cancel button.
    const bool command_period =
        event.key == Key::Character && event.character == U'.' && has(event.modifiers, Modifiers::Command);
    if (!command_period)
        if (View* responder = first_responder()) {
            auto keep_responder = responder->shared_from_this();
            if (responder->key_down(event))
                return true;
        }
    // Only keys the responder left unused, or Command-period, reach this point.
    switch (event.key) {
    case Key::Tab:
        return select_next_key_view();
    case Key::BackTab:
        return select_previous_key_view();
    case Key::Return:
    case Key::Enter:
        if (Button* button = default_button()) {
            auto keep_button = button->shared_from_this();
            return button->perform_click();
        }
        return false;
    case Key::Escape:
        if (Button* button = cancel_button()) {
            auto keep_button = button->shared_from_this();
            return button->perform_click();
        }
        return false;
    default:
        if (command_period)
            if (Button* button = cancel_button()) {
                auto keep_button = button->shared_from_this();
                return button->perform_click();
            }
        return false;
    }
}

// The location is recorded even when there is no content view or when nothing is hit. The hit view
// is kept alive through its own mouse_down.
View* Window::send_mouse_down(Point location, int click_count) {
    auto keep = shared_from_this();
    mouse_location_ = location;
    if (!content_)
        return nullptr;
    View* hit = content_->hit_test(location);
    if (hit) {
        auto keep_hit = hit->shared_from_this();
        hit->mouse_down({location, click_count, Modifiers::None});
    }
    return hit;
}

// The background is painted as a view named "window". Then the painter is clipped to the window's
// rectangle for the content, and save and restore undo that clip afterwards.
void Window::display(Painter& painter) {
    if (!content_)
        return;
    painter.save();
    painter.begin_view("window");
    painter.fill_rect({0, 0, frame_.width, frame_.height}, Color::window_background());
    painter.end_view();
    painter.clip({0, 0, frame_.width, frame_.height});
    content_->display(painter, text_metrics());
    painter.restore();
}

} // namespace corvane::ui

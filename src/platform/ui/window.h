// Windows: a frame on the screen (y up), a title, a content view, the focus (first responder) with its
// key-view loop, and key dispatch.
//
// Keys go first to the first responder; what it leaves goes to the window: Tab and Shift-Tab move the
// focus along the key-view loop, Return and Enter click the default button, Escape and Command-period
// the cancel button (buttons count only when visible and enabled, see button.h). The key-view loop
// follows the views' next-key-view links when the window has any; otherwise it runs over every view
// that can take the focus, top to bottom, then left to right.
//
// A window is presented by the Application: on screen on its own (`order_front`), as a sheet attached
// to another window, or as a modal dialog. Ownership: windows live in shared pointers; the application
// keeps sheets and dialogs alive while they are up, and a window keeps its content view. Destroying a
// window with a sheet detaches the sheet without calling its end handler.
//
// Callbacks run only from `handle_key` and `send_mouse_down` (event delivery). Not thread-safe.
#pragma once

#include "platform/ui/events.h"
#include "platform/ui/geometry.h"
#include "platform/ui/painter.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

class Application;
class Button;

enum class Presentation { None, Sheet, Dialog };

std::string_view to_string(Presentation presentation);

// Called once when a sheet or dialog ends, with its return code.
using SheetEndHandler = std::function<void(int32_t return_code)>;

class Window : public std::enable_shared_from_this<Window> {
public:
    Window(Application& application, Rect frame, std::string title = {});
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] virtual std::string_view class_name() const { return "Window"; }
    [[nodiscard]] Application& application() const { return application_; }
    [[nodiscard]] const TextMetrics& text_metrics() const;

    [[nodiscard]] const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }
    // The content area on the screen (decorations are a real backend's business).
    [[nodiscard]] const Rect& frame() const { return frame_; }
    // Also resizes the content view.
    void set_frame(const Rect& frame);
    void set_frame_origin(Point origin);
    // Moves the window so that its top-left corner is at `point`.
    void set_frame_top_left(Point point);
    [[nodiscard]] Size content_size() const { return frame_.size(); }
    // Keeps the frame's origin (bottom-left corner).
    void set_content_size(Size size);
    [[nodiscard]] const ViewPointer& content_view() const { return content_; }
    // The view fills the content area.
    void set_content_view(ViewPointer view);

    [[nodiscard]] bool is_visible() const { return visible_; }
    void order_front();
    void order_out();
    // Orders the window out; it stops being the main or key window.
    void close();
    [[nodiscard]] bool is_key() const;
    [[nodiscard]] bool is_main() const;

    [[nodiscard]] Presentation presentation() const { return presentation_; }
    // The sheet attached to this window, or null.
    [[nodiscard]] Window* attached_sheet() const { return attached_sheet_.get(); }
    // The window this sheet is attached to, or null.
    [[nodiscard]] Window* sheet_parent() const { return sheet_parent_; }

    // The focus. A view must be in this window and accept the focus; null clears it.
    [[nodiscard]] View* first_responder() const;
    bool make_first_responder(View* view);
    [[nodiscard]] View* initial_first_responder() const { return initial_first_responder_.lock().get(); }
    void set_initial_first_responder(View* view);
    // The views a Tab visits, in order, starting after the first one (see the header comment).
    [[nodiscard]] std::vector<View*> key_view_loop() const;
    bool select_next_key_view();
    bool select_previous_key_view();

    // Delivers a key (see the header comment); answers whether anything used it.
    bool handle_key(const KeyEvent& event);
    [[nodiscard]] Button* default_button() const;
    [[nodiscard]] Button* cancel_button() const;

    // Delivers a click at a point of the content area to the front-most visible view there; answers
    // that view (null when the point hits nothing).
    View* send_mouse_down(Point location, int click_count = 1);
    [[nodiscard]] Point mouse_location() const { return mouse_location_; }
    void set_mouse_location(Point location) { mouse_location_ = location; }

    // Draws the content view and everything visible in it.
    void display(Painter& painter);

private:
    friend class Application;

    [[nodiscard]] std::vector<View*> focusable_views() const;
    [[nodiscard]] bool has_key_view_links() const;

    Application& application_;
    std::string title_;
    Rect frame_;
    ViewPointer content_;
    bool visible_ = false;
    std::weak_ptr<View> first_responder_;
    std::weak_ptr<View> initial_first_responder_;
    Point mouse_location_;

    Presentation presentation_ = Presentation::None;
    Window* sheet_parent_ = nullptr;
    std::shared_ptr<Window> attached_sheet_;
    SheetEndHandler end_handler_;
};

using WindowPointer = std::shared_ptr<Window>;

} // namespace corvane::ui

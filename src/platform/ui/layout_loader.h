// View files: layouts as data. A view file is a property list that describes a window's content as a
// tree of views, with outlet names and action names, so that the programs load their layouts from their
// bundles' resources ("<name>.layout") instead of building them in code.
//
//   LayoutVersion          integer 1 (required)
//   Title                  the window's title
//   InitialFirstResponder  the name of the view that takes the focus first
//   Content                the content view (required); its Frame's size is the content size
//
// A view is a dictionary:
//   Class        View, Button, TextField, Slider, ImageView, Box, PopUpButton, TabView, TextView,
//                TableView, ProgressIndicator, ScrollView, SplitView (required)
//   CustomClass  a class the owner makes (LayoutClassTable); it must be a kind of Class
//   Name         the outlet name (unique in the file)     Frame    [x, y, width, height] (required)
//   Tag, ToolTip, Hidden (boolean), Rotation (degrees), NextKeyView (a name),
//   Autoresizing (array of MinX, Width, MaxX, MinY, Height, MaxY), Subviews (array of views, back to front)
// Controls: Action (an action name such as "onOK:"), Enabled, Font ("System", "BoldSystem",
//   "SmallSystem", "SmallBoldSystem", or {Name, Size, Bold}), Alignment (Left, Center, Right, Justified,
//   Natural)
// Button: Type (Push, CheckBox, Radio, Help), Title, State (-1, 0, 1), KeyEquivalent (Return, Escape), Image
// TextField: Text, Editable, Selectable, Bezeled, DrawsBackground, LineBreak (WordWrap, CharWrap, Clip,
//   TruncateTail), Placeholder
// Slider: Minimum, Maximum, Value, TickMarks, TickMarkValuesOnly
// ImageView: Image, Scaling (ProportionallyDown, AxesIndependently, None)
// Box: Title, Border
// PopUpButton: PullsDown, Items, SelectedIndex, UsesItemFromMenu, FaceTitle, AutoenablesItems,
//   AltersStateOfSelectedItem. An item: Title, Tag, State, Enabled, Hidden, Action, ToolTip, Image,
//   Separator (true), Submenu (array of items)
// TabView: Tabs (array of {Label, Identifier, View}), SelectedIndex
// TextView: Text, Editable, Selectable, DrawsBackground, Alignment, Font
// TableView: Columns (array of {Identifier, Title, Width, Cell (Text, CheckBox), Editable}),
//   HeaderVisible, AllowsEmptySelection, RowHeight
// ProgressIndicator: Style (Bar, Spinning), Minimum, Maximum, Value, Indeterminate, DisplayedWhenStopped
// ScrollView: DocumentView (a view), HasVerticalScroller, HasHorizontalScroller
// SplitView: Direction (Vertical, Horizontal), DividerThickness
//
// Every key not listed for a class (or declared by its custom class) is refused, so that a misspelt key
// shows at once. Texts (titles, texts, tool tips, labels, placeholders) go through `localize` when the
// options give one. Images are asked of `images`; without it an image is kept by name only (size 0), so
// dumps and snapshots still show which one the file names.
//
// Errors: the reader's codes for a file that is not a property list; kLayoutMalformed for everything else
// wrong in the file, kLayoutUnknownClass for a class or custom class the loader does not know; each with a
// context "<source>: <place>: <reason>", the place as "Content.Subviews[2](okButton).Frame".
// `bind_actions` answers kLayoutUnknownAction and `require` kLayoutMissingOutlet.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/cf/value.h"
#include "platform/ui/events.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::ui {

class Control;
class MenuItem;
class Window;

namespace internal {
class LayoutReader;
}

inline constexpr int64_t kLayoutVersion = 1;
inline constexpr const char* kLayoutFileType = "layout";

struct LayoutClass {
    // Makes the view; it reads its own keys from the properties. Null refuses the file.
    std::function<ViewPointer(const cf::Dictionary& properties)> make;
    std::vector<std::string> extra_keys;
};
using LayoutClassTable = std::map<std::string, LayoutClass, std::less<>>;

struct LayoutOptions {
    const LayoutClassTable* classes = nullptr;
    std::function<std::string(std::string_view text)> localize;
    std::function<ImagePointer(std::string_view name)> images;
};

class Layout {
public:
    [[nodiscard]] const ViewPointer& content() const { return content_; }
    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] View* initial_first_responder() const { return initial_.lock().get(); }

    [[nodiscard]] std::vector<std::string> outlet_names() const;
    [[nodiscard]] ViewPointer outlet(std::string_view name) const;
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> outlet_as(std::string_view name) const {
        return std::dynamic_pointer_cast<T>(outlet(name));
    }
    // The outlet as the class the owner needs; kLayoutMissingOutlet when it is missing or of another class.
    template <typename T>
    base::Result<std::shared_ptr<T>> require(std::string_view name) const {
        auto view = outlet_as<T>(name);
        if (!view)
            return base::Error(missing_outlet_code(), missing_outlet_text(name));
        return view;
    }

    // The action names the file uses, sorted.
    [[nodiscard]] std::vector<std::string> action_names() const;
    // Gives every control and menu item of the file the function its action name stands for. When the
    // table lacks a name, nothing is bound and the answer is kLayoutUnknownAction naming the missing ones.
    base::Status bind_actions(const ActionTable& actions);
    // Puts the content into a window: the content view, its size, the title (when the file has one) and
    // the initial first responder.
    void install_in(Window& window) const;

private:
    friend class internal::LayoutReader;
    static int32_t missing_outlet_code();
    [[nodiscard]] std::string missing_outlet_text(std::string_view name) const;

    std::string source_;
    ViewPointer content_;
    std::string title_;
    std::weak_ptr<View> initial_;
    std::map<std::string, ViewPointer, std::less<>> outlets_;
    std::vector<std::pair<std::string, std::weak_ptr<Control>>> control_actions_;
    std::vector<std::pair<std::string, std::weak_ptr<MenuItem>>> item_actions_;
};

base::Result<Layout> parse_layout(const cf::Value& root, std::string_view source,
                                  const LayoutOptions& options = {});
base::Result<Layout> read_layout_file(const std::filesystem::path& file, const LayoutOptions& options = {});
// The bundle resource "<name>.layout" (found as Bundle finds resources, so it may be localized).
base::Result<Layout> load_layout(const cf::Bundle& bundle, std::string_view name,
                                 const LayoutOptions& options = {});

// Images from a bundle's resources: "<name>.tiff", then "<name>.png"; null when neither exists.
std::function<ImagePointer(std::string_view name)> bundle_images(const cf::Bundle& bundle);

// Options for the layouts of a program's own bundle: its images, and each text that starts with "key"
// looked up with `lookup` (other texts stand as they are).
LayoutOptions keyed_layout_options(const cf::Bundle& bundle,
                                   std::function<std::string(std::string_view key)> lookup);

} // namespace corvane::ui

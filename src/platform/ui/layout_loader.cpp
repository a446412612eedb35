/*
 * Builds a tree of views from a parsed property-list description. LayoutReader::read checks the
 * top level, then read_view handles each view dictionary: it finds the Class in the class table,
 * rejects keys that class does not allow, makes the view (or a custom one through LayoutOptions),
 * applies the common keys, the control keys and the class's own keys, and then recurses into
 * Subviews. While reading, it collects named views as outlets, action names with weak pointers to
 * their controls and menu items, and NextKeyView links. Those links are resolved only once the
 * whole tree exists. The finished Layout later binds actions from a table and installs its content
 * in a window.
 */
#include "platform/ui/layout_loader.h"

#include "platform/cf/plist_io.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/image_view.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/slider.h"
#include "platform/ui/split_view.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <type_traits>

namespace corvane::ui {

using base::Error;
using base::Result;
using base::Status;

namespace internal {

// Declared early because ClassEntry's read function takes a LayoutReader.
class LayoutReader;

// One entry per built-in class: the keys it allows beside the common ones, whether it also takes the
// controls' keys, and how it is made, recognised in a custom view and read.
struct ClassEntry {
    std::string_view name;
    // The class's own keys; kCommonKeys and, for controls, kControlKeys are added in read_view.
    std::set<std::string, std::less<>> keys;
    // When set, read_view allows kControlKeys and calls read_control for this class.
    bool control = false;
    // Makes the plain built-in view when no CustomClass is given.
    ViewPointer (*make)() = nullptr;
    // Checks that a view made by a CustomClass factory really is of this class before the class
    // reader casts it.
    bool (*is_kind)(const View& view) = nullptr;
    // Null for plain View, which has no keys beyond the common ones.
    Status (*read)(LayoutReader& reader, View& view, const cf::Dictionary& d) = nullptr;
};

// Reads one view file. Every failure names the place in the file.
class LayoutReader {
public:
    // options is kept by reference and must outlive the reader; parse_layout uses the reader only
    // within one call.
    LayoutReader(std::string_view source, const LayoutOptions& options)
        : source_(source), options_(options) {}

    // Moves the collected layout out, so a reader reads one root only.
    Result<Layout> read(const cf::Value& root);

private:
    // The message is "<source>: <path>: <reason>", where the path comes from the Enter steps
    // active when fail is called.
    Error fail(const std::string& reason, int32_t code = kLayoutMalformed) const;
    // Reports the first key, in the dictionary's order, that allowed does not contain.
    Status check_keys(const cf::Dictionary& dictionary,
                      const std::set<std::string, std::less<>>& allowed) const;

    // Typed reads: nothing when absent, an error when of another type.
    Result<std::optional<std::string>> string_at(const cf::Dictionary& d, std::string_view key) const;
    // Like string_at, but a present text goes through localized.
    Result<std::optional<std::string>> text_at(const cf::Dictionary& d, std::string_view key) const;
    Result<std::optional<bool>> bool_at(const cf::Dictionary& d, std::string_view key) const;
    Result<std::optional<double>> number_at(const cf::Dictionary& d, std::string_view key) const;
    Result<std::optional<int64_t>> integer_at(const cf::Dictionary& d, std::string_view key) const;
    // A null pointer means the key is absent.
    Result<const cf::Array*> array_at(const cf::Dictionary& d, std::string_view key) const;
    Result<const cf::Dictionary*> dictionary_at(const cf::Dictionary& d, std::string_view key) const;
    template <typename Enum>
    Result<std::optional<Enum>> choice_at(const cf::Dictionary& d, std::string_view key,
                                          std::initializer_list<std::pair<const char*, Enum>> choices) const;
    Result<std::optional<TextAlignment>> alignment_at(const cf::Dictionary& d) const;
    // Not const, because read_font pushes a path step.
    Result<std::optional<Font>> font_at(const cf::Dictionary& d);

    Result<ViewPointer> read_view(const cf::Dictionary& d);
    Status read_common(View& view, const cf::Dictionary& d);
    Status read_control(Control& control, const cf::Dictionary& d);
    // The classes' own keys, one reader per class.
    static const std::vector<ClassEntry>& classes();
    // Whether a class also takes the controls' keys.
    enum class Keys { Own, WithControls };
    template <typename Kind, Status (LayoutReader::*Read)(Kind&, const cf::Dictionary&)>
    static ClassEntry builtin(std::string_view name, std::set<std::string, std::less<>> keys,
                              Keys control_keys);
    // The static_cast relies on read_view having made the view through make_view<Kind>, or having
    // checked it with is_kind<Kind>.
    template <typename Kind, Status (LayoutReader::*Read)(Kind&, const cf::Dictionary&)>
    static Status read_as(LayoutReader& reader, View& view, const cf::Dictionary& d);
    Status read_button(Button& button, const cf::Dictionary& d);
    Status read_text_field(TextField& field, const cf::Dictionary& d);
    Status read_slider(Slider& slider, const cf::Dictionary& d);
    Status read_image_view(ImageView& image_view, const cf::Dictionary& d);
    Status read_box(Box& box, const cf::Dictionary& d);
    Status read_popup_button(PopUpButton& popup, const cf::Dictionary& d);
    Status read_tab_view(TabView& tabs, const cf::Dictionary& d);
    Status read_text_view(TextView& text_view, const cf::Dictionary& d);
    Status read_table_view(TableView& table, const cf::Dictionary& d);
    Status read_progress_indicator(ProgressIndicator& progress, const cf::Dictionary& d);
    Status read_scroll_view(ScrollView& scroll, const cf::Dictionary& d);
    Status read_split_view(SplitView& split, const cf::Dictionary& d);
    Status read_menu_items(Menu& menu, const cf::Array& items);
    Result<Font> read_font(const cf::Value& value);
    ImagePointer image_named(const std::string& name) const;
    std::string localized(const std::string& text) const;

    // Pushes one step onto the error path and pops it on scope exit, including on every early
    // return, so fail only sees steps that enclose the failing key.
    class Enter {
    public:
        Enter(LayoutReader& reader, std::string step) : reader_(reader) {
            reader_.path_.push_back(std::move(step));
        }
        ~Enter() { reader_.path_.pop_back(); }

    private:
        LayoutReader& reader_;
    };

    // Names the file at the start of every error message and becomes Layout's source.
    std::string source_;
    const LayoutOptions& options_;
    // Steps such as "Content", "Subviews", "[2]" or "Content(main)" that fail joins into the
    // error's place.
    std::vector<std::string> path_;
    // Filled as the views are read and moved out at the end of read.
    Layout layout_;
    // Each view's NextKeyView target name; a target may be defined later in the file, so links are
    // resolved in read after the whole tree is built.
    std::vector<std::pair<std::weak_ptr<View>, std::string>> key_links_;
};

namespace {

// Keys that every class allows; Class and CustomClass are read by read_view itself, and Subviews
// after the class's own keys.
const std::set<std::string, std::less<>> kCommonKeys = {"Class",       "CustomClass",  "Name",    "Frame",
                                                        "Tag",         "ToolTip",      "Hidden",  "Rotation",
                                                        "NextKeyView", "Autoresizing", "Subviews"};
const std::set<std::string, std::less<>> kControlKeys = {"Action", "Enabled", "Font", "Alignment"};

template <typename Kind>
ViewPointer make_view() {
    return std::make_shared<Kind>();
}

// Plain View accepts any view, so a CustomClass declared as a View may be of any kind.
template <typename Kind>
bool is_kind(const View& view) {
    if constexpr (std::is_same_v<Kind, View>)
        return true;
    else
        return dynamic_cast<const Kind*>(&view) != nullptr;
}

// The first failure among typed reads, in the order given: each view kind reads all its keys, then
// reports the first key that is wrong.
template <typename... Reads>
Status first_failure(const Reads&... reads) {
    // A default Status counts as success; the fold visits the reads in argument order and keeps
    // only the first failure. Example: when both Tag and Hidden have the wrong type, the error
    // names Tag.
    Status status;
    auto note = [&status](const auto& read) {
        if (status.ok() && !read.ok())
            status = read.error();
    };
    (note(reads), ...);
    return status;
}

} // namespace

Error LayoutReader::fail(const std::string& reason, int32_t code) const {
    std::string place;
    for (const auto& step : path_) {
        // Steps that begin with '[' or '(' attach without a dot. Example: {"Content(main)",
        // "Subviews", "[2]"} gives "Content(main).Subviews[2]". With no steps, the place and its
        // colon are left out.
        if (!place.empty() && step.front() != '[' && step.front() != '(')
            place += ".";
        place += step;
    }
    return Error(code, source_ + ": " + (place.empty() ? "" : place + ": ") + reason);
}

Status LayoutReader::check_keys(const cf::Dictionary& dictionary,
                                const std::set<std::string, std::less<>>& allowed) const {
    for (const auto& [key, value] : dictionary)
        if (!allowed.contains(key))
            return fail("unknown key \"" + key + "\"");
    return {};
}

Result<std::optional<std::string>> LayoutReader::string_at(const cf::Dictionary& d,
                                                           std::string_view key) const {
    // Absent gives an empty optional and is not an error; only a value of another type fails.
    const cf::Value* value = d.find(key);
    if (!value)
        return std::optional<std::string>();
    if (!value->as_string())
        return fail(std::string(key) + " must be a string");
    return std::optional<std::string>(*value->as_string());
}

Result<std::optional<std::string>> LayoutReader::text_at(const cf::Dictionary& d,
                                                         std::string_view key) const {
    auto text = string_at(d, key);
    if (!text.ok() || !*text)
        return text;
    return std::optional<std::string>(localized(**text));
}

Result<std::optional<bool>> LayoutReader::bool_at(const cf::Dictionary& d, std::string_view key) const {
    const cf::Value* value = d.find(key);
    if (!value)
        return std::optional<bool>();
    if (!value->as_bool())
        return fail(std::string(key) + " must be a boolean");
    return std::optional<bool>(*value->as_bool());
}

Result<std::optional<double>> LayoutReader::number_at(const cf::Dictionary& d, std::string_view key) const {
    const cf::Value* value = d.find(key);
    if (!value)
        return std::optional<double>();
    auto number = value->as_real();
    // is_number is required besides the real conversion, and NaN and infinities are rejected, so
    // every number stored is finite.
    if (!value->is_number() || !number || !std::isfinite(*number))
        return fail(std::string(key) + " must be a finite number");
    return std::optional<double>(*number);
}

Result<std::optional<int64_t>> LayoutReader::integer_at(const cf::Dictionary& d, std::string_view key) const {
    const cf::Value* value = d.find(key);
    if (!value)
        return std::optional<int64_t>();
    if (!value->as_integer())
        return fail(std::string(key) + " must be an integer");
    return std::optional<int64_t>(*value->as_integer());
}

Result<const cf::Array*> LayoutReader::array_at(const cf::Dictionary& d, std::string_view key) const {
    const cf::Value* value = d.find(key);
    if (!value)
        return static_cast<const cf::Array*>(nullptr);
    if (!value->as_array())
        return fail(std::string(key) + " must be an array");
    return static_cast<const cf::Array*>(value->as_array());
}

Result<const cf::Dictionary*> LayoutReader::dictionary_at(const cf::Dictionary& d,
                                                          std::string_view key) const {
    const cf::Value* value = d.find(key);
    if (!value)
        return static_cast<const cf::Dictionary*>(nullptr);
    if (!value->as_dictionary())
        return fail(std::string(key) + " must be a dictionary");
    return static_cast<const cf::Dictionary*>(value->as_dictionary());
}

template <typename Enum>
Result<std::optional<Enum>>
LayoutReader::choice_at(const cf::Dictionary& d, std::string_view key,
                        std::initializer_list<std::pair<const char*, Enum>> choices) const {
    // A missing key is not an error; a value that is not a string fails through string_at.
    auto text = string_at(d, key);
    if (!text.ok())
        return text.error();
    if (!*text)
        return std::optional<Enum>();
    std::string names;
    for (const auto& [name, value] : choices) {
        if (**text == name)
            return std::optional<Enum>(value);
        // The names collect every choice for the message, for example: Scaling "Fit" is not one of
        // ProportionallyDown, AxesIndependently, None.
        names += names.empty() ? name : std::string(", ") + name;
    }
    return fail(std::string(key) + " \"" + **text + "\" is not one of " + names);
}

Result<std::optional<TextAlignment>> LayoutReader::alignment_at(const cf::Dictionary& d) const {
    return choice_at<TextAlignment>(d, "Alignment",
                                    {{"Left", TextAlignment::Left},
                                     {"Center", TextAlignment::Center},
                                     {"Right", TextAlignment::Right},
                                     {"Justified", TextAlignment::Justified},
                                     {"Natural", TextAlignment::Natural}});
}

Result<std::optional<Font>> LayoutReader::font_at(const cf::Dictionary& d) {
    const cf::Value* value = d.find("Font");
    if (!value)
        return std::optional<Font>();
    auto font = read_font(*value);
    CORVANE_TRY(font);
    return std::optional<Font>(*font);
}

std::string LayoutReader::localized(const std::string& text) const {
    // Empty text is not passed to the localize function, and without one every text stays as
    // written.
    return options_.localize && !text.empty() ? options_.localize(text) : text;
}

// With an images callback its result is used, even when null; without one, a nameless-file
// placeholder of zero size stands for the image, which ImageView then stretches over its bounds.
ImagePointer LayoutReader::image_named(const std::string& name) const {
    if (options_.images)
        return options_.images(name);
    return std::make_shared<Image>(name, Size{});
}

// The string form picks one of four system fonts. The dictionary form starts from a default Font
// and overrides Name, Size and Bold; a Bold left out sets bold to false.
Result<Font> LayoutReader::read_font(const cf::Value& value) {
    if (const std::string* name = value.as_string()) {
        if (*name == "System")
            return Font::system();
        if (*name == "BoldSystem")
            return Font::bold_system();
        if (*name == "SmallSystem")
            return Font::small_system();
        if (*name == "SmallBoldSystem")
            return Font::bold_system(kSmallSystemFontSize);
        return fail("Font \"" + *name + "\" is not one of System, BoldSystem, SmallSystem, SmallBoldSystem");
    }
    const cf::Dictionary* d = value.as_dictionary();
    if (!d)
        return fail("Font must be a string or a dictionary");
    // Only the dictionary form adds the "Font" step, so its errors read as, for example,
    // "Content.Font: Size must be above 0".
    Enter enter(*this, "Font");
    CORVANE_TRY(check_keys(*d, {"Name", "Size", "Bold"}));
    Font font;
    auto name = string_at(*d, "Name");
    auto size = number_at(*d, "Size");
    auto bold = bool_at(*d, "Bold");
    CORVANE_TRY(first_failure(name, size, bold));
    if (*name)
        font.name = **name;
    if (*size) {
        if (**size <= 0)
            return fail("Size must be above 0");
        font.size = **size;
    }
    font.bold = bold->value_or(false);
    return font;
}

// Name must be non-empty and not yet among the outlets already recorded. Frame is required and
// must hold four finite numbers; the origin may be negative but the size may not. The other common
// keys are all read first, and then the first wrong one is reported.
Status LayoutReader::read_common(View& view, const cf::Dictionary& d) {
    auto name = string_at(d, "Name");
    CORVANE_TRY(name);
    if (*name) {
        if (name->value().empty())
            return fail("Name must not be empty");
        if (layout_.outlets_.contains(**name))
            return fail("Name \"" + **name + "\" is used twice");
        view.set_name(**name);
    }
    const cf::Value* frame_value = d.find("Frame");
    if (!frame_value)
        return fail("Frame is missing");
    const cf::Array* frame = frame_value->as_array();
    if (!frame || frame->size() != 4)
        return fail("Frame must be an array of four numbers");
    double numbers[4];
    for (size_t i = 0; i < 4; ++i) {
        auto number = frame->at(i).as_real();
        if (!frame->at(i).is_number() || !number || !std::isfinite(*number))
            return fail("Frame must be an array of four numbers");
        numbers[i] = *number;
    }
    if (numbers[2] < 0 || numbers[3] < 0)
        return fail("Frame must not have a negative size");
    // The frame is set before the other keys, so later setters see the view's size from the file.
    view.set_frame({numbers[0], numbers[1], numbers[2], numbers[3]});

    auto tag = integer_at(d, "Tag");
    auto tool_tip = text_at(d, "ToolTip");
    auto hidden = bool_at(d, "Hidden");
    auto rotation = number_at(d, "Rotation");
    auto next = string_at(d, "NextKeyView");
    auto autoresizing = array_at(d, "Autoresizing");
    CORVANE_TRY(first_failure(tag, tool_tip, hidden, rotation, next, autoresizing));
    if (*tag)
        view.set_tag(**tag);
    if (*tool_tip)
        view.set_tool_tip(**tool_tip);
    // Hidden is applied even when absent, so a view is shown unless the file hides it.
    view.set_hidden(hidden->value_or(false));
    if (*rotation)
        view.set_frame_rotation(**rotation);
    // Only the name is kept here, because the target may not exist yet; the weak pointer lets read
    // skip a view that no longer exists.
    if (*next)
        key_links_.emplace_back(view.weak_from_this(), **next);
    if (*autoresizing) {
        // Each entry names one mask bit and the bits are OR-ed. Example: ["Width", "Height"] gives
        // kWidthSizable | kHeightSizable. An entry that is not a string fails like an unknown
        // name, and an empty array sets the mask to 0.
        static const std::pair<const char*, uint32_t> parts[] = {
            {"MinX", kMinXMargin}, {"Width", kWidthSizable},   {"MaxX", kMaxXMargin},
            {"MinY", kMinYMargin}, {"Height", kHeightSizable}, {"MaxY", kMaxYMargin}};
        uint32_t mask = 0;
        for (const cf::Value& part : **autoresizing) {
            const std::string* text = part.as_string();
            auto found = std::find_if(std::begin(parts), std::end(parts),
                                      [&](const auto& entry) { return text && *text == entry.first; });
            if (found == std::end(parts))
                return fail("Autoresizing holds an unknown part; use MinX, Width, MaxX, MinY, Height, MaxY");
            mask |= found->second;
        }
        view.set_autoresizing_mask(mask);
    }
    return {};
}

// Called only for classes marked as controls, and only when the view is a Control. Font is read
// after the others, so its errors come after theirs.
Status LayoutReader::read_control(Control& control, const cf::Dictionary& d) {
    auto action = string_at(d, "Action");
    auto enabled = bool_at(d, "Enabled");
    auto alignment = alignment_at(d);
    CORVANE_TRY(first_failure(action, enabled, alignment));
    if (*action) {
        if (action->value().empty())
            return fail("Action must not be empty");
        control.set_action_name(**action);
        // Kept with the action name so that Layout::bind_actions can attach the function later.
        layout_.control_actions_.emplace_back(**action,
                                              std::static_pointer_cast<Control>(control.shared_from_this()));
    }
    // Enabled defaults to true.
    control.set_enabled(enabled->value_or(true));
    if (*alignment)
        control.set_alignment(**alignment);
    auto font = font_at(d);
    CORVANE_TRY(font);
    if (*font)
        control.set_font(**font);
    return {};
}

// Each item gets a path step "[i]", so a nested error reads like "Items[3].Submenu[0]: Title is
// missing".
Status LayoutReader::read_menu_items(Menu& menu, const cf::Array& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        Enter enter(*this, "[" + std::to_string(i) + "]");
        const cf::Dictionary* d = items.at(i).as_dictionary();
        if (!d)
            return fail("a menu item must be a dictionary");
        CORVANE_TRY(check_keys(*d, {"Title", "Tag", "State", "Enabled", "Hidden", "Action", "ToolTip",
                                    "Image", "Separator", "Submenu"}));
        auto separator = bool_at(*d, "Separator");
        CORVANE_TRY(separator);
        if (separator->value_or(false)) {
            // A separator must hold only the Separator key; an item with "Separator": false is
            // read as an ordinary item.
            if (d->size() != 1)
                return fail("a separator takes no other key");
            menu.add_separator();
            continue;
        }
        auto title = text_at(*d, "Title");
        auto tag = integer_at(*d, "Tag");
        auto state = integer_at(*d, "State");
        auto enabled = bool_at(*d, "Enabled");
        auto hidden = bool_at(*d, "Hidden");
        auto action = string_at(*d, "Action");
        auto tool_tip = text_at(*d, "ToolTip");
        auto image = string_at(*d, "Image");
        auto submenu = array_at(*d, "Submenu");
        CORVANE_TRY(first_failure(title, tag, state, enabled, hidden, action, tool_tip, image, submenu));
        // Every other item needs a Title; Tag defaults to 0.
        if (!*title)
            return fail("Title is missing");
        MenuItem& item = menu.add_item_with_title(**title, tag->value_or(0));
        if (*state) {
            // State takes the three control states -1, 0 and 1, the same range that buttons take.
            if (**state < -1 || **state > 1)
                return fail("State must be -1, 0 or 1");
            item.set_state(static_cast<ControlState>(**state));
        }
        item.set_enabled(enabled->value_or(true));
        item.set_hidden(hidden->value_or(false));
        if (*tool_tip)
            item.set_tool_tip(**tool_tip);
        if (*image)
            item.set_image(image_named(**image));
        if (*action) {
            item.set_action_name(**action);
            // Recorded for bind_actions, as controls' actions are.
            layout_.item_actions_.emplace_back(**action, item.shared_from_this());
        }
        if (*submenu) {
            // A submenu takes its item's title and is read with the same rules, to any depth.
            auto child = std::make_shared<Menu>(item.title());
            Enter into(*this, "Submenu");
            CORVANE_TRY(read_menu_items(*child, **submenu));
            item.set_submenu(std::move(child));
        }
    }
    return {};
}

template <typename Kind, Status (LayoutReader::*Read)(Kind&, const cf::Dictionary&)>
Status LayoutReader::read_as(LayoutReader& reader, View& view, const cf::Dictionary& d) {
    return (reader.*Read)(static_cast<Kind&>(view), d);
}

template <typename Kind, Status (LayoutReader::*Read)(Kind&, const cf::Dictionary&)>
ClassEntry LayoutReader::builtin(std::string_view name, std::set<std::string, std::less<>> keys,
                                 Keys control_keys) {
    // Packs the class's reader as a plain function through read_as, and pairs it with make_view
    // and is_kind for the same Kind.
    return {name,          std::move(keys),    control_keys == Keys::WithControls, make_view<Kind>,
            is_kind<Kind>, read_as<Kind, Read>};
}

// Built once on first use; read_view looks classes up by name in this list.
const std::vector<ClassEntry>& LayoutReader::classes() {
    using R = LayoutReader;
    constexpr Keys kControl = Keys::WithControls;
    constexpr Keys kView = Keys::Own;
    static const std::vector<ClassEntry> entries = {
        {"View", {}, false, make_view<View>, is_kind<View>, nullptr},
        builtin<Button, &R::read_button>("Button", {"Type", "Title", "State", "KeyEquivalent", "Image"},
                                         kControl),
        builtin<TextField, &R::read_text_field>(
            "TextField",
            {"Text", "Editable", "Selectable", "Bezeled", "DrawsBackground", "LineBreak", "Placeholder"},
            kControl),
        builtin<Slider, &R::read_slider>(
            "Slider", {"Minimum", "Maximum", "Value", "TickMarks", "TickMarkValuesOnly"}, kControl),
        builtin<ImageView, &R::read_image_view>("ImageView", {"Image", "Scaling"}, kControl),
        builtin<Box, &R::read_box>("Box", {"Title", "Border"}, kView),
        builtin<PopUpButton, &R::read_popup_button>("PopUpButton",
                                                    {"PullsDown", "Items", "SelectedIndex",
                                                     "UsesItemFromMenu", "FaceTitle", "AutoenablesItems",
                                                     "AltersStateOfSelectedItem"},
                                                    kControl),
        builtin<TabView, &R::read_tab_view>("TabView", {"Tabs", "SelectedIndex"}, kView),
        builtin<TextView, &R::read_text_view>(
            "TextView", {"Text", "Editable", "Selectable", "DrawsBackground", "Alignment", "Font"}, kView),
        builtin<TableView, &R::read_table_view>(
            "TableView", {"Columns", "HeaderVisible", "AllowsEmptySelection", "RowHeight"}, kControl),
        builtin<ProgressIndicator, &R::read_progress_indicator>(
            "ProgressIndicator",
            {"Style", "Minimum", "Maximum", "Value", "Indeterminate", "DisplayedWhenStopped"}, kView),
        builtin<ScrollView, &R::read_scroll_view>(
            "ScrollView", {"DocumentView", "HasVerticalScroller", "HasHorizontalScroller"}, kView),
        builtin<SplitView, &R::read_split_view>("SplitView", {"Direction", "DividerThickness"}, kView),
    };
    return entries;
}

// Type defaults to Push and is set before title and state. Title defaults to empty, State must be
// -1, 0 or 1, and KeyEquivalent defaults to None.
Status LayoutReader::read_button(Button& button, const cf::Dictionary& d) {
    auto type = choice_at<ButtonType>(d, "Type",
                                      {{"Push", ButtonType::Push},
                                       {"CheckBox", ButtonType::CheckBox},
                                       {"Radio", ButtonType::Radio},
                                       {"Help", ButtonType::Help}});
    auto title = text_at(d, "Title");
    auto state = integer_at(d, "State");
    auto key = choice_at<KeyEquivalent>(
        d, "KeyEquivalent", {{"Return", KeyEquivalent::Return}, {"Escape", KeyEquivalent::Escape}});
    auto image = string_at(d, "Image");
    CORVANE_TRY(first_failure(type, title, state, key, image));
    button.set_type(type->value_or(ButtonType::Push));
    button.set_title(title->value_or(""));
    if (*state) {
        if (**state < -1 || **state > 1)
            return fail("State must be -1, 0 or 1");
        button.set_state(static_cast<ControlState>(**state));
    }
    button.set_key_equivalent(key->value_or(KeyEquivalent::None));
    if (*image)
        button.set_image(image_named(**image));
    return {};
}

// Editable, Selectable, Bezeled and DrawsBackground all default to false, so a field reads as a
// plain label unless the file says otherwise. LineBreak defaults to WordWrap.
Status LayoutReader::read_text_field(TextField& field, const cf::Dictionary& d) {
    auto text = text_at(d, "Text");
    auto editable = bool_at(d, "Editable");
    auto selectable = bool_at(d, "Selectable");
    auto bezeled = bool_at(d, "Bezeled");
    auto background = bool_at(d, "DrawsBackground");
    auto placeholder = text_at(d, "Placeholder");
    auto mode = choice_at<LineBreakMode>(d, "LineBreak",
                                         {{"WordWrap", LineBreakMode::WordWrap},
                                          {"CharWrap", LineBreakMode::CharWrap},
                                          {"Clip", LineBreakMode::Clip},
                                          {"TruncateTail", LineBreakMode::TruncateTail}});
    CORVANE_TRY(first_failure(text, editable, selectable, bezeled, background, placeholder, mode));
    field.set_string_value(text->value_or(""));
    field.set_editable(editable->value_or(false));
    field.set_selectable(selectable->value_or(false));
    field.set_bezeled(bezeled->value_or(false));
    field.set_draws_background(background->value_or(false));
    field.set_placeholder(placeholder->value_or(""));
    field.set_line_break_mode(mode->value_or(LineBreakMode::WordWrap));
    return {};
}

Status LayoutReader::read_slider(Slider& slider, const cf::Dictionary& d) {
    auto minimum = number_at(d, "Minimum");
    auto maximum = number_at(d, "Maximum");
    auto value = number_at(d, "Value");
    auto ticks = integer_at(d, "TickMarks");
    auto only = bool_at(d, "TickMarkValuesOnly");
    CORVANE_TRY(first_failure(minimum, maximum, value, ticks, only));
    // The range defaults to 0..1, and any failure of set_range is reported as Minimum above
    // Maximum.
    if (!slider.set_range(minimum->value_or(0), maximum->value_or(1)).ok())
        return fail("Minimum must not be above Maximum");
    // Value defaults to Minimum, or to 0 when that is absent too.
    slider.set_double_value(value->value_or(minimum->value_or(0)));
    if (*ticks) {
        // TickMarks must lie between 0 and 1000 inclusive.
        if (**ticks < 0 || **ticks > 1000)
            return fail("TickMarks must be from 0 to 1000");
        slider.set_number_of_tick_marks(static_cast<int>(**ticks));
    }
    slider.set_tick_mark_values_only(only->value_or(false));
    return {};
}

Status LayoutReader::read_image_view(ImageView& image_view, const cf::Dictionary& d) {
    auto image = string_at(d, "Image");
    auto scaling = choice_at<ImageScaling>(d, "Scaling",
                                           {{"ProportionallyDown", ImageScaling::ProportionallyDown},
                                            {"AxesIndependently", ImageScaling::AxesIndependently},
                                            {"None", ImageScaling::None}});
    CORVANE_TRY(first_failure(image, scaling));
    if (*image)
        image_view.set_image(image_named(**image));
    // Scaling is always set, with ProportionallyDown as the default.
    image_view.set_scaling(scaling->value_or(ImageScaling::ProportionallyDown));
    return {};
}

Status LayoutReader::read_box(Box& box, const cf::Dictionary& d) {
    auto title = text_at(d, "Title");
    auto border = bool_at(d, "Border");
    CORVANE_TRY(first_failure(title, border));
    box.set_title(title->value_or(""));
    // Border defaults to true.
    box.set_border(border->value_or(true));
    return {};
}

// The order matters: the kind and autoenabling are set before the items are read, the items before
// SelectedIndex is checked against their count, and SelectedIndex may be -1. A pop-up (not a
// pull-down) with items and no SelectedIndex selects its first item.
Status LayoutReader::read_popup_button(PopUpButton& popup, const cf::Dictionary& d) {
    auto pulls_down = bool_at(d, "PullsDown");
    auto items = array_at(d, "Items");
    auto selected = integer_at(d, "SelectedIndex");
    auto uses_item = bool_at(d, "UsesItemFromMenu");
    auto face = text_at(d, "FaceTitle");
    auto autoenables = bool_at(d, "AutoenablesItems");
    auto alters = bool_at(d, "AltersStateOfSelectedItem");
    CORVANE_TRY(first_failure(pulls_down, items, selected, uses_item, face, autoenables, alters));
    popup.set_kind(pulls_down->value_or(false) ? PopUpKind::PullDown : PopUpKind::PopUp);
    if (*alters)
        popup.set_alters_state_of_selected_item(**alters);
    popup.menu().set_autoenables_items(autoenables->value_or(true));
    if (*items) {
        Enter enter(*this, "Items");
        CORVANE_TRY(read_menu_items(popup.menu(), **items));
    }
    if (*selected) {
        if (**selected < -1 || **selected >= static_cast<int64_t>(popup.item_count()))
            return fail("SelectedIndex is not an item's index");
        popup.select_item_at(**selected);
    } else if (!popup.pulls_down() && popup.item_count() > 0) {
        popup.select_item_at(0);
    }
    popup.set_uses_item_from_menu(uses_item->value_or(true));
    if (*face)
        popup.set_face_title(**face);
    return {};
}

// Each tab is a dictionary with Label, Identifier and View; a tab without View gets an empty plain
// View. The Identifier is stored in a std::any only when given. SelectedIndex must name an
// existing tab, and -1 is not accepted here.
Status LayoutReader::read_tab_view(TabView& tabs, const cf::Dictionary& d) {
    auto list = array_at(d, "Tabs");
    auto selected = integer_at(d, "SelectedIndex");
    CORVANE_TRY(first_failure(list, selected));
    if (*list) {
        Enter enter(*this, "Tabs");
        for (size_t i = 0; i < (*list)->size(); ++i) {
            Enter at(*this, "[" + std::to_string(i) + "]");
            const cf::Dictionary* tab = (*list)->at(i).as_dictionary();
            if (!tab)
                return fail("a tab must be a dictionary");
            CORVANE_TRY(check_keys(*tab, {"Label", "Identifier", "View"}));
            auto label = text_at(*tab, "Label");
            auto identifier = string_at(*tab, "Identifier");
            auto content = dictionary_at(*tab, "View");
            CORVANE_TRY(first_failure(label, identifier, content));
            // Used when the tab has no View of its own.
            ViewPointer tab_view = std::make_shared<View>();
            if (*content) {
                Enter into(*this, "View");
                auto made = read_view(**content);
                CORVANE_TRY(made);
                tab_view = *made;
            }
            std::any id;
            if (*identifier)
                id = **identifier;
            (void)tabs.add_item(std::make_shared<TabViewItem>(label->value_or(""), tab_view, id));
        }
    }
    if (*selected) {
        if (**selected < 0 || **selected >= static_cast<int64_t>(tabs.item_count()))
            return fail("SelectedIndex is not a tab's index");
        tabs.select_item_at(**selected);
    }
    return {};
}

// Font and Alignment are this class's own keys here, since TextView does not take the control
// keys. The font and alignment are set before the text, and Editable, Selectable and
// DrawsBackground all default to true.
Status LayoutReader::read_text_view(TextView& text_view, const cf::Dictionary& d) {
    auto text = text_at(d, "Text");
    auto editable = bool_at(d, "Editable");
    auto selectable = bool_at(d, "Selectable");
    auto background = bool_at(d, "DrawsBackground");
    auto alignment = alignment_at(d);
    CORVANE_TRY(first_failure(text, editable, selectable, background, alignment));
    auto font = font_at(d);
    CORVANE_TRY(font);
    if (*font)
        text_view.set_font(**font);
    text_view.set_editable(editable->value_or(true));
    text_view.set_selectable(selectable->value_or(true));
    text_view.set_draws_background(background->value_or(true));
    if (*alignment)
        text_view.set_alignment(**alignment);
    text_view.set_string(text->value_or(""));
    return {};
}

// Each column needs an Identifier that is unique within the table. Width defaults to 100 and a
// negative width becomes 0. Cell defaults to Text and Editable to false. HeaderVisible and
// AllowsEmptySelection default to true, and RowHeight must be above 0.
Status LayoutReader::read_table_view(TableView& table, const cf::Dictionary& d) {
    auto columns = array_at(d, "Columns");
    auto header = bool_at(d, "HeaderVisible");
    auto empty = bool_at(d, "AllowsEmptySelection");
    auto row_height = number_at(d, "RowHeight");
    CORVANE_TRY(first_failure(columns, header, empty, row_height));
    if (*columns) {
        Enter enter(*this, "Columns");
        for (size_t i = 0; i < (*columns)->size(); ++i) {
            Enter at(*this, "[" + std::to_string(i) + "]");
            const cf::Dictionary* c = (*columns)->at(i).as_dictionary();
            if (!c)
                return fail("a column must be a dictionary");
            CORVANE_TRY(check_keys(*c, {"Identifier", "Title", "Width", "Cell", "Editable"}));
            auto identifier = string_at(*c, "Identifier");
            auto title = text_at(*c, "Title");
            auto width = number_at(*c, "Width");
            auto cell =
                choice_at<CellKind>(*c, "Cell", {{"Text", CellKind::Text}, {"CheckBox", CellKind::CheckBox}});
            auto editable = bool_at(*c, "Editable");
            CORVANE_TRY(first_failure(identifier, title, width, cell, editable));
            if (!*identifier)
                return fail("Identifier is missing");
            if (table.index_of_column(**identifier) >= 0)
                return fail("column \"" + **identifier + "\" appears twice");
            table.add_column({**identifier, title->value_or(""), std::max(0.0, width->value_or(100)),
                              cell->value_or(CellKind::Text), editable->value_or(false)});
        }
    }
    table.set_header_visible(header->value_or(true));
    table.set_allows_empty_selection(empty->value_or(true));
    if (*row_height) {
        if (**row_height <= 0)
            return fail("RowHeight must be above 0");
        table.set_row_height(**row_height);
    }
    return {};
}

// Style is set before the range; the range defaults to 0..100, and Value defaults to the resulting
// minimum. DisplayedWhenStopped defaults to true.
Status LayoutReader::read_progress_indicator(ProgressIndicator& progress, const cf::Dictionary& d) {
    auto style = choice_at<ProgressStyle>(
        d, "Style", {{"Bar", ProgressStyle::Bar}, {"Spinning", ProgressStyle::Spinning}});
    auto minimum = number_at(d, "Minimum");
    auto maximum = number_at(d, "Maximum");
    auto value = number_at(d, "Value");
    auto indeterminate = bool_at(d, "Indeterminate");
    auto shown = bool_at(d, "DisplayedWhenStopped");
    CORVANE_TRY(first_failure(style, minimum, maximum, value, indeterminate, shown));
    progress.set_style(style->value_or(ProgressStyle::Bar));
    if (!progress.set_range(minimum->value_or(0), maximum->value_or(100)).ok())
        return fail("Minimum must not be above Maximum");
    progress.set_value(value->value_or(progress.minimum()));
    progress.set_indeterminate(indeterminate->value_or(false));
    progress.set_displayed_when_stopped(shown->value_or(true));
    return {};
}

// The vertical scroller is on and the horizontal one off unless the file says otherwise. The
// document view is read like any view, with the path step "DocumentView".
Status LayoutReader::read_scroll_view(ScrollView& scroll, const cf::Dictionary& d) {
    auto document = dictionary_at(d, "DocumentView");
    auto vertical = bool_at(d, "HasVerticalScroller");
    auto horizontal = bool_at(d, "HasHorizontalScroller");
    CORVANE_TRY(first_failure(document, vertical, horizontal));
    scroll.set_has_vertical_scroller(vertical->value_or(true));
    scroll.set_has_horizontal_scroller(horizontal->value_or(false));
    if (*document) {
        Enter enter(*this, "DocumentView");
        auto made = read_view(**document);
        CORVANE_TRY(made);
        scroll.set_document_view(*made);
    }
    return {};
}

Status LayoutReader::read_split_view(SplitView& split, const cf::Dictionary& d) {
    auto direction = choice_at<SplitDirection>(
        d, "Direction", {{"Vertical", SplitDirection::Vertical}, {"Horizontal", SplitDirection::Horizontal}});
    auto thickness = number_at(d, "DividerThickness");
    CORVANE_TRY(first_failure(direction, thickness));
    // Direction defaults to Horizontal; DividerThickness may be zero but not negative.
    split.set_direction(direction->value_or(SplitDirection::Horizontal));
    if (*thickness) {
        if (**thickness < 0)
            return fail("DividerThickness must not be negative");
        split.set_divider_thickness(**thickness);
    }
    return {};
}

Result<ViewPointer> LayoutReader::read_view(const cf::Dictionary& d) {
    auto class_name = string_at(d, "Class");
    auto custom = string_at(d, "CustomClass");
    CORVANE_TRY(first_failure(class_name, custom));
    // A missing Class fails with the general malformed code; an unknown Class or CustomClass fails
    // with kLayoutUnknownClass.
    if (!*class_name)
        return fail("Class is missing");
    const auto found = std::find_if(classes().begin(), classes().end(),
                                    [&](const ClassEntry& entry) { return entry.name == **class_name; });
    if (found == classes().end())
        return fail("unknown Class \"" + **class_name + "\"", kLayoutUnknownClass);
    const ClassEntry& kind = *found;

    // Allowed keys are the common keys plus the class's own keys, plus the control keys for
    // controls and any extra keys a custom class declares.
    std::set<std::string, std::less<>> allowed = kCommonKeys;
    allowed.insert(kind.keys.begin(), kind.keys.end());
    if (kind.control)
        allowed.insert(kControlKeys.begin(), kControlKeys.end());

    ViewPointer view;
    if (*custom) {
        const LayoutClass* entry = nullptr;
        if (options_.classes)
            if (auto found = options_.classes->find(**custom); found != options_.classes->end())
                entry = &found->second;
        // A custom class must be registered in options_.classes with a make function. Its keys are
        // checked before make is called, so an unknown key fails before any view is built.
        if (!entry || !entry->make)
            return fail("unknown CustomClass \"" + **custom + "\"", kLayoutUnknownClass);
        allowed.insert(entry->extra_keys.begin(), entry->extra_keys.end());
        CORVANE_TRY(check_keys(d, allowed));
        // The factory gets the whole dictionary and may return null to refuse it.
        view = entry->make(d);
        if (!view)
            return fail("CustomClass \"" + **custom + "\" refused its properties");
        // The custom view must be of the declared Class, because the class reader casts it to that
        // class.
        if (!kind.is_kind(*view))
            return fail("CustomClass \"" + **custom + "\" is not a kind of " + **class_name);
    } else {
        CORVANE_TRY(check_keys(d, allowed));
        view = kind.make();
    }

    CORVANE_TRY(read_common(*view, d));
    if (!view->name().empty())
        path_.back() += "(" + view->name() + ")";
    if (auto* control = dynamic_cast<Control*>(view.get()); control && kind.control)
        CORVANE_TRY(read_control(*control, d));
    if (kind.read)
        CORVANE_TRY(kind.read(*this, *view, d));

    auto subviews = array_at(d, "Subviews");
    CORVANE_TRY(subviews);
    if (*subviews) {
        Enter enter(*this, "Subviews");
        for (size_t i = 0; i < (*subviews)->size(); ++i) {
            Enter at(*this, "[" + std::to_string(i) + "]");
            const cf::Dictionary* child = (*subviews)->at(i).as_dictionary();
            if (!child)
                return fail("a view must be a dictionary");
            auto made = read_view(*child);
            CORVANE_TRY(made);
            // A child that the parent refuses stops the read with the error from add_subview.
            CORVANE_TRY(view->add_subview(*made));
        }
    }
    // A view is registered as an outlet only after its whole subtree has been read.
    if (!view->name().empty())
        layout_.outlets_.emplace(view->name(), view);
    return view;
}

// Only four top-level keys are accepted. LayoutVersion and Content are required, and LayoutVersion
// must equal kLayoutVersion exactly; Title defaults to empty.
Result<Layout> LayoutReader::read(const cf::Value& root) {
    layout_.source_ = source_;
    const cf::Dictionary* d = root.as_dictionary();
    if (!d)
        return fail("a view file must hold a dictionary");
    CORVANE_TRY(check_keys(*d, {"LayoutVersion", "Title", "InitialFirstResponder", "Content"}));
    auto version = integer_at(*d, "LayoutVersion");
    auto title = text_at(*d, "Title");
    auto initial = string_at(*d, "InitialFirstResponder");
    auto content = dictionary_at(*d, "Content");
    CORVANE_TRY(first_failure(version, title, initial, content));
    if (!*version)
        return fail("LayoutVersion is missing");
    if (**version != kLayoutVersion)
        return fail("LayoutVersion " + std::to_string(**version) + " is not " +
                    std::to_string(kLayoutVersion));
    if (!*content)
        return fail("Content is missing");
    {
        Enter enter(*this, "Content");
        auto view = read_view(**content);
        CORVANE_TRY(view);
        layout_.content_ = *view;
    }
    layout_.title_ = title->value_or("");
    // Runs once every outlet is known. A name that matches no outlet fails, while a view that no
    // longer exists is skipped.
    for (const auto& [view, name] : key_links_) {
        auto target = layout_.outlets_.find(name);
        if (target == layout_.outlets_.end())
            return fail("NextKeyView \"" + name + "\" names no view");
        if (auto from = view.lock())
            from->set_next_key_view(target->second.get());
    }
    // The initial first responder must be a named view.
    if (*initial) {
        auto target = layout_.outlets_.find(**initial);
        if (target == layout_.outlets_.end())
            return fail("InitialFirstResponder \"" + **initial + "\" names no view");
        layout_.initial_ = target->second;
    }
    return std::move(layout_);
}

} // namespace internal

std::vector<std::string> Layout::outlet_names() const {
    std::vector<std::string> names;
    for (const auto& [name, view] : outlets_)
        names.push_back(name);
    return names;
}

// Null when no view has that name.
ViewPointer Layout::outlet(std::string_view name) const {
    auto found = outlets_.find(name);
    return found == outlets_.end() ? nullptr : found->second;
}

int32_t Layout::missing_outlet_code() {
    return kLayoutMissingOutlet;
}

// A view under that name means it exists but has the wrong class; no view means the name is
// unknown.
std::string Layout::missing_outlet_text(std::string_view name) const {
    const auto view = outlet(name);
    if (!view)
        return source_ + ": no view is named \"" + std::string(name) + "\"";
    return source_ + ": \"" + std::string(name) + "\" is a " + std::string(view->class_name()) +
           ", not the class needed";
}

std::vector<std::string> Layout::action_names() const {
    // The set drops duplicates and sorts the names, so an action shared by several controls or
    // items is listed once.
    std::set<std::string> names;
    for (const auto& [name, control] : control_actions_)
        names.insert(name);
    for (const auto& [name, item] : item_actions_)
        names.insert(name);
    return {names.begin(), names.end()};
}

Status Layout::bind_actions(const ActionTable& actions) {
    std::string missing;
    // All names are checked before anything is bound, so either every action is bound or none is.
    // Missing names are listed in sorted order, separated by commas.
    for (const auto& name : action_names())
        if (!actions.contains(name))
            missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        return Error(kLayoutUnknownAction, source_ + ": no function for the actions " + missing);
    for (const auto& [name, weak] : control_actions_)
        if (auto control = weak.lock())
            control->set_action(actions.find(name)->second, name);
    for (const auto& [name, weak] : item_actions_)
        if (auto item = weak.lock())
            item->set_action(actions.find(name)->second, name);
    return {};
}

void Layout::install_in(Window& window) const {
    // The window's content size is taken from the content view's frame as read from the file.
    const Size size = content_->frame().size();
    window.set_content_view(content_);
    window.set_content_size(size);
    // Without a Title the window keeps the title it had.
    if (!title_.empty())
        window.set_title(title_);
    window.set_initial_first_responder(initial_first_responder());
}

Result<Layout> parse_layout(const cf::Value& root, std::string_view source, const LayoutOptions& options) {
    // A fresh reader per call, so paths, outlets and links never carry over between files.
    return internal::LayoutReader(source, options).read(root);
}

Result<Layout> read_layout_file(const std::filesystem::path& file, const LayoutOptions& options) {
    auto root = cf::read_property_list_file(file, {1024u * 1024u, 64});
    CORVANE_TRY(root);
    return parse_layout(*root, file.string(), options);
}

Result<Layout> load_layout(const cf::Bundle& bundle, std::string_view name, const LayoutOptions& options) {
    auto path = bundle.resource_path(name, kLayoutFileType);
    // A missing resource fails with the bundle's own error, before any file is read.
    CORVANE_TRY(path);
    return read_layout_file(*path, options);
}

std::function<ImagePointer(std::string_view name)> bundle_images(const cf::Bundle& bundle) {
    // The closure captures a copy of the bundle and tries a tiff resource before a png one. It
    // gives null only when neither resource is found, because load_bundle_image succeeds for any
    // file that exists.
    return [bundle](std::string_view name) -> ImagePointer {
        for (const char* type : {"tiff", "png"})
            if (auto image = load_bundle_image(bundle, name, type); image.ok())
                return *image;
        return nullptr;
    };
}

LayoutOptions keyed_layout_options(const cf::Bundle& bundle,
                                   std::function<std::string(std::string_view key)> lookup) {
    LayoutOptions options;
    // Only texts that begin with "key" go to lookup; others stay as written. Example: "keyTitle"
    // is looked up, and "OK" is kept.
    options.localize = [lookup = std::move(lookup)](std::string_view text) {
        return text.starts_with("key") ? lookup(text) : std::string(text);
    };
    options.images = bundle_images(bundle);
    return options;
}

} // namespace corvane::ui

/*
 * Turns views, windows, menus and pop-ups into indented text, one line per view or menu item,
 * which tests can compare. dump_view walks the subview tree depth first with two spaces per level,
 * and attributes adds one type-specific set of fields chosen by trying dynamic casts in a fixed
 * order. dump_items does the same for menu items with four spaces per level and a selected-index
 * argument that also carries two sentinel values. display_list instead replays a window's drawing
 * into a RecordingPainter and returns the recorded lines.
 */
#include "platform/ui/testing/dump.h"

#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/menu.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/recording_painter.h"
#include "platform/ui/slider.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"

#include <any>

namespace corvane::ui::testing {
namespace {

// Wraps the text in double quotes, escapes a quote or backslash with a backslash and writes
// newline and tab as \n and \t; other characters pass through as they are.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

// Renders a represented object or tab identifier: strings quoted, int64_t and int in decimal,
// cf::Value strings, integers and reals the same way; any other type, or a cf::Value of another
// kind, prints <object>, and an empty any gives empty text.
std::string describe_object(const std::any& object) {
    if (!object.has_value())
        return {};
    if (const auto* text = std::any_cast<std::string>(&object))
        return quote_text(*text);
    if (const auto* number = std::any_cast<int64_t>(&object))
        return std::to_string(*number);
    if (const auto* number = std::any_cast<int>(&object))
        return std::to_string(*number);
    if (const auto* value = std::any_cast<cf::Value>(&object)) {
        if (const std::string* text = value->as_string())
            return quote_text(*text);
        if (auto integer = value->as_integer())
            return std::to_string(*integer);
        if (auto real = value->as_real())
            return format_number(*real);
    }
    return "<object>";
}

// On gives [x], Mixed gives [-], and any other state gives [ ].
std::string state_mark(ControlState state) {
    return state == ControlState::On ? "[x]" : state == ControlState::Mixed ? "[-]" : "[ ]";
}

// `selected` is the index a pop-up marks with "> ", -2 for a plain menu (no marker column at all),
// or -3 for a pop-up's submenus, which keep the two-space marker column but match no index.
void dump_items(const Menu& menu, int depth, int64_t selected, std::string& out) {
    for (size_t i = 0; i < menu.size(); ++i) {
        const MenuItem& item = *menu.items()[i];
        std::string line(static_cast<size_t>(depth) * 4, ' ');
        if (selected != -2)
            line += static_cast<int64_t>(i) == selected ? "> " : "  ";
        if (item.is_separator()) {
            out += line + "---\n";
            continue;
        }
        line +=
            state_mark(item.state()) + " " + quote_text(item.title()) + " tag=" + std::to_string(item.tag());
        // A named action prints its name; an action that is set without a name prints the bare
        // word.
        if (!item.action().name.empty())
            line += " action=" + item.action().name;
        else if (item.action().is_set())
            line += " action";
        if (item.represented_object().has_value())
            line += " object=" + describe_object(item.represented_object());
        if (!menu.is_item_enabled(item))
            line += " disabled";
        if (item.is_hidden())
            line += " hidden";
        if (!item.tool_tip().empty())
            line += " tooltip=" + quote_text(item.tool_tip());
        out += line + "\n";
        // Submenus go one level deeper; -2 stays -2 so plain menus never gain markers, while a
        // pop-up's index becomes -3 so only its top-level items can be marked.
        if (item.submenu())
            dump_items(*item.submenu(), depth + 1, selected == -2 ? -2 : -3, out);
    }
}

std::string control_attributes(const Control& control) {
    std::string text;
    if (!control.action().name.empty())
        text += " action=" + control.action().name;
    else if (control.action().is_set())
        text += " action";
    if (!control.is_enabled())
        text += " disabled";
    return text;
}

std::string attributes(const View& view) {
    std::string text;
    // Casts are tried in this order and only the first match adds fields, so a type derived from
    // an earlier one gets that one's fields; the last branch covers any other Control.
    if (const auto* button = dynamic_cast<const Button*>(&view)) {
        text += " " + std::string(to_string(button->type())) + " title=" + quote_text(button->title());
        // Check boxes and radio buttons always show their state; other buttons show it only when
        // it is not Off.
        if (button->type() == ButtonType::CheckBox || button->type() == ButtonType::Radio ||
            button->state() != ControlState::Off)
            text += " state=" + std::string(to_string(button->state()));
        if (button->key_equivalent() == KeyEquivalent::Return)
            text += " key=Return";
        else if (button->key_equivalent() == KeyEquivalent::Escape)
            text += " key=Escape";
        if (button->image())
            text += " image=" + quote_text(button->image()->name());
        text += control_attributes(*button);
    } else if (const auto* field = dynamic_cast<const TextField*>(&view)) {
        text += " text=" + quote_text(field->string_value());
        if (field->is_editable())
            text += " editable";
        text += control_attributes(*field);
    } else if (const auto* popup = dynamic_cast<const PopUpButton*>(&view)) {
        if (popup->pulls_down())
            text += " pull-down";
        text += " face=" + quote_text(popup->face_title()) +
                " selected=" + std::to_string(popup->index_of_selected_item()) +
                " items=" + std::to_string(popup->item_count());
        text += control_attributes(*popup);
    } else if (const auto* slider = dynamic_cast<const Slider*>(&view)) {
        text += " value=" + format_number(slider->double_value()) +
                " range=" + format_number(slider->minimum()) + ".." + format_number(slider->maximum());
        text += control_attributes(*slider);
    } else if (const auto* image = dynamic_cast<const ImageView*>(&view)) {
        // An image view without an image prints image=none.
        text += image->image() ? " image=" + quote_text(image->image()->name()) : " image=none";
        text += control_attributes(*image);
    } else if (const auto* table = dynamic_cast<const TableView*>(&view)) {
        text += " columns=[";
        for (size_t i = 0; i < table->columns().size(); ++i)
            text += (i ? "," : "") + table->columns()[i].identifier;
        text += "] rows=" + std::to_string(table->number_of_rows()) +
                " selected=" + std::to_string(table->selected_row());
        text += control_attributes(*table);
    } else if (const auto* tabs = dynamic_cast<const TabView*>(&view)) {
        text += " tabs=[";
        for (size_t i = 0; i < tabs->item_count(); ++i)
            text += (i ? "," : "") + quote_text(tabs->items()[i]->label());
        text += "] selected=" + std::to_string(tabs->selected_index());
    } else if (const auto* text_view = dynamic_cast<const TextView*>(&view)) {
        text += " text=" + quote_text(text_view->string());
        if (text_view->is_editable())
            text += " editable";
    } else if (const auto* progress = dynamic_cast<const ProgressIndicator*>(&view)) {
        // An indeterminate indicator prints no value.
        text +=
            progress->is_indeterminate() ? " indeterminate" : " value=" + format_number(progress->value());
        if (progress->is_animating())
            text += " animating";
    } else if (const auto* box = dynamic_cast<const Box*>(&view)) {
        if (!box->title().empty())
            text += " title=" + quote_text(box->title());
    } else if (const auto* control = dynamic_cast<const Control*>(&view)) {
        text += control_attributes(*control);
    }
    // Tool tip, hidden and moved-off apply to every view and follow the type-specific fields.
    if (!view.tool_tip().empty())
        text += " tooltip=" + quote_text(view.tool_tip());
    if (view.is_hidden())
        text += " hidden";
    if (view.is_moved_off())
        text += " moved-off";
    return text;
}

void dump_view(const View& view, int depth, const DumpOptions& options, std::string& out) {
    // With visible_only, a hidden or moved-off view is skipped together with its whole subtree.
    if (options.visible_only && (view.is_hidden() || view.is_moved_off()))
        return;
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += std::string(view.class_name());
    if (!view.name().empty())
        line += " " + quote_text(view.name());
    if (options.frames)
        line += " " + to_string(view.frame());
    // A tag of 0 is left out.
    if (view.tag() != 0)
        line += " tag=" + std::to_string(view.tag());
    out += line + attributes(view) + "\n";
    for (const auto& subview : view.subviews())
        dump_view(*subview, depth + 1, options, out);
}

} // namespace

std::string dump_view_tree(const View& view, const DumpOptions& options) {
    std::string out;
    dump_view(view, 0, options, out);
    return out;
}

std::string dump_window(const Window& window, const DumpOptions& options) {
    // The window's line has no indentation; its content view starts at depth 1, two spaces in.
    std::string out = std::string(window.class_name()) + " " + quote_text(window.title());
    if (options.frames)
        out += " " + to_string(window.frame());
    // A presentation of None and a visible window add nothing to the line.
    if (window.presentation() != Presentation::None)
        out += " " + std::string(to_string(window.presentation()));
    if (!window.is_visible())
        out += " off-screen";
    out += "\n";
    // A window without a content view dumps as its single title line.
    if (window.content_view())
        dump_view(*window.content_view(), 1, options, out);
    return out;
}

std::string dump_menu(const Menu& menu) {
    std::string out;
    // -2 marks a plain menu: items get no selection column.
    dump_items(menu, 0, -2, out);
    return out;
}

std::string dump_popup(const PopUpButton& popup) {
    std::string out = std::string(popup.class_name());
    if (!popup.name().empty())
        out += " " + quote_text(popup.name());
    out += popup.pulls_down() ? " pull-down" : "";
    out += " face=" + quote_text(popup.face_title()) + "\n";
    // The pop-up's items start at depth 0 with "> " before the selected index.
    dump_items(popup.menu(), 0, popup.index_of_selected_item(), out);
    return out;
}

std::vector<std::string> display_list(Window& window) {
    RecordingPainter painter;
    // display draws the whole window into the recording painter, whose lines are the result.
    window.display(painter);
    return painter.lines();
}

} // namespace corvane::ui::testing

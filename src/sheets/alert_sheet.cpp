/*
 * Builds the alert from its view file, measures its spacing once when the view wakes, and on each
 * set_alert_text resizes the texts, moves the picture, sets the sheet's height and places the
 * buttons from those measurements. The answer methods set the return value and finish the sheet
 * through the base sheet.
 */
#include "sheets/alert_sheet.h"

#include "platform/ui/text_layout.h"

#include <algorithm>

namespace corvane::sheets {

// Bundle images are made available to the layout before it loads; load errors are passed straight
// back.
base::Result<std::shared_ptr<ComCorvaneTDAlertSheet>>
ComCorvaneTDAlertSheet::create(SheetHost& host, const cf::Bundle& bundle, std::string_view layout) {
    ui::LayoutOptions options;
    options.images = ui::bundle_images(bundle);
    auto loaded = ui::load_layout(bundle, layout, options);
    CORVANE_TRY(loaded);
    return create(host, std::move(loaded).value());
}

base::Result<std::shared_ptr<ComCorvaneTDAlertSheet>> ComCorvaneTDAlertSheet::create(SheetHost& host,
                                                                                     ui::Layout layout) {
    return load_sheet<ComCorvaneTDAlertSheet>(host, std::move(layout));
}

base::Status ComCorvaneTDAlertSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(ComCorvaneTDSheet::connect_outlets(layout));
    // All five outlets are looked up before any is stored, so a missing one returns its error with
    // no outlet assigned here.
    auto alert_message = layout.require<ui::TextField>("alertMessage");
    auto info_message = layout.require<ui::TextField>("infoMessage");
    auto ok_button = layout.require<ui::Button>("okButton");
    auto cancel_button = layout.require<ui::Button>("cancelButton");
    auto display_icon = layout.require<ui::ImageView>("displayIcon");
    CORVANE_TRY(alert_message);
    CORVANE_TRY(info_message);
    CORVANE_TRY(ok_button);
    CORVANE_TRY(cancel_button);
    CORVANE_TRY(display_icon);
    alert_message_ = *alert_message;
    info_message_ = *info_message;
    ok_button_ = *ok_button;
    cancel_button_ = *cancel_button;
    display_icon_ = *display_icon;
    return {};
}

void ComCorvaneTDAlertSheet::add_actions(ui::ActionTable& actions) {
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&ComCorvaneTDAlertSheet::on_ok);
    actions["onCancel:"] = action_to(&ComCorvaneTDAlertSheet::on_cancel);
    actions["onHelp:"] = action_to(&ComCorvaneTDAlertSheet::on_help);
}

// The view file's own layout is measured here; e.g. OK at x 300 with width 80, and Cancel ending
// at 288, give right_margin 380 and button_delta 12.
void ComCorvaneTDAlertSheet::awake_from_nib() {
    ComCorvaneTDSheet::awake_from_nib();
    help_id_.reset();
    default_ok_text_ = ok_button_->title();
    default_cancel_text_ = cancel_button_->title();
    const ui::Rect ok = ok_button_->frame();
    const ui::Rect cancel = cancel_button_->frame();
    const ui::Rect message = alert_message_->frame();
    const ui::Rect info = info_message_->frame();
    const ui::Rect icon = display_icon_->frame();
    metrics_.button_minimum_width = static_cast<float>(ok.width);
    metrics_.right_margin = static_cast<float>(ok.max_x());
    metrics_.button_delta = static_cast<float>(ok.x - cancel.max_x());
    // With a content height of 120 and the message's top at 100, top_margin is 20.
    metrics_.top_margin = static_cast<float>(content_size().height - message.max_y());
    metrics_.text_delta = static_cast<float>(message.y - info.max_y());
    metrics_.icon_delta = static_cast<float>(icon.max_y() - message.max_y());
    info_origin_ = info.origin();
}

float ComCorvaneTDAlertSheet::ideal_text_field_height(const ui::TextField& field,
                                                      const ui::TextMetrics& metrics) {
    const ui::TextLayout layout = ui::layout_plain(field.string_value(), field.font(), field.frame().width,
                                                   ui::LineBreakMode::WordWrap, metrics);
    return static_cast<float>(std::min(layout.used.height, ui::kUnlimitedTextHeight) + 2.0);
}

float ComCorvaneTDAlertSheet::ideal_text_field_height(const ui::TextField& field) const {
    return ideal_text_field_height(field, application().text_metrics());
}

void ComCorvaneTDAlertSheet::place_button(ui::Button& button, const std::string& title, double right) {
    button.set_title(title);
    button.size_to_fit(application().text_metrics());
    ui::Rect frame = button.frame();
    // The fitted width is widened to the minimum: a fit of 60 with a minimum of 80 and a right
    // edge of 380 puts the button at x 300, width 80.
    frame.width = std::max(frame.width, static_cast<double>(metrics_.button_minimum_width));
    frame.x = right - frame.width;
    button.set_frame(frame);
}

void ComCorvaneTDAlertSheet::set_alert_text(std::string_view message, std::string_view secondary,
                                            std::optional<std::string> ok, std::optional<std::string> cancel,
                                            std::optional<std::string> help_identifier) {
    // The secondary text keeps its laid-out origin and its width and takes the height its text needs.
    info_message_->set_string_value(std::string(secondary));
    ui::Rect info = info_message_->frame();
    info.x = info_origin_.x;
    info.y = info_origin_.y;
    info.height = ideal_text_field_height(*info_message_);

    // The message sits textDelta above it.
    alert_message_->set_string_value(std::string(message));
    ui::Rect text = alert_message_->frame();
    text.height = ideal_text_field_height(*alert_message_);
    // E.g. a secondary text at y 20 with height 30 ends at 50; a text_delta of 8 puts the message
    // at y 58.
    text.y = info.max_y() + metrics_.text_delta;

    // The picture hangs from the message; it never reaches below the secondary text.
    ui::Rect icon = display_icon_->frame();
    // Continuing the example, a message of height 17 ends at 75; with icon_delta 0 and a 64-point
    // picture, icon.y is 11.
    icon.y = text.max_y() + metrics_.icon_delta - icon.height;
    // 11 is below the secondary text's 20, so both texts move up by 9 (to 29 and 67) and the
    // picture's bottom is set to 20.
    if (icon.y < info.y) {
        const double difference = info.y - icon.y;
        const double old_bottom = info.y;
        info.y += difference;
        text.y += difference;
        icon.y = old_bottom;
    }
    info_message_->set_frame(info);
    alert_message_->set_frame(text);
    display_icon_->set_frame(icon);

    // Only the width is kept; the height is the message's top plus top_margin, 84 + 20 = 104 in
    // the example.
    set_content_size({content_size().width, text.max_y() + metrics_.top_margin});

    // OK is placed first because Cancel's right edge is measured from OK's new left edge.
    place_button(*ok_button_, ok ? *ok : default_ok_text_, metrics_.right_margin);
    if (cancel) {
        cancel_button_->show_view();
        place_button(*cancel_button_, *cancel, ok_button_->frame().x - metrics_.button_delta);
    } else {
        cancel_button_->hide_view();
    }

    if (help_identifier) {
        help_id_ = std::move(help_identifier);
        // help_button may be null when the view file has none; the anchor is still kept or cleared
        // either way.
        if (help_button())
            help_button()->show_view();
    } else {
        help_id_.reset();
        if (help_button())
            help_button()->hide_view();
    }
}

void ComCorvaneTDAlertSheet::on_ok() {
    set_return_value(1);
    finish_sheet();
}

void ComCorvaneTDAlertSheet::on_cancel() {
    set_return_value(0);
    finish_sheet();
}

void ComCorvaneTDAlertSheet::on_help() {
    // With no anchor kept, the help book is opened with an empty anchor.
    host().open_help_book(host().localized_string("keyHelpBookName"), help_id_.value_or(""));
}

} // namespace corvane::sheets

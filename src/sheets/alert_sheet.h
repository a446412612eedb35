// ComCorvaneTDAlertSheet: the alert on the generic sheet. It shows a message, a secondary text, a
// picture and up to three buttons (OK, Cancel, Help) and lays them out for the texts it is given, from
// six metrics measured once from its view file:
//
//   buttonMinimumWidth  the OK button's width          rightMargin  the OK button's right edge
//   buttonDelta         OK's left edge minus Cancel's right edge
//   topMargin           content height minus the message's top edge
//   textDelta           the message's bottom edge minus the secondary text's top edge
//   iconDelta           the picture's top edge minus the message's top edge
//
// Texts grow upwards (y up): the secondary text keeps the bottom edge the view file gives it, the message
// sits above it, the picture hangs from the message and, when it would reach below the secondary text, pushes
// both texts up so that it stands level with the secondary text's bottom; the sheet's height follows the
// message. Buttons keep their right edges and grow to fit their titles, never below the OK button's laid-out
// width. A hidden Cancel or Help button is moved off (15000 points left), as views are hidden here.
//
// OK answers 1 and Cancel 0 (then the sheet finishes); Help opens the help book named by the host's
// "keyHelpBookName" at the kept anchor. The view file is "AlertSheet.layout" with the outlets
// alertMessage, infoMessage (text fields), okButton, cancelButton (buttons), displayIcon (image view)
// and optionally helpButton, and the actions "onOK:", "onCancel:", "onHelp:".
#pragma once

#include "platform/cf/bundle.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "sheets/sheet.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sheets {

inline constexpr const char* kAlertSheetLayout = "AlertSheet";

class ComCorvaneTDAlertSheet : public ComCorvaneTDSheet {
public:
    struct LayoutMetrics {
        float button_minimum_width = 0;
        float right_margin = 0;
        float button_delta = 0;
        float top_margin = 0;
        float text_delta = 0;
        float icon_delta = 0;
    };

    explicit ComCorvaneTDAlertSheet(SheetHost& host) : ComCorvaneTDSheet(host) {}

    // Loads the alert from the bundle's view file (the loader's errors, or kLayoutMissingOutlet).
    static base::Result<std::shared_ptr<ComCorvaneTDAlertSheet>>
    create(SheetHost& host, const cf::Bundle& bundle, std::string_view layout = kAlertSheetLayout);
    static base::Result<std::shared_ptr<ComCorvaneTDAlertSheet>> create(SheetHost& host, ui::Layout layout);

    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneTDAlertSheet"; }

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;
    void awake_from_nib() override;

    // `ok` and `cancel` are the button titles (OK: none for the laid-out title; Cancel: none hides the
    // button); `help_identifier` the help anchor (none hides the help button).
    void set_alert_text(std::string_view message, std::string_view secondary, std::optional<std::string> ok,
                        std::optional<std::string> cancel, std::optional<std::string> help_identifier);
    // The height the field's text needs at the field's width in its font, plus 2 points.
    [[nodiscard]] float ideal_text_field_height(const ui::TextField& field) const;
    static float ideal_text_field_height(const ui::TextField& field, const ui::TextMetrics& metrics);
    [[nodiscard]] const std::string& default_ok_text() const { return default_ok_text_; }
    [[nodiscard]] const std::string& default_cancel_text() const { return default_cancel_text_; }

    void on_ok();
    void on_cancel();
    void on_help();

    [[nodiscard]] const LayoutMetrics& layout_metrics() const { return metrics_; }
    [[nodiscard]] const std::optional<std::string>& help_id() const { return help_id_; }
    [[nodiscard]] ui::TextField& alert_message() const { return *alert_message_; }
    [[nodiscard]] ui::TextField& info_message() const { return *info_message_; }
    [[nodiscard]] ui::Button& ok_button() const { return *ok_button_; }
    [[nodiscard]] ui::Button& cancel_button() const { return *cancel_button_; }
    [[nodiscard]] ui::ImageView& display_icon() const { return *display_icon_; }

private:
    // Sizes a button to its title, no narrower than the minimum, with its right edge at `right`.
    void place_button(ui::Button& button, const std::string& title, double right);

    // The fields in the system's order.
    std::shared_ptr<ui::TextField> alert_message_;
    std::shared_ptr<ui::TextField> info_message_;
    std::shared_ptr<ui::Button> ok_button_;
    std::shared_ptr<ui::Button> cancel_button_;
    std::shared_ptr<ui::ImageView> display_icon_;
    std::string default_ok_text_;
    std::string default_cancel_text_;
    std::optional<std::string> help_id_;
    LayoutMetrics metrics_;
    // Where the view file put the secondary text. Every alert starts from here: a picture that pushed
    // the texts up for one alert must not leave the next one higher.
    ui::Point info_origin_;
};

} // namespace corvane::sheets

#include "keyboard_pane/about_sheet.h"

#include "keyboard_pane/kbd_prefs_pane.h"
#include "updater/start/start_live_update.h"

namespace corvane::keyboard_pane {

ComCorvaneKeyboardAboutSheet::ComCorvaneKeyboardAboutSheet(sheets::SheetHost& host,
                                                           AboutSheetServices services)
    : ComCorvaneTDSheet(host), services_(std::move(services)) {}

base::Status ComCorvaneKeyboardAboutSheet::connect_outlets(const ui::Layout& layout) {
    // The base sheet's outlets come first; all three lookups run before any error returns, and the
    // members are set only when all of them succeed.
    CORVANE_TRY(ComCorvaneTDSheet::connect_outlets(layout));
    auto version = layout.require<ui::Button>("version");
    auto copyright = layout.require<ui::TextView>("copyrightView");
    auto update = layout.require<ui::Button>("updateButton");
    CORVANE_TRY(version);
    CORVANE_TRY(copyright);
    CORVANE_TRY(update);
    version_ = *version;
    copyright_view_ = *copyright;
    update_button_ = *update;
    return {};
}

void ComCorvaneKeyboardAboutSheet::add_actions(ui::ActionTable& actions) {
    // Base actions go in first, so a name added here replaces a base entry of the same name.
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&ComCorvaneKeyboardAboutSheet::onOK);
    actions["onVersion:"] = action_to(&ComCorvaneKeyboardAboutSheet::onVersion);
    actions["onIcon:"] = action_to(&ComCorvaneKeyboardAboutSheet::onIcon);
    actions["onDevices:"] = action_to(&ComCorvaneKeyboardAboutSheet::onDevices);
    actions["onUpdate:"] = action_to(&ComCorvaneKeyboardAboutSheet::onUpdate);
}

void ComCorvaneKeyboardAboutSheet::awake_from_nib() {
    ComCorvaneTDSheet::awake_from_nib();
    // Each load of the sheet starts without the release number.
    show_release_number_ = false;
    version_->set_font(ui::Font::small_system());
    setVersionString();
    setupCopyrightText();
    update_button_->set_hidden(!canRunCLU());
}

bool ComCorvaneKeyboardAboutSheet::canRunCLU() const {
    return updater::can_run_live_update(services_.updater);
}

void ComCorvaneKeyboardAboutSheet::setVersionString() {
    const std::string format = host().localized_string("keyAboutVersion");
    // The toggle decides whether the release number is part of the text placed into the localized
    // format.
    const std::string text = KDPrefsPane::versionString(kPaneVersion, kPaneStage, show_release_number_);
    version_->set_title(fill_placeholders(format, {text}));
}

void ComCorvaneKeyboardAboutSheet::setupCopyrightText() {
    std::string texts[4];
    const char* keys[4] = {"keyAboutCopyright1", "keyAboutCopyright2", "keyAboutCopyright3",
                           "keyAboutCopyrightLink"};
    for (int i = 0; i < 4; ++i) {
        texts[i] = host().localized_string(keys[i]);
        // A localized string equal to its key has no translation; the view then keeps its layout
        // text untouched.
        if (texts[i] == keys[i])
            return;
    }
    const ui::TextAttributes plain = ui::TextAttributes::of(ui::Font::small_system());
    ui::TextAttributes link = plain;
    link.color = ui::Color::rgb(0.0, 0.0, 1.0);
    link.underline = true;
    // The fourth string is the link target, and the second is its visible text, drawn blue and
    // underlined between the first and third.
    link.link = texts[3];
    ui::AttributedString text;
    text.append(texts[0], plain);
    text.append(texts[1], link);
    text.append(texts[2], plain);
    copyright_view_->set_attributed_string(std::move(text));
    copyright_view_->set_alignment(ui::TextAlignment::Center);
    copyright_view_->set_draws_background(false);
    copyright_view_->set_editable(false);
    copyright_view_->set_selectable(true);
    // The launcher pointer is copied into the click handler; without one, clicks on the link do
    // nothing.
    workspace::Launcher* launcher = services_.launcher;
    copyright_view_->set_on_link_clicked([launcher](ui::TextView&, const std::string& url) {
        if (launcher != nullptr)
            (void)launcher->open_url(url);
    });
}

void ComCorvaneKeyboardAboutSheet::onOK() {
    set_return_value(1);
    finish_sheet();
}

void ComCorvaneKeyboardAboutSheet::onVersion() {
    show_release_number_ = !show_release_number_;
    setVersionString();
}

void ComCorvaneKeyboardAboutSheet::onUpdate() {
    // Without both services nothing starts; the result of starting is ignored, and the sheet ends
    // either way.
    if (services_.preferences != nullptr && services_.launcher != nullptr)
        (void)updater::start_live_update(*services_.preferences, *services_.launcher,
                                         services_.bundle_identifier, services_.updater);
    set_return_value(1);
    finish_sheet();
}

} // namespace corvane::keyboard_pane

#include "mouse_pane/about_sheet.h"

#include "mouse_pane/prefs_pane.h"
#include "mouse_pane/text_view_with_links.h"
#include "updater/start/start_live_update.h"

#include <algorithm>

namespace corvane::mouse_pane {

namespace {

// The format's first "%@" replaced by `argument`.
std::string fill_one(std::string format, std::string_view argument) {
    // Only the first "%@" is replaced, so "Version %@" with "1.2" gives "Version 1.2". A format
    // without "%@" comes back unchanged.
    if (const auto at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

} // namespace

std::optional<std::filesystem::path> device_icon_path(const DirtPlists& plists, uint32_t unique_id) {
    // The ID is looked up as a signed 32-bit value.
    const cf::Value icon =
        find_dirt_key(find_dirt_device(plists, static_cast<int32_t>(unique_id)), "DeviceIcon");
    const std::string* name = icon.as_string();
    if (name == nullptr || !plists.bundle)
        return std::nullopt;
    // The extension named in the description is dropped, so "Mouse.tif" looks for "Mouse" as tiff
    // first and then as png.
    const std::string stem = std::filesystem::path(*name).stem().string();
    for (const char* type : {"tiff", "png"})
        if (auto path = plists.bundle->resource_path(stem, type); path.ok())
            return *path;
    return std::nullopt;
}

ui::LayoutClassTable sheet_layout_classes(std::function<ui::ImagePointer(std::string_view name)> images) {
    ui::LayoutClassTable classes;
    add_text_view_with_links_class(classes, images);
    classes["TDClickablePicture"] =
        ui::LayoutClass{[](const cf::Dictionary&) { return std::make_shared<TDClickablePicture>(); }, {}};
    return classes;
}

// ---- Author sheet ----

void ComCorvaneTDAuthorSheet::add_actions(ui::ActionTable& actions) {
    // The base actions are added first, so these entries replace any base entry with the same
    // selector.
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&ComCorvaneTDAuthorSheet::onOK);
}

void ComCorvaneTDAuthorSheet::onOK() {
    set_return_value(1);
    finish_sheet();
}

// ---- Device sheet ----

ComCorvaneTDDeviceSheet::ComCorvaneTDDeviceSheet(sheets::SheetHost& host, DeviceSheetServices services)
    : ComCorvaneTDSheet(host), services_(std::move(services)) {}

base::Status ComCorvaneTDDeviceSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(ComCorvaneTDSheet::connect_outlets(layout));
    // Slot 0 connects "deviceIcon1" and "deviceName1". A missing outlet returns at once, leaving
    // earlier slots connected and later ones null.
    for (std::size_t slot = 0; slot < kDeviceSheetSlots; ++slot) {
        const std::string number = std::to_string(slot + 1);
        auto icon = layout.require<ui::ImageView>("deviceIcon" + number);
        auto name = layout.require<ui::TextField>("deviceName" + number);
        CORVANE_TRY(icon);
        CORVANE_TRY(name);
        icons_[slot] = *icon;
        names_[slot] = *name;
    }
    return {};
}

void ComCorvaneTDDeviceSheet::add_actions(ui::ActionTable& actions) {
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&ComCorvaneTDDeviceSheet::onOK);
}

void ComCorvaneTDDeviceSheet::runDeviceSheetAsSubsheetOf(sheets::ComCorvaneTDSheet& parent,
                                                         sheets::SheetCompletion completion) {
    // Every slot is cleared on each run, so a mouse seen on an earlier run does not linger.
    for (std::size_t slot = 0; slot < kDeviceSheetSlots; ++slot) {
        icons_[slot]->set_image(nullptr);
        names_[slot]->set_string_value("");
    }
    // The warning sits in slot 0 until the first mouse's name replaces it. Without localize, the
    // slot starts empty.
    names_[0]->set_string_value(services_.localize ? services_.localize("keyWarningNoPointingDevice") : "");
    if (services_.mouse_info) {
        if (const auto info = services_.mouse_info()) {
            // The count is capped at the slot count, so a report of six mice fills four slots.
            const std::size_t count = std::min(info->valid_mice(), kDeviceSheetSlots);
            for (std::size_t slot = 0; slot < count; ++slot)
                setDeviceIcon(*icons_[slot], *names_[slot], info->mice[slot].unique_id);
        }
    }
    parent.defer_to_sub_sheet(std::static_pointer_cast<ComCorvaneTDSheet>(shared_from_this()),
                              std::move(completion));
}

// A missing service, or one that returns nothing, leaves that part as it was cleared; slot 0 then
// keeps the warning text.
void ComCorvaneTDDeviceSheet::setDeviceIcon(ui::ImageView& icon, ui::TextField& name, uint32_t unique_id) {
    if (services_.device_name)
        if (const auto text = services_.device_name(unique_id))
            name.set_string_value(*text);
    if (services_.device_icon)
        if (ui::ImagePointer picture = services_.device_icon(unique_id))
            icon.set_image(std::move(picture));
}

void ComCorvaneTDDeviceSheet::onOK() {
    set_return_value(1);
    finish_sheet();
}

// ---- About sheet ----

ComCorvaneTDAboutSheet::ComCorvaneTDAboutSheet(sheets::SheetHost& host, AboutSheetServices services)
    : ComCorvaneTDSheet(host), services_(std::move(services)) {}

base::Status ComCorvaneTDAboutSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(ComCorvaneTDSheet::connect_outlets(layout));
    // All three outlets are required before any is stored, so a failure leaves the members
    // unchanged.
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

void ComCorvaneTDAboutSheet::add_actions(ui::ActionTable& actions) {
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&ComCorvaneTDAboutSheet::onOK);
    actions["onVersion:"] = action_to(&ComCorvaneTDAboutSheet::onVersion);
    actions["onIcon:"] = action_to(&ComCorvaneTDAboutSheet::onIcon);
    actions["onDevices:"] = action_to(&ComCorvaneTDAboutSheet::onDevices);
    actions["onUpdate:"] = action_to(&ComCorvaneTDAboutSheet::onUpdate);
}

void ComCorvaneTDAboutSheet::awake_from_nib() {
    ComCorvaneTDSheet::awake_from_nib();
    // The release number is hidden again on every wake, before the version title is built.
    show_release_number_ = false;
    version_->set_font(ui::Font::small_system());
    setVersionString();
    setupCopyrightText();
    // The update button is hidden when the updater cannot run.
    update_button_->set_hidden(!canRunCLU());
}

bool ComCorvaneTDAboutSheet::canRunCLU() const {
    // Every system this runs on is new enough; only the updater's presence counts.
    return updater::can_run_live_update(services_.updater);
}

void ComCorvaneTDAboutSheet::setVersionString() {
    version_->set_title(fill_one(host().localized_string("keyAboutVersion"),
                                 TDPrefsPane::versionString(kPaneVersion, kPaneStage, show_release_number_)));
}

void ComCorvaneTDAboutSheet::setupCopyrightText() {
    static constexpr const char* kKeys[4] = {"keyAboutCopyright1", "keyAboutCopyright2", "keyAboutCopyright3",
                                             "keyAboutCopyrightLink"};
    std::string texts[4];
    for (int i = 0; i < 4; ++i) {
        texts[i] = host().localized_string(kKeys[i]);
        if (texts[i] == kKeys[i])
            return;
    }
    const ui::TextAttributes plain = ui::TextAttributes::of(ui::Font::small_system());
    ui::TextAttributes link = plain;
    link.color = ui::Color::rgb(0.0, 0.0, 1.0);
    link.underline = true;
    // The fourth text is the link's target, and only the second text is drawn as the link.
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
    workspace::Launcher* launcher = services_.launcher;
    // The launcher pointer is copied into the handler, so a null launcher makes clicks do nothing;
    // the result of open_url is ignored.
    copyright_view_->set_on_link_clicked([launcher](ui::TextView&, const std::string& url) {
        if (launcher != nullptr)
            (void)launcher->open_url(url);
    });
}

void ComCorvaneTDAboutSheet::onOK() {
    set_return_value(1);
    finish_sheet();
}

void ComCorvaneTDAboutSheet::onVersion() {
    show_release_number_ = !show_release_number_;
    setVersionString();
}

sheets::SheetCompletion ComCorvaneTDAboutSheet::sub_sheet_completion() {
    // The completion is bound through a weak reference to this sheet and ends it when a sub-sheet
    // finishes.
    return sheets::SheetCompletion::to(weak_self<ComCorvaneTDAboutSheet>(),
                                       &ComCorvaneTDAboutSheet::deviceOrAuthorSheetDidEnd);
}

void ComCorvaneTDAboutSheet::onIcon() {
    if (!services_.author_sheet) {
        onOK();
        return;
    }
    defer_to_sub_sheet(services_.author_sheet, sub_sheet_completion());
}

void ComCorvaneTDAboutSheet::onDevices() {
    if (!services_.device_sheet) {
        onOK();
        return;
    }
    services_.device_sheet->runDeviceSheetAsSubsheetOf(*this, sub_sheet_completion());
}

// The sub-sheet's value and object are ignored; its ending only ends the about sheet.
void ComCorvaneTDAboutSheet::deviceOrAuthorSheetDidEnd(int32_t, sheets::SheetObject) {
    onOK();
}

void ComCorvaneTDAboutSheet::onUpdate() {
    // The update starts only when both preferences and launcher are set, its result is ignored,
    // and the sheet ends either way.
    if (services_.preferences != nullptr && services_.launcher != nullptr)
        (void)updater::start_live_update(*services_.preferences, *services_.launcher,
                                         services_.bundle_identifier, services_.updater);
    set_return_value(1);
    finish_sheet();
}

} // namespace corvane::mouse_pane

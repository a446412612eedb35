/*
 * Loads a device's layout file with custom view classes and sets its device views up. While the
 * file is parsed, the TDDeviceResponse factory records the marker names each pop-up gives. Those
 * names are resolved against the loaded layout's outlets only afterwards, because a marker may
 * come later in the file. The "buttons" and "directlaunch" outlets are then checked for the right
 * kind and woken. Waking finds the device picture, inserts the callout display, and for each setup
 * entry gives the named pop-up its button number, builds its menu and adds its callout lines.
 */
#include "mouse_pane/device_nib.h"

#include "platform/ui/color.h"
#include "platform/ui/errors.h"
#include "platform/ui/painter.h"

#include <map>

namespace corvane::mouse_pane {

namespace {

struct SideKey {
    CalloutSide side;
    const char* key;
};
// Pairs each callout side with the property key the layout file uses for it. The keys are also
// handed to the TDDeviceResponse layout class below.
constexpr SideKey kSideKeys[] = {
    {CalloutSide::Bottom, "BottomCallout"}, {CalloutSide::Chord1, "Chord1Callout"},
    {CalloutSide::Chord2, "Chord2Callout"}, {CalloutSide::Left, "LeftCallout"},
    {CalloutSide::Right, "RightCallout"},   {CalloutSide::Top, "TopCallout"},
};

// A pop-up's field name and the button number it is set up for. Button numbers are not in field
// order: "chord" is 4, "topleft" is 2.
struct Setup {
    const char* field;
    uint8_t button;
};
// The order the pop-ups are set up in.
constexpr Setup kButtonsSetup[] = {
    {"left", 0},       {"right", 1},      {"chord", 4},      {"topleft", 2},    {"topright", 3},
    {"topchord", 5},   {"wheel", 17},     {"button_6", 6},   {"button_7", 7},   {"button_8", 8},
    {"button_9", 9},   {"button_10", 10}, {"button_11", 11}, {"button_12", 12}, {"button_13", 13},
    {"button_14", 14}, {"button_15", 15}, {"button_16", 16},
};
// The preset pop-ups map to buttons 18 through 23.
constexpr Setup kDirectLaunchSetup[] = {
    {"preset1", 18}, {"preset2", 19}, {"preset3", 20}, {"preset4", 21}, {"preset5", 22}, {"preset6", 23},
};

// A side with no marker gives no frame, so callout_segments ignores that side.
std::optional<ui::Rect> frame_of(const std::shared_ptr<ui::View>& marker) {
    if (!marker)
        return std::nullopt;
    return marker->frame();
}

} // namespace

void TDDeviceCalloutDisplayView::draw(ui::DrawContext& context) {
    // The accumulated lines of every pop-up are stroked in one pass, 1 point wide.
    context.painter.stroke_path(callout_lines_, ui::Color::red_color(), 1.0);
}

TDDeviceResponse* TDDeviceView::popupForButton(uint8_t button) const {
    // This is a linear search: the first pop-up with that button is returned, or null when none
    // has it.
    for (const auto& popup : popups_)
        if (popup->buttonID() == button)
            return popup.get();
    return nullptr;
}

void TDDeviceView::awakeFromNib(const std::string& device_name, ui::NotificationCenter* notifications) {
    // Only the first image view among the subviews becomes the device picture; later ones are
    // ignored.
    for (const auto& subview : subviews())
        if (auto* image = dynamic_cast<ui::ImageView*>(subview.get()); image && !deviceimage_)
            deviceimage_ = image;
    // The display spans the whole view from its own origin, so its lines share the pop-ups' and
    // markers' coordinates.
    callout_display_ =
        std::make_shared<TDDeviceCalloutDisplayView>(ui::Rect{0, 0, frame().width, frame().height});
    (void)add_subview(callout_display_, ui::Ordering::Below);
    // The picture is added again below the others so it ends up under the callout display. The
    // order becomes picture, then lines, then pop-ups.
    if (deviceimage_ != nullptr) {
        for (const auto& subview : subviews())
            if (subview.get() == deviceimage_) {
                (void)add_subview(subview, ui::Ordering::Below);
                break;
            }
        deviceimage_->set_tool_tip(device_name);
    }
    // The buttons view uses the full button table; a direct-launch view uses only the presets.
    const bool buttons = kind_ == DeviceViewKind::Buttons;
    const auto setups =
        buttons ? std::span<const Setup>(kButtonsSetup) : std::span<const Setup>(kDirectLaunchSetup);
    for (const Setup& setup : setups) {
        std::shared_ptr<TDDeviceResponse> popup;
        // The loop does not break, so the last subview with that name wins. A missing one stays
        // null and is skipped.
        for (const auto& subview : subviews())
            if (subview->name() == setup.field)
                popup = std::dynamic_pointer_cast<TDDeviceResponse>(subview);
        // Every pop-up starts with modifiers 0. Only the preset pop-ups rebuild their menus on
        // reload; button pop-ups just re-check theirs.
        setupResponseMenu(popup, setup.button, 0, !buttons, notifications);
    }
}

void TDDeviceView::setupResponseMenu(const std::shared_ptr<TDDeviceResponse>& popup, uint8_t button,
                                     uint8_t modifiers, bool rebuild_on_reload,
                                     ui::NotificationCenter* notifications) {
    if (!popup)
        return;
    popup->awakeFromNib(notifications);
    popup->setButtonID(button);
    popup->setButtonModifiers(modifiers);
    popup->setRebuildOnReload(rebuild_on_reload);
    TDResponse::initResponseMenu(*popup);
    // The pop-up is recorded in setup order even when no callout display exists yet.
    popups_.push_back(popup);
    if (!callout_display_)
        return;
    const CalloutMarkers markers{
        .bottom = frame_of(popup->callout(CalloutSide::Bottom)),
        .chord1 = frame_of(popup->callout(CalloutSide::Chord1)),
        .chord2 = frame_of(popup->callout(CalloutSide::Chord2)),
        .left = frame_of(popup->callout(CalloutSide::Left)),
        .right = frame_of(popup->callout(CalloutSide::Right)),
        .top = frame_of(popup->callout(CalloutSide::Top)),
    };
    // The segments are appended to one shared path, so each pop-up adds its lines to those already
    // there.
    append_callout_segments(callout_display_->calloutLines(), callout_segments(popup->frame(), markers));
    callout_display_->set_needs_display(true);
}

base::Result<std::shared_ptr<TDDeviceNib>> load_device_nib(const cf::Bundle& device_bundle,
                                                           std::string_view name,
                                                           const ResponseEnvironment& environment,
                                                           const std::string& device_name,
                                                           ui::NotificationCenter* notifications) {
    // Which marker each pop-up names, resolved once the whole file is read.
    std::map<TDDeviceResponse*, std::vector<std::pair<CalloutSide, std::string>>> named_markers;
    ui::LayoutClassTable classes;
    std::vector<std::string> side_keys;
    for (const SideKey& side : kSideKeys)
        side_keys.emplace_back(side.key);
    // A side key that is absent is skipped. A value that is not a string makes the factory return
    // null instead of a pop-up.
    classes["TDDeviceResponse"] =
        ui::LayoutClass{[&](const cf::Dictionary& properties) -> ui::ViewPointer {
                            auto popup = std::make_shared<TDDeviceResponse>(environment);
                            for (const SideKey& side : kSideKeys) {
                                const cf::Value value = properties.get(side.key);
                                if (value.is_null())
                                    continue;
                                const std::string* marker = value.as_string();
                                if (marker == nullptr)
                                    return nullptr;
                                // Names are kept by pop-up, keyed on its address, until the layout
                                // has finished loading.
                                named_markers[popup.get()].emplace_back(side.side, *marker);
                            }
                            return popup;
                        },
                        side_keys};
    classes["TDDeviceCallout"] =
        ui::LayoutClass{[](const cf::Dictionary&) { return std::make_shared<TDDeviceCallout>(); }, {}};
    // The two device view classes differ only in the kind they are given.
    classes["TDDeviceButtonsView"] = ui::LayoutClass{
        [](const cf::Dictionary&) { return std::make_shared<TDDeviceView>(DeviceViewKind::Buttons); }, {}};
    classes["TDDeviceDirectLaunchView"] = ui::LayoutClass{
        [](const cf::Dictionary&) { return std::make_shared<TDDeviceView>(DeviceViewKind::DirectLaunch); },
        {}};

    ui::LayoutOptions options;
    options.classes = &classes;
    options.images = ui::bundle_images(device_bundle);
    auto layout = ui::load_layout(device_bundle, name, options);
    if (!layout.ok())
        return layout.error();

    for (auto& [popup, markers] : named_markers) {
        for (const auto& [side, marker_name] : markers) {
            // A name that is missing, or that names a view other than a TDDeviceCallout, fails the
            // whole load.
            auto marker = std::dynamic_pointer_cast<TDDeviceCallout>(layout->outlet(marker_name));
            if (!marker)
                return base::Error(ui::kLayoutMissingOutlet, std::string(name) + ".layout: " + popup->name() +
                                                                 ": \"" + marker_name + "\" names no marker");
            popup->setCallout(side, std::move(marker));
        }
    }

    auto nib = std::make_shared<TDDeviceNib>();
    nib->buttons = layout->outlet_as<TDDeviceView>("buttons");
    nib->directlaunch = layout->outlet_as<TDDeviceView>("directlaunch");
    // An outlet of the wrong kind is treated as if the file had no such view.
    if (nib->buttons && nib->buttons->kind() != DeviceViewKind::Buttons)
        nib->buttons.reset();
    if (nib->directlaunch && nib->directlaunch->kind() != DeviceViewKind::DirectLaunch)
        nib->directlaunch.reset();
    nib->layout = std::move(*layout);
    // The views are woken only after every marker is attached, because waking draws each pop-up's
    // callout lines from its markers.
    for (const auto& view : {nib->buttons, nib->directlaunch})
        if (view)
            view->awakeFromNib(device_name, notifications);
    return nib;
}

} // namespace corvane::mouse_pane

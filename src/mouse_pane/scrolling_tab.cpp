/*
 * Builds the scrolling tab's controls in code and links them to the driver's 4-byte scrolling
 * record. `make_scrolling_controls` only lays out views. `TDScrollingTab` then sets their actions,
 * shows or hides groups by device feature, and on `onReload` copies the record into the controls.
 * Each action does a fresh read-modify-write of the record, so it never writes back a stale copy.
 * The wheel pop-up's lock follows the swap-axis flag. The menu-bar check box goes through the
 * preferences and the agent, not the driver.
 */
#include "mouse_pane/scrolling_tab.h"

#include "platform/ui/box.h"

#include <cstring>
#include <string>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

uint16_t record_flags(const std::array<uint8_t, 4>& record) {
    uint16_t flags = 0;
    // The flags are the record's bytes 2 and 3. They are copied in host byte order, and `memcpy`
    // avoids an unaligned read.
    std::memcpy(&flags, record.data() + 2, sizeof flags);
    return flags;
}

void set_record_flags(std::array<uint8_t, 4>& record, uint16_t flags) {
    std::memcpy(record.data() + 2, &flags, sizeof flags);
}

template <typename T>
std::shared_ptr<T> named(std::shared_ptr<T> view, const char* name) {
    view->set_name(name);
    return view;
}

} // namespace

ScrollingControls make_scrolling_controls(ui::View& tab,
                                          const std::function<std::string(std::string_view)>& localize) {
    const double width = tab.frame().width;
    const double height = tab.frame().height;
    // The two columns share the width less three 10-point margins. For example, a width of 430
    // gives half = 200, with columns at x 10 and 220.
    const double half = (width - 30) / 2;
    // Rows hang from a 10-point top margin. The upper boxes are 150 tall, and the lower ones (100
    // tall) start 260 down, leaving a 10-point gap.
    const double top = height - 10;
    ScrollingControls c;

    // Upper row: the speed, and the ring's direction beside it.
    auto speed_box =
        std::make_shared<ui::Box>(ui::Rect{10, top - 150, half, 150}, localize("keyScrollSpeed"));
    // The item tags 1 to 5 are the speed values written to byte 0 of the record.
    c.scrollingSpeed =
        named(std::make_shared<ui::PopUpButton>(ui::Rect{20, 60, half - 40, 26}), "scrollingSpeed");
    // The check mark follows the driver's record, not the last choice.
    c.scrollingSpeed->set_alters_state_of_selected_item(false);
    for (int64_t tag = 1; tag <= 5; ++tag) {
        ui::MenuItem& item =
            c.scrollingSpeed->add_item_with_title(localize("keyScrollSpeed" + std::to_string(tag)));
        item.set_tag(tag);
    }
    (void)speed_box->add_subview(c.scrollingSpeed);
    (void)tab.add_subview(speed_box);

    c.scrollDirectionSubview =
        named(std::make_shared<ui::Box>(ui::Rect{20 + half, top - 150, half, 150}, localize("keyScrollRing")),
              "scrollDirectionSubview");
    c.scrollClockwiseIsUp =
        named(std::make_shared<ui::Button>(ui::Rect{10, 90, half - 100, 22}, ui::ButtonType::Radio,
                                           localize("keyScrollClockwiseUp")),
              "scrollClockwiseIsUp");
    c.scrollClockwiseIsDown =
        named(std::make_shared<ui::Button>(ui::Rect{10, 60, half - 100, 22}, ui::ButtonType::Radio,
                                           localize("keyScrollClockwiseDown")),
              "scrollClockwiseIsDown");
    c.scrollDirection =
        named(std::make_shared<ui::ImageView>(ui::Rect{half - 84, 40, 64, 64}), "scrollDirection");
    for (const ui::ViewPointer& view : std::initializer_list<ui::ViewPointer>{
             c.scrollClockwiseIsUp, c.scrollClockwiseIsDown, c.scrollDirection})
        (void)c.scrollDirectionSubview->add_subview(view);
    (void)tab.add_subview(c.scrollDirectionSubview);

    // Lower row: the swapped axis, and the menu-bar item.
    c.scrollSwapAxisSubview =
        named(std::make_shared<ui::Box>(ui::Rect{10, top - 260, half, 100}, localize("keyScrollWheelButton")),
              "scrollSwapAxisSubview");
    c.scrollSwapAxis =
        named(std::make_shared<ui::Button>(ui::Rect{10, 40, half - 20, 22}, ui::ButtonType::CheckBox,
                                           localize("keyScrollSwapAxis")),
              "scrollSwapAxis");
    (void)c.scrollSwapAxisSubview->add_subview(c.scrollSwapAxis);
    (void)tab.add_subview(c.scrollSwapAxisSubview);

    c.displayMenuExtraSubview = named(
        std::make_shared<ui::Box>(ui::Rect{20 + half, top - 260, half, 100}, localize("keyMenuExtraGroup")),
        "displayMenuExtraSubview");
    c.displayMenuExtra =
        named(std::make_shared<ui::Button>(ui::Rect{10, 40, half - 20, 22}, ui::ButtonType::CheckBox,
                                           localize("keyMenuExtraShow")),
              "displayMenuExtra");
    (void)c.displayMenuExtraSubview->add_subview(c.displayMenuExtra);
    (void)tab.add_subview(c.displayMenuExtraSubview);
    return c;
}

TDScrollingTab::TDScrollingTab(ScrollingControls controls, ScrollingServices services)
    : controls_(std::move(controls)), services_(std::move(services)) {
    // The lambdas capture `this`, so the tab must outlive its controls' actions.
    controls_.scrollingSpeed->set_action([this](ui::ActionSender&) { onScrollSpeed(); }, "onScrollSpeed:");
    controls_.scrollClockwiseIsUp->set_action([this](ui::ActionSender&) { onScrollRingClockwiseUp(); },
                                              "onScrollRingClockwiseUp:");
    controls_.scrollClockwiseIsDown->set_action([this](ui::ActionSender&) { onScrollRingClockwiseDown(); },
                                                "onScrollRingClockwiseDown:");
    controls_.scrollSwapAxis->set_action([this](ui::ActionSender&) { onScrollSwapAxis(); },
                                         "onScrollSwapAxis:");
    controls_.displayMenuExtra->set_action([this](ui::ActionSender&) { onDisplayingMenuExtra(); },
                                           "onDisplayingMenuExtra:");
    // Groups are shown or hidden here once. After that, only `onDeviceChange` revisits the ring
    // and swap-axis groups.
    checkScrollRing();
    checkSwapAxis();
    checkDisplayingMenuExtra();
}

bool TDScrollingTab::feature(std::string_view key) const {
    return services_.feature && services_.feature(key);
}

void TDScrollingTab::checkScrollRing() {
    if (hasScrollRing())
        (void)controls_.scrollDirectionSubview->show_view();
    else
        (void)controls_.scrollDirectionSubview->hide_view();
}

void TDScrollingTab::checkSwapAxis() {
    if (canSwapScrollAxis())
        (void)controls_.scrollSwapAxisSubview->show_view();
    else
        (void)controls_.scrollSwapAxisSubview->hide_view();
}

void TDScrollingTab::onDeviceChange() {
    checkScrollRing();
    checkSwapAxis();
}

bool TDScrollingTab::read_record(std::array<uint8_t, 4>& record) {
    // A driver result of 1 or more counts as a successful read. A missing driver counts as a
    // failure.
    return services_.driver != nullptr &&
           services_.driver->driverAccessAppData(dr::kAppDataScrolling, dr::ItemDirection::Read, record) >= 1;
}

void TDScrollingTab::write_record(std::array<uint8_t, 4>& record) {
    (void)services_.driver->driverAccessAppData(dr::kAppDataScrolling, dr::ItemDirection::Write, record);
}

void TDScrollingTab::show_direction(std::string_view image) {
    if (services_.images)
        controls_.scrollDirection->set_image(services_.images(image));
}

void TDScrollingTab::onReload() {
    ui::PopUpButton& speed = *controls_.scrollingSpeed;
    for (size_t index = 0; index < speed.item_count(); ++index)
        speed.item_at(static_cast<int64_t>(index))->set_state(ui::ControlState::Off);
    std::array<uint8_t, 4> record{};
    if (read_record(record)) {
        (void)speed.select_item_with_tag(record[0]);
        if (ui::MenuItem* selected = speed.selected_item())
            selected->set_state(ui::ControlState::On);

        uint16_t flags = record_flags(record);
        const bool clockwise_up = (flags & kScrollFlagClockwiseIsUp) != 0;
        controls_.scrollClockwiseIsUp->set_state(clockwise_up ? ui::ControlState::On : ui::ControlState::Off);
        controls_.scrollClockwiseIsDown->set_state(clockwise_up ? ui::ControlState::Off
                                                                : ui::ControlState::On);
        // The image follows whichever radio button was just set from the flag.
        setScrollRingDirection();

        // A swapped axis without the wheel button toggling horizontal scrolling cannot be switched back.
        if ((flags & kScrollFlagSwapAxis) != 0 && services_.environment != nullptr &&
            services_.horzScrollResponse != nullptr) {
            const TDResponse::Pointer wheel =
                TDResponse::responseForButtonID(*services_.environment, kWheelButton, 0, 0);
            // The flag is cleared only when the wheel button has a loaded action that is not
            // horizontal-scroll toggling. The cleared flag is written back to the driver, and the
            // check box below shows the corrected state.
            if (wheel && wheel->loadAction() && !services_.horzScrollResponse->isResponseType(*wheel)) {
                flags = static_cast<uint16_t>(flags & ~kScrollFlagSwapAxis);
                set_record_flags(record, flags);
                write_record(record);
            }
        }
        controls_.scrollSwapAxis->set_state((flags & kScrollFlagSwapAxis) != 0 ? ui::ControlState::On
                                                                               : ui::ControlState::Off);
    }
    // Runs even when the read fails, and then the wheel pop-up is unlocked.
    updateWheelButtonLocked();
}

void TDScrollingTab::onScrollSpeed() {
    std::array<uint8_t, 4> record{};
    const ui::MenuItem* selected = controls_.scrollingSpeed->selected_item();
    if (selected == nullptr || !read_record(record))
        return;
    // Only the low byte of the tag fits the record's speed byte.
    record[0] = static_cast<uint8_t>(selected->tag() & 0xFF);
    write_record(record);
}

void TDScrollingTab::onScrollRingClockwiseUp() {
    // The radio buttons are not grouped. Clicking one that is already on is ignored, and otherwise
    // this code turns the other one off.
    if (!controls_.scrollClockwiseIsUp->is_on())
        return;
    controls_.scrollClockwiseIsDown->set_state(ui::ControlState::Off);
    show_direction(kScrollRingLeftImage);
    std::array<uint8_t, 4> record{};
    // The image changes even if the read then fails and nothing is written.
    if (!read_record(record))
        return;
    set_record_flags(record, static_cast<uint16_t>(record_flags(record) | kScrollFlagClockwiseIsUp));
    write_record(record);
}

void TDScrollingTab::onScrollRingClockwiseDown() {
    if (!controls_.scrollClockwiseIsDown->is_on())
        return;
    controls_.scrollClockwiseIsUp->set_state(ui::ControlState::Off);
    show_direction(kScrollRingRightImage);
    std::array<uint8_t, 4> record{};
    if (!read_record(record))
        return;
    set_record_flags(record, static_cast<uint16_t>(record_flags(record) & ~kScrollFlagClockwiseIsUp));
    write_record(record);
}

void TDScrollingTab::setScrollRingDirection() {
    if (controls_.scrollClockwiseIsUp->is_on())
        show_direction(kScrollRingLeftImage);
    else if (controls_.scrollClockwiseIsDown->is_on())
        show_direction(kScrollRingRightImage);
}

TDDeviceResponse* TDScrollingTab::findWheelResponse() const {
    return services_.wheel_popup ? services_.wheel_popup() : nullptr;
}

void TDScrollingTab::onScrollSwapAxis() {
    // The wheel pop-up is looked up first, so that it can be reloaded after the driver and its
    // response change.
    TDDeviceResponse* wheel = findWheelResponse();
    std::array<uint8_t, 4> record{};
    if (!read_record(record))
        return;
    uint16_t flags = record_flags(record);
    if (controls_.scrollSwapAxis->is_on()) {
        flags |= kScrollFlagSwapAxis;
        // Turning the swap on also makes the wheel button toggle horizontal scrolling, the only
        // setting under which the swap can be switched back.
        if (services_.horzScrollResponse != nullptr)
            (void)services_.horzScrollResponse->setToggleHorzScrollResponseForButton(kWheelButton, 0);
    } else {
        flags = static_cast<uint16_t>(flags & ~kScrollFlagSwapAxis);
    }
    set_record_flags(record, flags);
    write_record(record);
    updateWheelButtonLocked();
    // Reloading the wheel pop-up shows the response just given to the wheel button.
    if (wheel != nullptr)
        wheel->onReload();
}

void TDScrollingTab::updateWheelButtonLocked() {
    TDDeviceResponse* wheel = findWheelResponse();
    if (wheel == nullptr)
        return;
    std::array<uint8_t, 4> record{};
    // Locked only when the device has a wheel button, the record reads, and the swap flag is set.
    wheel->setLocked(canSwapScrollAxis() && read_record(record) &&
                     (record_flags(record) & kScrollFlagSwapAxis) != 0);
}

bool TDScrollingTab::isDisplayingMenuExtra() const {
    // Without a preference reader, the item counts as shown.
    if (!services_.get_preference)
        return true;
    const std::optional<bool> hidden = services_.get_preference(kHideMenuExtraKey).as_bool();
    return !hidden.has_value() || !*hidden;
}

void TDScrollingTab::setDisplayingMenuExtra(bool displaying) {
    if (services_.set_preference)
        services_.set_preference(cf::Value::boolean(!displaying), kHideMenuExtraKey);
}

void TDScrollingTab::checkDisplayingMenuExtra() {
    if (canDisplayMenuExtra())
        (void)controls_.displayMenuExtraSubview->show_view();
    else
        (void)controls_.displayMenuExtraSubview->hide_view();
    controls_.displayMenuExtra->set_state(isDisplayingMenuExtra() ? ui::ControlState::On
                                                                  : ui::ControlState::Off);
}

void TDScrollingTab::onDisplayingMenuExtra() {
    const bool displaying = controls_.displayMenuExtra->is_on();
    setDisplayingMenuExtra(displaying);
    // The agent is told at once, after the preference is stored.
    if (services_.send_menu_extra)
        services_.send_menu_extra(displaying);
}

} // namespace corvane::mouse_pane

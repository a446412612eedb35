/*
 * Edits a mouse-click response as a button choice, four modifier boxes, a double-click box and a
 * drag box. updateWithResponse decodes an accepted action list into these states, or installs a
 * plain two-item click. The control actions change the states through changeContent, and
 * synchronizeResponse rebuilds two or four action items from them. popup_value_ indexes both
 * kButtons, for the actions written, and the rows of kClickKeys, for the label, so pop-up item
 * tags 0 to 4 pick the same entry in each.
 */
#include "mouse_pane/more_clicks_sheet.h"

#include "driverapi/response_block.h"

#include <array>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

// Bits of an action item's mods, one for each modifier box.
constexpr uint16_t kShift = 0x01;
constexpr uint16_t kControl = 0x02;
constexpr uint16_t kOption = 0x04;
constexpr uint16_t kCommand = 0x08;

// Values of act_seq; a drag ends its last item with kReleaseAtNextPress instead of kRelease.
constexpr uint8_t kPress = 1;
constexpr uint8_t kRelease = 2;
constexpr uint8_t kReleaseAtNextPress = 8;

// What each choice of the button pop-up presses and releases.
struct ClickButton {
    // press and release are the act values of the first and second items; ch12 is passed as
    // make_act_item's second argument for every item.
    int16_t press;
    int16_t release;
    uint16_t ch12;
};
constexpr std::array<ClickButton, 5> kButtons = {{
    {0x0001, 0x0002, 0},
    {0x0004, 0x0008, 0},
    {0x0010, 0x0020, 0},
    {0x0040, 0x0080, 4},
    {0x0040, 0x0080, 5},
}};

// The press/release pairs a more-clicks response may use.
bool is_click_pair(int16_t press, int16_t release) {
    // In an accepted response, the acts of the first two items must match one of these pairs in
    // order.
    constexpr std::array<std::array<int16_t, 2>, 5> pairs = {
        {{0x0001, 0x0002}, {0x0004, 0x0008}, {0x0010, 0x0020}, {0x0005, 0x000A}, {0x0040, 0x0080}}};
    for (const auto& pair : pairs)
        if (pair[0] == press && pair[1] == release)
            return true;
    return false;
}

bool ends_click(uint8_t act_seq) {
    return act_seq == kRelease || act_seq == kReleaseAtNextPress;
}

// Accepts press followed by an ending item, or press, press, press, end with items 2 and 3
// repeating the acts of items 0 and 1. For example, {0x0004 press, 0x0008 release} is accepted; a
// three-item list never is.
bool accepted(const std::vector<dr::act_item>& a) {
    if (a.size() == 2) {
        if (a[0].act_seq != kPress || !ends_click(a[1].act_seq))
            return false;
    } else if (a.size() == 4) {
        if (a[0].act_seq != kPress || a[1].act_seq != kPress || a[2].act_seq != kPress ||
            a[2].act != a[0].act || a[3].act != a[1].act || !ends_click(a[3].act_seq))
            return false;
    } else {
        return false;
    }
    return is_click_pair(a[0].act, a[1].act);
}

constexpr std::array<std::array<const char*, 4>, 5> kClickKeys = {{
    {"keyMoreClicksLeftClick", "keyMoreClicksDragLeft", "keyMoreClicksDoubleLeft",
     "keyMoreClicksDoubleDragLeft"},
    {"keyMoreClicksRightClick", "keyMoreClicksDragRight", "keyMoreClicksDoubleRight",
     "keyMoreClicksDoubleDragRight"},
    {"keyMoreClicksMiddleClick", "keyMoreClicksDragMiddle", "keyMoreClicksDoubleMiddle",
     "keyMoreClicksDoubleDragMiddle"},
    {"keyMoreClicksButton4Click", "keyMoreClicksDragButton4", "keyMoreClicksDoubleButton4",
     "keyMoreClicksDoubleDragButton4"},
    {"keyMoreClicksButton5Click", "keyMoreClicksDragButton5", "keyMoreClicksDoubleButton5",
     "keyMoreClicksDoubleDragButton5"},
}};

void set_box(const std::shared_ptr<ui::Button>& box, bool on) {
    if (box)
        box->set_state(on ? ui::ControlState::On : ui::ControlState::Off);
}

} // namespace

base::Status TDMoreClicksSubview::connectOutlets(const ui::Layout& layout) {
    CORVANE_TRY(TDSubview::connectOutlets(layout));
    auto popup = layout.require<ui::PopUpButton>("buttonPopup");
    CORVANE_TRY(popup);
    button_popup_ = *popup;
    button_popup_->set_action([this](ui::ActionSender&) { onButton(); }, "onButton:");
    // The boxes are required one at a time; a missing box returns its error, so the set_action
    // calls below run only when all six exist.
    const std::array<std::pair<const char*, std::shared_ptr<ui::Button>*>, 6> boxes = {{
        {"command", &command_},
        {"control", &control_},
        {"dclick", &dclick_},
        {"drag", &drag_},
        {"option", &option_},
        {"shift", &shift_},
    }};
    for (const auto& [name, field] : boxes) {
        auto box = layout.require<ui::Button>(name);
        CORVANE_TRY(box);
        *field = *box;
    }
    command_->set_action([this](ui::ActionSender&) { onCommand(); }, "onCommand:");
    control_->set_action([this](ui::ActionSender&) { onControl(); }, "onControl:");
    dclick_->set_action([this](ui::ActionSender&) { onDclick(); }, "onDclick:");
    drag_->set_action([this](ui::ActionSender&) { onDrag(); }, "onDrag:");
    option_->set_action([this](ui::ActionSender&) { onOption(); }, "onOption:");
    shift_->set_action([this](ui::ActionSender&) { onShift(); }, "onShift:");
    return {};
}

void TDMoreClicksSubview::reset_states() {
    popup_value_ = 0;
    // Popup 0 with every box off; synchronizeResponse writes this as the two-item press and
    // release of kButtons[0].
    command_state_ = control_state_ = dclick_state_ = drag_state_ = option_state_ = shift_state_ = false;
}

void TDMoreClicksSubview::updateWithResponse(TDResponse::Pointer response) {
    if (labelField())
        labelField()->set_string_value({});
    reset_states();
    if (response && accepted(response->actions())) {
        const std::vector<dr::act_item>& a = response->actions();
        // Modifiers are read from the first item alone.
        const uint16_t mods = a[0].mods;
        shift_state_ = (mods & kShift) != 0;
        option_state_ = (mods & kOption) != 0;
        control_state_ = (mods & kControl) != 0;
        command_state_ = (mods & kCommand) != 0;
        // Maps the first act back to a popup index: 0x0004 gives 1, 0x0010 gives 2, 0x0040 with
        // ch12 4 or 5 gives 3 or 4, and anything else gives 0.
        switch (a[0].act) {
        case 0x0004:
            popup_value_ = 1;
            break;
        case 0x0010:
            popup_value_ = 2;
            break;
        case 0x0040:
            popup_value_ = a[0].ch12 == 4 ? 3 : a[0].ch12 == 5 ? 4 : 0;
            break;
        default:
            popup_value_ = 0;
            break;
        }
        if (a.size() == 2) {
            // Drag is read from how the last item ends; a four-item list always sets double-click.
            drag_state_ = a[1].act_seq == kReleaseAtNextPress;
        } else {
            dclick_state_ = true;
            drag_state_ = a[3].act_seq == kReleaseAtNextPress;
        }
    } else if (response) {
        // A list that is not accepted is replaced by the first kButtons pair with no modifiers,
        // and handed back.
        response->emptyActionList();
        response->appendActionItem(dr::make_act_item(0x0001, 0, kPress));
        response->appendActionItem(dr::make_act_item(0x0002, 0, kRelease));
        handBack(response);
    }
    clearLabelIfDefault();
    updateLabel();
    updateControls();
}

void TDMoreClicksSubview::onButton() {
    changeContent([this] {
        const ui::MenuItem* item = button_popup_ ? button_popup_->selected_item() : nullptr;
        // A tag outside 0 to 4 leaves popup_value_ unchanged.
        if (item != nullptr && item->tag() >= 0 && item->tag() < static_cast<int64_t>(kButtons.size()))
            popup_value_ = static_cast<int16_t>(item->tag());
    });
}

void TDMoreClicksSubview::onBox(const std::shared_ptr<ui::Button>& box, bool& state) {
    // Copies the box's current on state into the given flag inside changeContent.
    changeContent([&box, &state] { state = box && box->is_on(); });
}

void TDMoreClicksSubview::synchronizeResponse() {
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    // The action list is emptied first, and every item below is appended after it.
    response->setActionCount(0);
    updateLabel();
    uint16_t mods = 0;
    if (shift_state_)
        mods |= kShift;
    if (option_state_)
        mods |= kOption;
    if (control_state_)
        mods |= kControl;
    if (command_state_)
        mods |= kCommand;
    const ClickButton& button =
        kButtons[static_cast<std::size_t>(popup_value_ >= 0 && popup_value_ <= 4 ? popup_value_ : 0)];
    const uint8_t last = drag_state_ ? kReleaseAtNextPress : kRelease;
    response->appendActionItem(dr::make_act_item(button.press, button.ch12, kPress, mods));
    response->appendActionItem(
        dr::make_act_item(button.release, button.ch12, dclick_state_ ? kPress : last, mods));
    // With popup 0, double-click, drag, Shift and Command (mods 0x09), this writes (0x0001
    // press)(0x0002 press)(0x0001 press)(0x0002 kReleaseAtNextPress), the four-item form that
    // accepted reads back.
    if (dclick_state_) {
        response->appendActionItem(dr::make_act_item(button.press, button.ch12, kPress, mods));
        response->appendActionItem(dr::make_act_item(button.release, button.ch12, last, mods));
    }
    handBack(response);
}

std::string TDMoreClicksSubview::generateLabel() const {
    if (pane() == nullptr || !activeResponse())
        return {};
    std::string label;
    if (shift_state_)
        label += string("keyMoreClicksShift");
    if (option_state_)
        label += string("keyMoreClicksOption");
    if (control_state_)
        label += string("keyMoreClicksControl");
    if (command_state_)
        label += string("keyMoreClicksCommand");
    const std::size_t row =
        popup_value_ >= 0 && popup_value_ <= 4 ? static_cast<std::size_t>(popup_value_) : 0;
    // The column is 2 for double-click plus 1 for drag, e.g. double-click without drag picks
    // column 2.
    const std::size_t column = (dclick_state_ ? 2U : 0U) + (drag_state_ ? 1U : 0U);
    label += string(kClickKeys[row][column]);
    return cut_label(label);
}

void TDMoreClicksSubview::updateControls() {
    set_box(shift_, shift_state_);
    set_box(option_, option_state_);
    set_box(control_, control_state_);
    set_box(command_, command_state_);
    set_box(dclick_, dclick_state_);
    set_box(drag_, drag_state_);
    if (button_popup_) {
        // Every item is set off first, so at most one item shows on; if no item has the tag, none
        // does.
        for (std::size_t i = 0; i < button_popup_->item_count(); ++i)
            button_popup_->item_at(static_cast<int64_t>(i))->set_state(ui::ControlState::Off);
        if (button_popup_->select_item_with_tag(popup_value_))
            button_popup_->selected_item()->set_state(ui::ControlState::On);
    }
    showLabel();
}

} // namespace corvane::mouse_pane

/*
 * Builds the keyboard device view from a layout file and drives its key pop-ups. load_device_view
 * registers a factory for the pop-up class that records every pop-up it makes along with its
 * next-name. It then loads the layout, links each pop-up to its named successor, binds the F-Lock
 * action and runs awakeFromNib, which walks the chain into chain_ and fills each menu. A pop-up's
 * tag picks both its key identifier and its menu entries. Choosing an entry writes to the pane and
 * then calls updateSetting, which reads the agent's value back and sets the face title and icon;
 * URL and file choices first pass through an asynchronous sheet or open panel.
 */
#include "keyboard_pane/kbd_device_view.h"

#include "platform/ui/layout_loader.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/text_drawing.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace corvane::keyboard_pane {

namespace {

// The class name the layout loader hands to the pop-up factory below; it is the same string
// class_name() returns.
constexpr char kResponseClass[] = "ComCorvaneKbdDeviceResponse";
// Property holding the successor pop-up's outlet name; it is also listed in the LayoutClass entry.
constexpr char kNextKey[] = "NextKbdResponse";
constexpr char kNewItemTitle[] = "___New Menu Item___";

// Menus per kind of pop-up, in menu order: launch only, launch plus eject, all five actions, and
// the five scroll speeds, whose item tags are the speed values themselves.
const std::vector<MenuEntry> kLaunchEntries = {{"keyMenuLaunchURL", kActionLaunchURL},
                                               {"keyMenuLaunchFile", kActionLaunchFile}};
const std::vector<MenuEntry> kEjectEntries = {{"keyMenuLaunchURL", kActionLaunchURL},
                                              {"keyMenuLaunchFile", kActionLaunchFile},
                                              {"keyMenuEject", kActionEject}};
const std::vector<MenuEntry> kAllEntries = {{"keyMenuLaunchURL", kActionLaunchURL},
                                            {"keyMenuLaunchFile", kActionLaunchFile},
                                            {"keyMenuEject", kActionEject},
                                            {"keyMenuSwapScrollDirection", kActionSwapScrollDirection},
                                            {"keyMenuMiddleClick", kActionMiddleClick}};
const std::vector<MenuEntry> kSpeedEntries = {{"keyMenuScrollSpeed1", 1},
                                              {"keyMenuScrollSpeed2", 2},
                                              {"keyMenuScrollSpeed3", 3},
                                              {"keyMenuScrollSpeed4", 4},
                                              {"keyMenuScrollSpeed5", 5}};

} // namespace

// Maps a pop-up's tag to the agent's key identifier, e.g. tag 12 gives 2 and tag 68 gives 5;
// kScrollSpeedTag and every unlisted tag give kNoKey (-1).
int16_t key_identifier_for_tag(int64_t tag) {
    switch (tag) {
    case 12:
        return 2;
    case 16:
        return 1;
    case 22:
        return 0;
    case 68:
        return 5;
    case 69:
        return 3;
    case 70:
        return 4;
    default:
        return kNoKey;
    }
}

// Tags 12, 16 and 22 get only the two launch entries, 68 gets all five actions, and the
// scroll-speed tag gets the speeds; every other tag, including 69 and 70, gets launch plus eject.
std::vector<MenuEntry> menu_entries_for_tag(int64_t tag) {
    switch (tag) {
    case 12:
    case 16:
    case 22:
        return kLaunchEntries;
    case 68:
        return kAllEntries;
    case kScrollSpeedTag:
        return kSpeedEntries;
    default:
        return kEjectEntries;
    }
}

// ---- Key pop-ups ----

ComCorvaneKbdDeviceResponse::ComCorvaneKbdDeviceResponse(const ResponseEnvironment& environment,
                                                         std::string next_name)
    : environment_(environment), next_name_(std::move(next_name)) {}

void ComCorvaneKbdDeviceResponse::appendItemWithName(const char* title_key, int16_t tag) {
    // Added under a placeholder and retitled, so that no item of the same title is replaced.
    ui::MenuItem& item = add_item_with_title(kNewItemTitle);
    item.set_title(environment_.pane->loadCKPString(title_key));
    item.set_tag(tag);
    item.set_represented_object(std::weak_ptr<View>(weak_from_this()));
    // Each item's action holds only a weak pointer, so an item that outlives its pop-up does
    // nothing when chosen.
    const auto self = std::weak_ptr<View>(weak_from_this());
    // Fixed when the item is built: on the scroll-speed pop-up every item's tag goes to
    // onScrollSpeed instead of the action switch, so the tag must be set before setupResponseMenu
    // runs.
    const bool speed = this->tag() == kScrollSpeedTag;
    item.set_action([self, tag, speed](ui::ActionSender&) {
        auto locked = std::static_pointer_cast<ComCorvaneKbdDeviceResponse>(self.lock());
        if (!locked)
            return;
        if (speed) {
            locked->onScrollSpeed(tag);
            return;
        }
        switch (tag) {
        case kActionLaunchURL:
            locked->onLaunchURL();
            break;
        case kActionLaunchFile:
            locked->onLaunchFile();
            break;
        case kActionEject:
            locked->onEject();
            break;
        case kActionMiddleClick:
            locked->onMiddleClick();
            break;
        case kActionSwapScrollDirection:
            locked->onSwapScrollDirection();
            break;
        default:
            break;
        }
    });
}

// Clears the menu and rebuilds it for the current tag, so calling it again gives the same items
// rather than duplicates; it then syncs the selection and face with the agent.
void ComCorvaneKbdDeviceResponse::setupResponseMenu() {
    remove_all_items();
    for (const MenuEntry& entry : menu_entries_for_tag(tag()))
        appendItemWithName(entry.title_key, entry.tag);
    updateSetting();
}

// Stores the face text and optional icon path that draw uses, mirrors the title in the tool tip,
// and asks for a redraw.
void ComCorvaneKbdDeviceResponse::setResponseTitle(std::string title,
                                                   std::optional<std::filesystem::path> icon) {
    resp_title_ = std::move(title);
    resp_icon_ = std::move(icon);
    set_tool_tip(resp_title_);
    set_needs_display(true);
}

void ComCorvaneKbdDeviceResponse::draw(ui::DrawContext& context) {
    ui::PopUpButton::draw(context);
    const ui::Rect bounds = this->bounds();
    // Inset 10 from the left and 3 from the top, 36 narrower and 6 lower (frames are y-up).
    ui::Rect area{bounds.x + 10, bounds.y + 3, bounds.width - 36, bounds.height - 6};
    // A button smaller than the insets (e.g. 30 wide, giving -6) draws nothing over the stock
    // pop-up.
    if (area.width <= 0 || area.height <= 0)
        return;
    if (resp_icon_) {
        // The icon is a square as large as the area's shorter side. For a 120×14 area it is 14×14,
        // and 3 more points of gap are taken because 106 remain, leaving 103 for the title.
        const double side = std::min(area.width, area.height);
        auto icon =
            std::make_shared<ui::Image>(resp_icon_->filename().string(), ui::Size{side, side}, *resp_icon_);
        icon->set_flipped(true);
        // The square is aligned to the area's far y edge, at y + height − side.
        context.painter.draw_image(*icon, {area.x, area.y + area.height - side, side, side}, 1.0);
        area.x += side;
        area.width -= side;
        if (area.width > 3) {
            area.x += 3;
            area.width -= 3;
        }
    }
    // Character wrapping lets a long URL or file name break anywhere inside the remaining area.
    if (!resp_title_.empty() && area.width > 0)
        (void)ui::draw_text_in_rect(context.painter, context.metrics, resp_title_, area,
                                    ui::TextStyle{font(), ui::Color::control_text()}, ui::TextAlignment::Left,
                                    ui::LineBreakMode::CharWrap);
}

void ComCorvaneKbdDeviceResponse::updateSetting() {
    KDPrefsPane& pane = *environment_.pane;
    // The raw speed is used for the selection, but the face falls back to the speed-1 title
    // outside 1–5; e.g. speed 9 shows keyMenuScrollSpeed1.
    if (tag() == kScrollSpeedTag) {
        const int32_t speed = pane.getScrollSpeed();
        select_item_with_tag(speed);
        const int32_t shown = speed >= 1 && speed <= 5 ? speed : 1;
        setResponseTitle(pane.loadCKPString("keyMenuScrollSpeed" + std::to_string(shown)), std::nullopt);
        return;
    }
    // getKeyActionType gives -1 on any agent failure, which falls to the default branch and leaves
    // a blank face.
    const int16_t key = key_identifier();
    const int16_t type = pane.getKeyActionType(key);
    select_item_with_tag(type);
    switch (type) {
    case kActionLaunchURL: {
        // The face is the keyLaunch string followed by the URL; a missing or empty URL leaves it
        // blank.
        const auto url = pane.getKeyActionURL(key);
        setResponseTitle(url && !url->empty() ? pane.loadCKPString("keyLaunch") + *url : std::string(),
                         std::nullopt);
        break;
    }
    case kActionLaunchFile: {
        // The stored alias is resolved to a path; the face shows keyLaunch plus the file's stem,
        // e.g. "/Applications/Editor.app" shows "Editor", and the path becomes the icon source for
        // draw.
        std::optional<std::string> path;
        if (const auto alias = pane.getKeyActionFile(key); alias && !alias->empty())
            path = KDPrefsPane::filePathFromAlias(*alias);
        if (path)
            setResponseTitle(pane.loadCKPString("keyLaunch") + std::filesystem::path(*path).stem().string(),
                             *path);
        else
            setResponseTitle(std::string(), std::nullopt);
        break;
    }
    case kActionEject:
        setResponseTitle(pane.loadCKPString("keyMenuEject"), std::nullopt);
        break;
    case kActionMiddleClick:
        setResponseTitle(pane.loadCKPString("keyMenuMiddleClick"), std::nullopt);
        break;
    case kActionSwapScrollDirection:
        setResponseTitle(pane.loadCKPString("keyMenuSwapScrollDirection"), std::nullopt);
        break;
    default:
        setResponseTitle(std::string(), std::nullopt);
        break;
    }
}

// The sheet is prefilled only when the key already launches a URL; with no sheet, the pop-up
// resyncs so its selection returns to the agent's setting.
void ComCorvaneKbdDeviceResponse::onLaunchURL() {
    KDPrefsPane& pane = *environment_.pane;
    const int16_t key = key_identifier();
    std::optional<std::string> current;
    if (pane.getKeyActionType(key) == kActionLaunchURL)
        current = pane.getKeyActionURL(key);
    auto sheet = environment_.url_sheet ? environment_.url_sheet() : nullptr;
    if (!sheet) {
        updateSetting();
        return;
    }
    const auto self = std::weak_ptr<View>(weak_from_this());
    // The completion reaches the pop-up through a weak pointer, so a pop-up destroyed while the
    // sheet is up gets no call.
    sheet->runSheetWithURL(current, [self](int32_t value, const std::string& url) {
        if (auto locked = std::static_pointer_cast<ComCorvaneKbdDeviceResponse>(self.lock()))
            locked->onLaunchURLSheetDidEnd(value, url);
    });
}

void ComCorvaneKbdDeviceResponse::onLaunchURLSheetDidEnd(int32_t value, const std::string& url) {
    KDPrefsPane& pane = *environment_.pane;
    // Only a value of 0 with a non-empty URL stores it, and the type changes only if storing the
    // URL returned 0. Any other outcome keeps the old setting, which updateSetting then shows
    // again.
    if (value == 0 && !url.empty() && pane.setKeyActionURL(url, key_identifier()) == 0)
        (void)pane.setKeyActionType(kActionLaunchURL, key_identifier());
    updateSetting();
}

void ComCorvaneKbdDeviceResponse::onLaunchFile() {
    ui::Application* application = environment_.application;
    // Without an application no panel can be shown, so the pop-up just resyncs.
    if (application == nullptr) {
        updateSetting();
        return;
    }
    auto panel = application->make_open_panel();
    panel->set_directory(environment_.applications_folder.string());
    panel->set_allowed_types(std::nullopt);
    const auto self = std::weak_ptr<View>(weak_from_this());
    // The panel is held weakly so the completion neither keeps it alive nor breaks if it is gone;
    // its filenames are read before it is ordered out.
    std::weak_ptr<ui::OpenPanel> weak_panel = panel;
    const auto begun =
        application->begin_open_panel(panel, application->main_window(), [self, weak_panel](int32_t code) {
            auto locked = std::static_pointer_cast<ComCorvaneKbdDeviceResponse>(self.lock());
            auto open = weak_panel.lock();
            std::vector<std::string> paths;
            if (open) {
                paths = open->filenames();
                open->order_out();
            }
            if (locked)
                locked->onLaunchFileDidEnd(code == ui::kOKButton ? 0 : 1, paths);
        });
    // If the panel could not be begun, no completion will arrive, so the pop-up resyncs now.
    if (!begun.ok())
        updateSetting();
}

void ComCorvaneKbdDeviceResponse::onLaunchFileDidEnd(int32_t value, const std::vector<std::string>& paths) {
    KDPrefsPane& pane = *environment_.pane;
    // Only the first chosen path is used; if making its alias or storing it fails, the type is
    // left unchanged.
    if (value == 0 && !paths.empty()) {
        if (const auto alias = KDPrefsPane::aliasFromFilePath(paths.front());
            alias && pane.setKeyActionFile(*alias, key_identifier()) == 0)
            (void)pane.setKeyActionType(kActionLaunchFile, key_identifier());
    }
    updateSetting();
}

// The status is dropped because updateSetting shows whatever the agent kept, including after a
// refusal.
void ComCorvaneKbdDeviceResponse::set_type(int16_t type) {
    (void)environment_.pane->setKeyActionType(type, key_identifier());
    updateSetting();
}

void ComCorvaneKbdDeviceResponse::onScrollSpeed(int16_t speed) {
    (void)environment_.pane->setScrollSpeed(speed);
    updateSetting();
}

// ---- The device view ----

std::vector<std::shared_ptr<ComCorvaneKbdDeviceResponse>> KbdDeviceView::responses() const {
    // A copy of the chain gathered in awakeFromNib.
    return chain_;
}

void KbdDeviceView::onFLockChanged() {
    // The agent's reply is dropped; the next reload shows the value the agent holds.
    if (flock_box_)
        (void)environment_->pane->setFLockEnabledAtStart(flock_box_->state() == ui::ControlState::On);
}

void KbdDeviceView::reload() {
    for (const auto& response : chain_)
        response->updateSetting();
    if (flock_box_)
        flock_box_->set_state(environment_->pane->getFLockEnabledAtStart() ? ui::ControlState::On
                                                                           : ui::ControlState::Off);
}

void KbdDeviceView::awakeFromNib(const std::string& source) {
    KDPrefsPane& pane = *environment_->pane;
    if (device_image_)
        device_image_->set_tool_tip(pane.getDirtDeviceName());
    // The callout lines lie over the picture and under the controls.
    callout_display_ =
        std::make_shared<ui::View>(ui::Rect{0, 0, view_->frame().width, view_->frame().height});
    callout_display_->set_name("calloutDisplay");
    (void)view_->add_subview(callout_display_);

    // The chain of key pop-ups, walked once: a loop or a link to nothing ends it.
    std::set<const ComCorvaneKbdDeviceResponse*> seen;
    // seen holds raw pointers only to spot repeats; e.g. A→B→A logs at the second A and leaves
    // chain_ as [A, B].
    for (auto response = first_; response; response = response->nextKbdResponse()) {
        if (!seen.insert(response.get()).second) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s: the key pop-ups' chain loops at \"%s\"\n",
                         source.c_str(), response->name().c_str());
            break;
        }
        chain_.push_back(response);
        // A next-name whose outlet was not a key pop-up leaves next_ empty, so the walk ends after
        // this pop-up.
        if (!response->next_name().empty() && !response->nextKbdResponse())
            std::fprintf(stderr, "KeyDeck.prefPane: %s: \"%s\" links to \"%s\", which is no key pop-up\n",
                         source.c_str(), response->name().c_str(), response->next_name().c_str());
    }
    // Re-added only after callout_display_ was added, for the layering stated above; pop-ups
    // without a superview are skipped.
    for (const auto& response : chain_) {
        if (response->superview() != nullptr)
            (void)response->superview()->add_subview(response);
    }
    if (flock_box_ && flock_box_->superview() != nullptr)
        (void)flock_box_->superview()->add_subview(flock_box_);
    for (const auto& response : chain_) {
        // The face is what the key does (drawn over it), never the chosen item's title under that.
        response->set_uses_item_from_menu(false);
        response->set_face_title({});
        response->setupResponseMenu();
    }
    if (flock_box_)
        flock_box_->set_state(pane.getFLockEnabledAtStart() ? ui::ControlState::On : ui::ControlState::Off);
}

base::Result<std::unique_ptr<KbdDeviceView>>
load_device_view(const ResponseEnvironment& environment, const cf::Bundle& bundle, std::string_view name) {
    auto device_view = std::unique_ptr<KbdDeviceView>(new KbdDeviceView());
    device_view->environment_ = &environment;
    std::vector<std::shared_ptr<ComCorvaneKbdDeviceResponse>> made;
    ui::LayoutClassTable classes;
    classes[kResponseClass] =
        ui::LayoutClass{[&environment, &made](const cf::Dictionary& properties) -> ui::ViewPointer {
                            std::string next;
                            if (const cf::Value value = properties.get(kNextKey); !value.is_null()) {
                                const auto* text = value.as_string();
                                if (text == nullptr)
                                    return nullptr;
                                next = *text;
                            }
                            auto response =
                                std::make_shared<ComCorvaneKbdDeviceResponse>(environment, std::move(next));
                            made.push_back(response);
                            return response;
                        },
                        {kNextKey}};
    ui::LayoutOptions options;
    options.classes = &classes;
    KDPrefsPane* pane = environment.pane;
    // Every string in the layout is localized through the pane's string table.
    options.localize = [pane](std::string_view text) { return pane->loadCKPString(text); };
    options.images = ui::bundle_images(bundle);
    auto layout = ui::load_layout(bundle, name, options);
    if (!layout.ok())
        return layout.error();
    // A layout without a firstKbdResponse pop-up fails to load with that error.
    auto first = layout->require<ComCorvaneKbdDeviceResponse>("firstKbdResponse");
    if (!first.ok())
        return first.error();
    for (const auto& response : made)
        if (!response->next_name().empty())
            response->set_next(layout->outlet_as<ComCorvaneKbdDeviceResponse>(response->next_name()));
    device_view->view_ = layout->content();
    device_view->first_ = *first;
    device_view->device_image_ = layout->outlet_as<ui::ImageView>("deviceImage");
    device_view->flock_box_ = layout->outlet_as<ui::Button>("fLockEnabledAtStart");
    // The F-Lock action captures the raw pointer, so the device view must outlive the layout's
    // bound actions.
    KbdDeviceView* raw = device_view.get();
    ui::ActionTable actions;
    actions["onFLockChanged:"] = [raw](ui::ActionSender&) { raw->onFLockChanged(); };
    if (auto bound = layout->bind_actions(actions); !bound.ok())
        return bound.error();
    // The layout file name is passed so awakeFromNib's error lines name the file.
    device_view->awakeFromNib(std::string(name) + ".layout");
    return device_view;
}

} // namespace corvane::keyboard_pane

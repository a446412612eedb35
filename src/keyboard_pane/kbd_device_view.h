// The keyboard's device view: its picture, one pop-up per programmable key (and the scroll-speed pop-up)
// linked in a chain from "firstKbdResponse", and the F-Lock check box. It is loaded from the active
// keyboard's view file ("KeyboardLayoutNib" of the device bundle), whose pop-ups are of the custom class
// "ComCorvaneKbdDeviceResponse" naming the next one with "NextKbdResponse".
//
// A pop-up's tag names its key (see `key_identifier_for_tag`). Every choice is sent to the agent at once
// and the pop-up then reads back what the agent holds (`updateSetting`), so it always shows the agent's
// setting, also after a refused change.
//
// Errors of `load_device_view`: the layout loader's codes; kLayoutMissingOutlet without "firstKbdResponse".
// A chain that loops or names a view that is not a key pop-up ends there, with a line on standard error.
// The views call the pane from their actions only; the pane and the environment must outlive them.
#pragma once

#include "keyboard_pane/kbd_prefs_pane.h"
#include "keyboard_pane/url_sheet.h"
#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/popup_button.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::keyboard_pane {

inline constexpr int64_t kScrollSpeedTag = 224;
inline constexpr int16_t kNoKey = -1;

struct MenuEntry {
    const char* title_key;
    int16_t tag;
};

// The key identifier the agent knows a pop-up's key by; -1 for the scroll-speed pop-up and unknown tags.
int16_t key_identifier_for_tag(int64_t tag);
// The entries of the pop-up with that tag, in menu order.
std::vector<MenuEntry> menu_entries_for_tag(int64_t tag);

// What the key pop-ups need besides the pane.
struct ResponseEnvironment {
    KDPrefsPane* pane = nullptr;
    // Null: no sheet or open panel can be shown.
    ui::Application* application = nullptr;
    // The pane's URL sheet (launchURLSheet), or null.
    std::function<std::shared_ptr<ComCorvaneKbdURLSheet>()> url_sheet;
    // The folder the open panel starts in.
    std::filesystem::path applications_folder;
};

class ComCorvaneKbdDeviceResponse : public ui::PopUpButton {
public:
    ComCorvaneKbdDeviceResponse(const ResponseEnvironment& environment, std::string next_name);

    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneKbdDeviceResponse"; }

    [[nodiscard]] const std::string& next_name() const { return next_name_; }
    [[nodiscard]] std::shared_ptr<ComCorvaneKbdDeviceResponse> nextKbdResponse() const {
        return next_.lock();
    }
    void set_next(const std::shared_ptr<ComCorvaneKbdDeviceResponse>& next) { next_ = next; }

    [[nodiscard]] int16_t key_identifier() const { return key_identifier_for_tag(tag()); }
    [[nodiscard]] const std::string& respTitle() const { return resp_title_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& respIcon() const { return resp_icon_; }

    // The pop-up as usual, then the key's icon and title over it.
    void draw(ui::DrawContext& context) override;

    void setupResponseMenu();
    void updateSetting();
    void setResponseTitle(std::string title, std::optional<std::filesystem::path> icon);

    // The menu entries' handlers.
    void onLaunchURL();
    void onLaunchURLSheetDidEnd(int32_t value, const std::string& url);
    void onLaunchFile();
    void onLaunchFileDidEnd(int32_t value, const std::vector<std::string>& paths);
    void onEject() { set_type(kActionEject); }
    void onMiddleClick() { set_type(kActionMiddleClick); }
    void onSwapScrollDirection() { set_type(kActionSwapScrollDirection); }
    void onScrollSpeed(int16_t speed);

private:
    void appendItemWithName(const char* title_key, int16_t tag);
    void set_type(int16_t type);

    const ResponseEnvironment& environment_;
    std::string next_name_;
    std::weak_ptr<ComCorvaneKbdDeviceResponse> next_;
    std::string resp_title_;
    std::optional<std::filesystem::path> resp_icon_;
};

// ComCorvaneKbdDeviceView: the loaded view file's content and its parts.
class KbdDeviceView {
public:
    [[nodiscard]] const ui::ViewPointer& view() const { return view_; }
    [[nodiscard]] const std::shared_ptr<ComCorvaneKbdDeviceResponse>& firstKbdResponse() const {
        return first_;
    }
    [[nodiscard]] const std::shared_ptr<ui::ImageView>& deviceImage() const { return device_image_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& fLockEnabledAtStart() const { return flock_box_; }
    // The pop-ups of the chain, in order.
    [[nodiscard]] std::vector<std::shared_ptr<ComCorvaneKbdDeviceResponse>> responses() const;

    void onFLockChanged();
    // The reload notification: every pop-up and the check box read the agent's settings again.
    void reload();

private:
    friend base::Result<std::unique_ptr<KbdDeviceView>> load_device_view(const ResponseEnvironment&,
                                                                         const cf::Bundle&, std::string_view);
    void awakeFromNib(const std::string& source);

    const ResponseEnvironment* environment_ = nullptr;
    ui::ViewPointer view_;
    std::shared_ptr<ComCorvaneKbdDeviceResponse> first_;
    std::shared_ptr<ui::ImageView> device_image_;
    std::shared_ptr<ui::Button> flock_box_;
    ui::ViewPointer callout_display_;
    std::vector<std::shared_ptr<ComCorvaneKbdDeviceResponse>> chain_;
};

base::Result<std::unique_ptr<KbdDeviceView>>
load_device_view(const ResponseEnvironment& environment, const cf::Bundle& bundle, std::string_view name);

} // namespace corvane::keyboard_pane

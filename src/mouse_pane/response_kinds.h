// The response kinds: one class per thing a button can be made to do in the pane (click, launch URL,
// scroll up, ...). A kind offers its entry in a button's response pop-up (by menu group, so that the
// pop-up's menu comes out grouped and in order), recognises a loaded action list of its own kind, marks
// and labels the pop-up with it, and stores its actions when its entry is chosen. Every kind is a
// `TDResponseKind` told apart by its `KindId`; what they differ in is a table in the source.
//
// Kinds that need more than a fixed action list (launch URL, launch file, paste text, more clicks, text,
// pop-up menu) hand the pop-up to a response sheet (`TDResponseSheet`); without one their entry does
// nothing. The direct-launch preset buttons (18 to 23) get the existing presets (`onPreset`, which
// brings a chosen older preset to the front) and an edit entry for a preset that opens a URL or a file.
//
// Results: handlers store through `storeNewAction` and make the pop-up reload, so a store that failed
// shows what the driver holds. Everything runs on the host's run loop; a chosen menu item calls its kind.
#pragma once

#include "mouse_pane/response.h"

#include <memory>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

class TDDeviceResponse;

// The sheet a kind opens for its pop-up (a launch URL sheet, ...).
class TDResponseSheet {
public:
    virtual ~TDResponseSheet() = default;
    virtual void setResponse(TDDeviceResponse* popup) = 0;
    virtual void runResponseSheet() = 0;
    // Launch URL, launch file and paste text: edit the current response (true) or make a new one.
    virtual void setEdit(bool edit) = 0;
};

// In the order of the pane's list of prototypes (the edit kind comes before the existing presets, or its
// entry's enabling would never be looked at again).
enum class KindId {
    Edit,
    ExistingPresets,
    Click,
    RightClick,
    Double,
    Drag,
    MoreClicks,
    LaunchURL,
    LaunchFile,
    PasteText,
    Text,
    HomePage,
    ScrollUp,
    ScrollDown,
    MouseScroll,
    ToggleHorzScroll,
    AppMenu,
    DoNothing,
    PopUpMenu,
    Separator,
};

class TDResponseKind : public TDResponse {
public:
    // Builds the kind's own actions (and label, with a pane) at once.
    TDResponseKind(const ResponseEnvironment& environment, KindId kind);

    [[nodiscard]] KindId kind() const { return kind_; }
    // "TDClickResponse", ...
    [[nodiscard]] std::string_view className() const;
    // The strings-table key of the kind's entry (none for the existing presets).
    [[nodiscard]] std::string_view entryKey() const;
    // The handler's name, as menu items carry it ("onClick:").
    [[nodiscard]] std::string_view handlerName() const;

    // Empties the list and appends the kind's own records (none for the sheet kinds); false for a kind
    // whose actions a sheet builds.
    bool buildResponse();
    // Whether the actions are of this kind (the recognition rule, without the pop-up's context).
    [[nodiscard]] bool recognises(const TDResponse& response) const;

    void setSheet(std::shared_ptr<TDResponseSheet> sheet) { sheet_ = std::move(sheet); }
    [[nodiscard]] const std::shared_ptr<TDResponseSheet>& sheet() const { return sheet_; }
    // The edit kind's second sheet (its first is the launch file sheet).
    void setLaunchURLSheet(std::shared_ptr<TDResponseSheet> sheet) { url_sheet_ = std::move(sheet); }
    void setPopupSubview(ui::ViewPointer subview) { subview_ = std::move(subview); }

    // Makes this kind's actions the button's (menu index 0) with `storeNewAction`.
    bool setToggleHorzScrollResponseForButton(uint8_t button, uint8_t modifiers);

    [[nodiscard]] bool isResponseType(const TDResponse& response) const override;
    [[nodiscard]] int menuGroup(const TDDeviceResponse& popup) const override;
    bool appendItemsToMenu(TDDeviceResponse& popup) override;
    bool checkAndLabelMenu(TDDeviceResponse& popup, const TDResponse& response) override;
    [[nodiscard]] ui::ViewPointer popupSubview() const override { return subview_; }
    [[nodiscard]] Pointer makeFresh() const override;
    void onMenuItem(ui::MenuItem& item) override;

    // The edit entry is enabled only for a preset that opens a URL or a file.
    void updateEditItemEnable(TDDeviceResponse& popup);
    void onPreset(ui::MenuItem& item);
    void onEdit(ui::MenuItem& item);

private:
    [[nodiscard]] std::string entry_name() const;
    void store_for(TDDeviceResponse& popup);

    KindId kind_;
    std::shared_ptr<TDResponseSheet> sheet_;
    std::shared_ptr<TDResponseSheet> url_sheet_;
    ui::ViewPointer subview_;
};

// Whether a response is a plain click (the click kind's rule).
bool is_plain_click(const TDResponse& response);

// One prototype of every kind, in list order.
std::vector<TDResponse::Pointer> make_response_kinds(const ResponseEnvironment& environment);

// The prototype of a kind in a list, or null.
TDResponseKind* find_kind(const std::vector<TDResponse::Pointer>& kinds, KindId kind);

} // namespace corvane::mouse_pane

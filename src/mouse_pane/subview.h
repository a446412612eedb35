// The panel of controls that edits one response of a kind (`TDSubview`), shown by that kind's response
// sheet and, for a menu entry, by the pop-up-menu sheet. A subview edits the response its sheet holds
// (`SubviewSheet::activeResponse`) and hands every change back (`setActiveResponse`).
//
// Label rules, shared by every subview: `generateLabel` makes a label from the subview's content;
// `clearLabelIfDefault` empties the response's label when it is the generated one, `updateLabel` sets
// the generated label when the response has none. A change of content runs clearLabelIfDefault, the
// change, updateLabel and a refresh, so a label the user never edited follows the content and one the
// user typed stays. Labels compare as the driver keeps them (31 bytes in the 8-bit encoding).
//
// The base answers: no label, nothing to do, always valid, no preferred first responder.
// Single-threaded; subviews call nothing but their sheet.
#pragma once

#include "mouse_pane/response.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::runloop {
class RunLoop;
}
namespace corvane::ui {
struct Font;
}

namespace corvane::mouse_pane {

class KeyStateSource;

// The sheet a subview works for.
class SubviewSheet {
public:
    virtual ~SubviewSheet() = default;
    [[nodiscard]] virtual TDResponse::Pointer activeResponse() const = 0;
    virtual void setActiveResponse(TDResponse::Pointer response) = 0;
};

// What subviews take from the pane.
struct SubviewServices {
    std::function<std::string(std::string_view key)> localize;
    // The font a strings-table key describes, or none.
    std::function<std::optional<ui::Font>(std::string_view key)> font;
    runloop::RunLoop* loop = nullptr;
    // The keyboard the keystroke field reads; null: keys are only inserted from its pop-up.
    const KeyStateSource* keys = nullptr;
    // Whether the host is the active application now (keys are recorded only then); unset: always.
    std::function<bool()> host_active;
};

class TDSubview : public ui::View {
public:
    explicit TDSubview(ui::Rect frame = {}) : ui::View(frame) {}

    [[nodiscard]] std::string_view class_name() const override { return "TDSubview"; }

    void setResponseSheet(SubviewSheet* sheet) { response_sheet_ = sheet; }
    [[nodiscard]] SubviewSheet* responseSheet() const { return response_sheet_; }

    [[nodiscard]] virtual std::string generateLabel() { return {}; }
    virtual void clearLabelIfDefault();
    virtual void updateLabel();
    virtual void onLabelChange() {}
    virtual void updateControls() {}
    virtual void updateWithResponse(const TDResponse::Pointer& response) { (void)response; }
    virtual void synchronizeResponse() {}
    [[nodiscard]] virtual bool isResponseValid() { return true; }
    virtual void onShowSubview() { is_showing_ = true; }
    virtual void onHideSubview() { is_showing_ = false; }
    [[nodiscard]] bool isShowing() const { return is_showing_; }
    [[nodiscard]] virtual ui::View* preferredFirstResponder() const { return nullptr; }

protected:
    [[nodiscard]] TDResponse::Pointer activeResponse() const;
    void handBack(const TDResponse::Pointer& response);

private:
    SubviewSheet* response_sheet_ = nullptr;
    bool is_showing_ = false;
};

// A label as the driver keeps it (what `TDResponse::label` answers after `setLabel(text)`).
std::string label_as_stored(std::string_view text);

} // namespace corvane::mouse_pane

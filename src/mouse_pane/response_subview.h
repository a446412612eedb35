// The panel of controls that edits one response of a kind and keeps its label (`TDSubview`): a response
// sheet shows one, and the pop-up-menu sheet shows the one of the selected entry's kind. A subview never
// owns the response it edits: it asks its sheet for the active response and hands every change back with
// `setActiveResponse`, so the sheet decides what is edited (its own response, or a menu entry).
//
// Label rules: a label the user never edited follows the content (it equals `generateLabel`); one the
// user typed stays. Every content change runs `clearLabelIfDefault`, the change, `updateLabel` and
// `updateControls` (`changeContent`).
//
// Subviews are made from their view files ("<Kind>Subview.layout", content of the subview's own class);
// `loadSubview` connects the outlets. Single-threaded; controls call the subview's actions.
#pragma once

#include "mouse_pane/device_response.h"
#include "mouse_pane/response.h"
#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "sheets/sheet.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::mouse_pane {

struct ResponseSheetContext;

class TDSubview : public ui::View {
public:
    explicit TDSubview(ui::Rect frame = {}) : ui::View(frame) {}

    [[nodiscard]] std::string_view class_name() const override { return "TDSubview"; }

    // The sheet the subview edits for; it answers the active response. Null: nothing is edited.
    [[nodiscard]] MenuEntrySheet* responseSheet() const { return response_sheet_; }
    void setResponseSheet(MenuEntrySheet* sheet) { response_sheet_ = sheet; }
    // Strings come from the pane; without one the generated label is "".
    [[nodiscard]] ResponsePane* pane() const { return pane_; }
    void setPane(ResponsePane* pane) { pane_ = pane; }
    // The sheet window the subview sits in (for the open panel of the launch-file subview), or null.
    [[nodiscard]] sheets::ComCorvaneTDSheet* sheetWindow() const { return sheet_window_; }
    void setSheetWindow(sheets::ComCorvaneTDSheet* sheet) { sheet_window_ = sheet; }
    [[nodiscard]] TDSubview* nextSubview() const { return next_subview_; }
    void setNextSubview(TDSubview* next) { next_subview_ = next; }

    // Takes what it needs of the pane's context (after `connectOutlets`).
    virtual void configure(const ResponseSheetContext& context) { (void)context; }
    // Takes the outlets of the subview's view file (the base: "label", optional).
    virtual base::Status connectOutlets(const ui::Layout& layout);

    [[nodiscard]] virtual std::string generateLabel() const { return {}; }
    // The active response's label is emptied when it is the generated one.
    virtual void clearLabelIfDefault();
    // The generated label goes into an active response whose label is empty.
    virtual void updateLabel();
    // The label field was edited: its text becomes the active response's label.
    virtual void onLabelChange();
    virtual void updateControls() {}
    virtual void updateWithResponse(TDResponse::Pointer response) { (void)response; }
    virtual void synchronizeResponse() {}
    [[nodiscard]] virtual bool isResponseValid() const { return true; }
    virtual void onShowSubview() { is_showing_ = true; }
    virtual void onHideSubview() { is_showing_ = false; }
    [[nodiscard]] bool isShowing() const { return is_showing_; }
    [[nodiscard]] virtual ui::View* preferredFirstResponder() const { return nullptr; }

    [[nodiscard]] const std::shared_ptr<ui::TextField>& labelField() const { return label_; }

protected:
    [[nodiscard]] TDResponse::Pointer activeResponse() const;
    void handBack(const TDResponse::Pointer& response);
    // A content change within the label rules.
    void changeContent(const std::function<void()>& change);
    [[nodiscard]] std::string string(std::string_view key) const;
    // The label field shows the active response's label, its text selected ("" without a response).
    void showLabel();

private:
    MenuEntrySheet* response_sheet_ = nullptr;
    ResponsePane* pane_ = nullptr;
    sheets::ComCorvaneTDSheet* sheet_window_ = nullptr;
    TDSubview* next_subview_ = nullptr;
    std::shared_ptr<ui::TextField> label_;
    bool is_showing_ = false;
};

// The length of a text in the system's 8-bit encoding, leaving out the characters it cannot hold.
std::size_t eight_bit_length(std::string_view utf8);
// The label rule of the launch and paste kinds: `start` + `end` when that is shorter than 32 bytes in the
// 8-bit form; otherwise `start` loses characters from its end until it fits with `truncated`; "" when
// nothing of `start` is left.
std::string fitted_label(std::string start, std::string_view end, std::string_view truncated);
// Drops characters from the end until the 8-bit form is shorter than 32 bytes.
std::string cut_label(std::string text);

// Reads a subview's view file "<name>.layout" from the bundle: its content is made as T (the file names
// T's class as the content's CustomClass; T's static `addLayoutClasses`, when it has one, adds the classes
// of the views inside), localized through `localize`, its outlets connected.
template <typename T>
base::Result<std::shared_ptr<T>> loadSubview(const cf::Bundle& bundle, std::string_view name,
                                             std::function<std::string(std::string_view)> localize) {
    ui::LayoutClassTable classes;
    classes[std::string(T::kClassName)] =
        ui::LayoutClass{[](const cf::Dictionary&) -> ui::ViewPointer { return std::make_shared<T>(); }, {}};
    // The classes of the views inside it, when T has any of its own.
    if constexpr (requires { T::addLayoutClasses(classes); })
        T::addLayoutClasses(classes);
    ui::LayoutOptions options;
    options.classes = &classes;
    options.localize = std::move(localize);
    options.images = ui::bundle_images(bundle);
    auto layout = ui::load_layout(bundle, name, options);
    CORVANE_TRY(layout);
    auto subview = std::dynamic_pointer_cast<T>(layout->content());
    if (!subview)
        return base::Error(base::kParamErr,
                           std::string(name) + ": the content is not a " + std::string(T::kClassName));
    CORVANE_TRY(subview->connectOutlets(*layout));
    return subview;
}

} // namespace corvane::mouse_pane

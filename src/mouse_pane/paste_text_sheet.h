// The paste-text subview (`TDPasteTextSubview`): the panel that edits the text a button pastes. The text
// is kept in UTF-8 and stored as at most 32000 bytes plus a zero byte (paste_text.h); the label is
// "keyPasteTextLabelStart" and the first 64 characters of the text, ended by "keyPasteTextLabelEnd", or
// cut to fit the driver's 31 bytes and ended by "keyPasteTextLabelTruncated".
//
// The view file "PasteTextSubview.layout" has a content view of CustomClass "TDPasteTextSubview" with
// the outlets "textView" (a TextView) and "label" (a text field). Single-threaded.
#pragma once

#include "mouse_pane/response_subview.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"

#include <memory>
#include <string>

namespace corvane::mouse_pane {

class TDPasteTextSubview final : public TDSubview {
public:
    static constexpr std::string_view kClassName = "TDPasteTextSubview";

    explicit TDPasteTextSubview(ui::Rect frame = {}) : TDSubview(frame) {}

    [[nodiscard]] std::string_view class_name() const override { return kClassName; }

    base::Status connectOutlets(const ui::Layout& layout) override;

    [[nodiscard]] std::string generateLabel() const override;
    void updateControls() override;
    void updateWithResponse(TDResponse::Pointer response) override;
    void synchronizeResponse() override;
    [[nodiscard]] bool isResponseValid() const override { return !text_.empty(); }
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return text_view_.get(); }

    // The text was edited.
    void onTextChange();

    [[nodiscard]] const std::string& theText() const { return text_; }
    [[nodiscard]] ui::TextView& textView() const { return *text_view_; }
    [[nodiscard]] ui::TextField& label() const { return *labelField(); }

private:
    // Sets the response's only action: paste the dataspace made of `text_`.
    bool store_text(TDResponse& response);

    std::shared_ptr<ui::TextView> text_view_;
    std::string text_;
};

} // namespace corvane::mouse_pane

// The paste-text subview (`TDPasteTextSubview`): the panel that edits the text a button pastes. The text
// is kept in UTF-8 and stored as at most 32000 bytes plus a zero byte (paste_text.h); the label is
// "keyPasteTextLabelStart" and the first 64 characters of the text, ended by "keyPasteTextLabelEnd", or
// cut to fit the driver's 31 bytes and ended by "keyPasteTextLabelTruncated".
//
// The view file "PasteTextSubview.layout" has a content view of CustomClass "TDPasteTextSubview" with
// the outlets "textView" (a TextView) and "label" (a text field). Single-threaded.
#pragma once

#include "mouse_pane/subview.h"
#include "platform/cf/bundle.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"

#include <memory>
#include <string>

namespace corvane::mouse_pane {

inline constexpr const char* kPasteTextSubviewLayout = "PasteTextSubview";

// A launch or paste label: `start` + `end` when its 8-bit form is shorter than 32 bytes, else `start`
// cut character by character until `start` + `truncated` is; "" when nothing of `start` fits.
std::string truncated_label(std::string start, const std::string& end, const std::string& truncated);

class TDPasteTextSubview final : public TDSubview {
public:
    TDPasteTextSubview(ui::Rect frame, SubviewServices services);

    [[nodiscard]] std::string_view class_name() const override { return "TDPasteTextSubview"; }

    base::Status connect(ui::Layout& layout);

    std::string generateLabel() override;
    void onLabelChange() override;
    void updateControls() override;
    void updateWithResponse(const TDResponse::Pointer& response) override;
    void synchronizeResponse() override;
    bool isResponseValid() override { return !text_.empty(); }
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return text_view_.get(); }

    // The text was edited.
    void onTextChange();

    [[nodiscard]] const std::string& theText() const { return text_; }
    [[nodiscard]] ui::TextView& textView() const { return *text_view_; }
    [[nodiscard]] ui::TextField& label() const { return *label_; }

private:
    [[nodiscard]] std::string localize(std::string_view key) const;
    // Sets the response's only action: paste the dataspace made of `text_`.
    bool store_text(TDResponse& response);

    SubviewServices services_;
    std::shared_ptr<ui::TextView> text_view_;
    std::shared_ptr<ui::TextField> label_;
    std::string text_;
};

base::Result<std::shared_ptr<TDPasteTextSubview>> load_paste_text_subview(const cf::Bundle& bundle,
                                                                          const SubviewServices& services);

} // namespace corvane::mouse_pane

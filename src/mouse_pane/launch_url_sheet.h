// The launch-URL subview (`TDLaunchURLSubview`): a URL field and a label field; the response is one
// launch-URL action whose dataspace holds the URL in the system's 8-bit encoding and a zero byte. The
// sheet is the common response sheet (with edit mode, for a preset's "Edit…").
//
// A URL is read from a dataspace only within the dataspace's length, up to its first zero byte (the
// whole dataspace when it has none).
#pragma once

#include "mouse_pane/response_subview.h"
#include "platform/ui/text_field.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::mouse_pane {

class TDLaunchURLSubview final : public TDSubview {
public:
    static constexpr std::string_view kClassName = "TDLaunchURLSubview";
    explicit TDLaunchURLSubview(ui::Rect frame = {}) : TDSubview(frame) {}
    [[nodiscard]] std::string_view class_name() const override { return kClassName; }

    // Outlets "url" and "label".
    base::Status connectOutlets(const ui::Layout& layout) override;

    [[nodiscard]] std::string generateLabel() const override;
    void updateControls() override;
    void updateWithResponse(TDResponse::Pointer response) override;
    void synchronizeResponse() override;
    [[nodiscard]] bool isResponseValid() const override { return !url_text_.empty(); }
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return url_.get(); }

    // The URL field was edited.
    void onURLChange();
    [[nodiscard]] const std::string& theURL() const { return url_text_; }
    [[nodiscard]] const std::shared_ptr<ui::TextField>& urlField() const { return url_; }

private:
    std::shared_ptr<ui::TextField> url_;
    std::string url_text_;
};

// The dataspace of a URL, and the URL a dataspace holds (in UTF-8).
std::vector<uint8_t> url_dataspace(const std::string& url);
std::string url_from_dataspace(std::span<const uint8_t> data);

} // namespace corvane::mouse_pane

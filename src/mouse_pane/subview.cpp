/*
 * Implements the label rules shared by every subview. Both label methods read the response their
 * sheet holds and change its label only in their one case. They always hand the response back
 * through setActiveResponse, even when the label is untouched. Without a sheet or a response they
 * do nothing.
 */
#include "mouse_pane/subview.h"

#include "platform/base/macroman.h"

namespace corvane::mouse_pane {

// Converts to the 8-bit encoding, lossy and bounded to 31 bytes, then back to UTF-8, so the result
// matches what the response answers after setLabel. A failed conversion gives an empty string.
std::string label_as_stored(std::string_view text) {
    auto bounded = base::macroman::from_utf8_bounded(text, 31, base::macroman::Conversion::Lossy);
    return bounded.ok() ? base::macroman::to_utf8(*bounded) : std::string();
}

TDResponse::Pointer TDSubview::activeResponse() const {
    return response_sheet_ != nullptr ? response_sheet_->activeResponse() : nullptr;
}

void TDSubview::handBack(const TDResponse::Pointer& response) {
    if (response_sheet_ != nullptr)
        response_sheet_->setActiveResponse(response);
}

void TDSubview::clearLabelIfDefault() {
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    // The generated label is compared in its stored form because the stored copy may be cut short
    // or have lost characters; a raw comparison would keep a long generated label as if the user
    // had typed it.
    if (response->label() == label_as_stored(generateLabel()))
        response->setLabel({});
    handBack(response);
}

void TDSubview::updateLabel() {
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    if (response->label().empty())
        response->setLabel(generateLabel());
    handBack(response);
}

} // namespace corvane::mouse_pane

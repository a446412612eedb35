/*
 * Implements the paste-text subview. Edits in the text view update text_, the label and the
 * controls. Synchronizing writes text_ into the active response as its single paste action, backed
 * by a new dataspace. Opening a response reads the text from the dataspace named by its first
 * action when that action pastes text. Otherwise the response is emptied, given a paste action for
 * the now-empty text and handed back.
 */
#include "mouse_pane/paste_text_sheet.h"

#include "driverapi/action_records.h"
#include "driverapi/response_block.h"
#include "mouse_pane/paste_text.h"

#include <utility>

namespace corvane::mouse_pane {

namespace dr = driverapi;

base::Status TDPasteTextSubview::connectOutlets(const ui::Layout& layout) {
    // Both outlets are required before the base class connects its own; if one is missing the
    // error is returned and no text-change handler is installed.
    auto text_view = layout.require<ui::TextView>("textView");
    CORVANE_TRY(text_view);
    CORVANE_TRY(layout.require<ui::TextField>("label"));
    CORVANE_TRY(TDSubview::connectOutlets(layout));
    text_view_ = *text_view;
    text_view_->set_on_text_change([this](ui::TextView&) { onTextChange(); });
    return {};
}

std::string TDPasteTextSubview::generateLabel() const {
    if (pane() == nullptr)
        return {};
    const std::string start =
        string("keyPasteTextLabelStart") + std::string(first_characters(text_, kPasteTextLabelCharacters));
    return fitted_label(start, string("keyPasteTextLabelEnd"), string("keyPasteTextLabelTruncated"));
}

void TDPasteTextSubview::updateControls() {
    // Skips set_string when the view already shows text_, as it does right after onTextChange
    // copied text_ from it.
    if (text_view_ && text_view_->string() != text_)
        text_view_->set_string(text_);
    if (const auto& label = labelField()) {
        TDResponse::Pointer response = activeResponse();
        label->set_string_value(response ? response->label() : std::string());
    }
}

bool TDPasteTextSubview::store_text(TDResponse& response) {
    // The text replaces the one the action names now.
    dr::act_item current;
    // The old dataspace goes first, so repeated synchronizing does not leave one dataspace per
    // edit in the response.
    if (response.actionItem(current, 0) && current.act == dr::ACT_PASTE_TEXT)
        response.removeDataspaceWithID(TDResponse::getActionDataspaceID(current));
    const int id = response.addDataspace(paste_text_dataspace(text_));
    // The id must fit the action's 16-bit field, and 65535 is rejected as well. On failure this
    // returns false before the action count is touched.
    if (id < 0 || id >= 65535)
        return false;
    response.setActionCount(1);
    return response.setActionItem(dr::make_act_item(dr::ACT_PASTE_TEXT, static_cast<uint16_t>(id), 2), 0);
}

void TDPasteTextSubview::updateWithResponse(TDResponse::Pointer response) {
    if (text_view_)
        text_view_->set_string({});
    if (labelField())
        labelField()->set_string_value({});
    text_.clear();
    if (response) {
        dr::act_item first;
        const std::vector<uint8_t>* data = nullptr;
        // data stays null when the first action is missing, is of another kind, or names a
        // dataspace the response does not have.
        if (response->actionItem(first, 0) && first.act == dr::ACT_PASTE_TEXT)
            data = response->dataspaceWithID(TDResponse::getActionDataspaceID(first));
        if (data != nullptr) {
            text_ = read_dataspace_text(*data);
        } else {
            response->emptyActionList();
            (void)store_text(*response);
            handBack(response);
        }
    }
    clearLabelIfDefault();
    updateLabel();
    updateControls();
}

void TDPasteTextSubview::onTextChange() {
    if (!text_view_)
        return;
    // clearLabelIfDefault runs while text_ still holds the old text; only then is the new text
    // read and the label made again from it.
    clearLabelIfDefault();
    text_ = text_view_->string();
    updateLabel();
    updateControls();
}

void TDPasteTextSubview::synchronizeResponse() {
    updateLabel();
    TDResponse::Pointer response = activeResponse();
    // An empty text writes nothing, in line with isResponseValid; the label is still refreshed
    // first.
    if (!response || text_.empty())
        return;
    if (store_text(*response))
        handBack(response);
}

} // namespace corvane::mouse_pane

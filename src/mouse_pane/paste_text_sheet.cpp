#include "mouse_pane/paste_text_sheet.h"

#include "driverapi/action_records.h"
#include "driverapi/response_block.h"
#include "mouse_pane/paste_text.h"
#include "platform/base/macroman.h"

#include <utility>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

constexpr std::size_t kLabelBytes = 32;

std::size_t eight_bit_length(std::string_view text) {
    auto converted = base::macroman::from_utf8(text, base::macroman::Conversion::Lossy);
    return converted.ok() ? converted->size() : text.size();
}

void drop_last_character(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80)
            return;
    }
}

} // namespace

std::string truncated_label(std::string start, const std::string& end, const std::string& truncated) {
    if (eight_bit_length(start + end) < kLabelBytes)
        return start + end;
    for (;;) {
        drop_last_character(start);
        if (start.empty())
            return {};
        if (eight_bit_length(start + truncated) < kLabelBytes)
            return start + truncated;
    }
}

TDPasteTextSubview::TDPasteTextSubview(ui::Rect frame, SubviewServices services)
    : TDSubview(frame), services_(std::move(services)) {}

std::string TDPasteTextSubview::localize(std::string_view key) const {
    return services_.localize ? services_.localize(key) : std::string(key);
}

base::Status TDPasteTextSubview::connect(ui::Layout& layout) {
    auto text_view = layout.require<ui::TextView>("textView");
    CORVANE_TRY(text_view);
    auto label = layout.require<ui::TextField>("label");
    CORVANE_TRY(label);
    text_view_ = *text_view;
    label_ = *label;
    text_view_->set_on_text_change([this](ui::TextView&) { onTextChange(); });
    label_->set_on_text_change([this](ui::TextField&) { onLabelChange(); });
    return {};
}

std::string TDPasteTextSubview::generateLabel() {
    if (!services_.localize)
        return {};
    const std::string start =
        localize("keyPasteTextLabelStart") + std::string(first_characters(text_, kPasteTextLabelCharacters));
    return truncated_label(start, localize("keyPasteTextLabelEnd"), localize("keyPasteTextLabelTruncated"));
}

void TDPasteTextSubview::onLabelChange() {
    TDResponse::Pointer response = activeResponse();
    if (!response || !label_)
        return;
    response->setLabel(label_->string_value());
    handBack(response);
}

void TDPasteTextSubview::updateControls() {
    if (text_view_ && text_view_->string() != text_)
        text_view_->set_string(text_);
    if (label_) {
        TDResponse::Pointer response = activeResponse();
        label_->set_string_value(response ? response->label() : std::string());
    }
}

bool TDPasteTextSubview::store_text(TDResponse& response) {
    // The text replaces the one the action names now.
    dr::act_item current;
    if (response.actionItem(current, 0) && current.act == dr::ACT_PASTE_TEXT)
        response.removeDataspaceWithID(TDResponse::getActionDataspaceID(current));
    const int id = response.addDataspace(paste_text_dataspace(text_));
    if (id < 0 || id >= 65535)
        return false;
    response.setActionCount(1);
    return response.setActionItem(dr::make_act_item(dr::ACT_PASTE_TEXT, static_cast<uint16_t>(id), 2), 0);
}

void TDPasteTextSubview::updateWithResponse(const TDResponse::Pointer& response) {
    if (text_view_)
        text_view_->set_string({});
    if (label_)
        label_->set_string_value({});
    text_.clear();
    if (response) {
        dr::act_item first;
        const std::vector<uint8_t>* data = nullptr;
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
    clearLabelIfDefault();
    text_ = text_view_->string();
    updateLabel();
    updateControls();
}

void TDPasteTextSubview::synchronizeResponse() {
    updateLabel();
    TDResponse::Pointer response = activeResponse();
    if (!response || text_.empty())
        return;
    if (store_text(*response))
        handBack(response);
}

base::Result<std::shared_ptr<TDPasteTextSubview>> load_paste_text_subview(const cf::Bundle& bundle,
                                                                          const SubviewServices& services) {
    ui::LayoutClassTable classes;
    classes["TDPasteTextSubview"] = {[&services](const cf::Dictionary&) -> ui::ViewPointer {
                                         return std::make_shared<TDPasteTextSubview>(ui::Rect{}, services);
                                     },
                                     {}};
    ui::LayoutOptions options;
    options.classes = &classes;
    options.localize = services.localize;
    auto layout = ui::load_layout(bundle, kPasteTextSubviewLayout, options);
    CORVANE_TRY(layout);
    auto subview = std::dynamic_pointer_cast<TDPasteTextSubview>(layout->content());
    if (!subview)
        return base::Error(base::kParamErr, std::string(kPasteTextSubviewLayout) +
                                                ": the content is not a TDPasteTextSubview");
    CORVANE_TRY(subview->connect(*layout));
    return subview;
}

} // namespace corvane::mouse_pane

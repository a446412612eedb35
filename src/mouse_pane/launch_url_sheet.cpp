/*
 * Edits a launch-URL response. updateWithResponse reads the URL from the first action's dataspace,
 * or installs the localized default. Edits in the field update url_text_ and the label.
 * synchronizeResponse writes url_text_ back as a new dataspace and a single action. url_dataspace
 * and url_from_dataspace convert between UTF-8 text and zero-terminated Mac Roman bytes.
 */
#include "mouse_pane/launch_url_sheet.h"

#include "driverapi/response_block.h"
#include "platform/base/macroman.h"

#include <algorithm>

namespace corvane::mouse_pane {

namespace dr = driverapi;

std::vector<uint8_t> url_dataspace(const std::string& url) {
    // Characters Mac Roman lacks are converted lossily; if conversion fails, the dataspace is only
    // the zero byte. For example, "ab" gives 'a', 'b', 0.
    auto converted = base::macroman::from_utf8(url, base::macroman::Conversion::Lossy);
    std::vector<uint8_t> data;
    if (converted.ok())
        data.assign(converted->begin(), converted->end());
    data.push_back(0);
    return data;
}

std::string url_from_dataspace(std::span<const uint8_t> data) {
    // Reading stops at the first zero byte, or at the end when there is none.
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return base::macroman::to_utf8(std::string(data.begin(), end));
}

base::Status TDLaunchURLSubview::connectOutlets(const ui::Layout& layout) {
    CORVANE_TRY(TDSubview::connectOutlets(layout));
    auto url = layout.require<ui::TextField>("url");
    CORVANE_TRY(url);
    url_ = *url;
    url_->set_on_text_change([this](ui::TextField&) { onURLChange(); });
    return {};
}

std::string TDLaunchURLSubview::generateLabel() const {
    if (pane() == nullptr)
        return {};
    return fitted_label(string("keyLaunchURLStart") + url_text_, string("keyLaunchEnd"),
                        string("keyLaunchEndTruncated"));
}

void TDLaunchURLSubview::updateControls() {
    if (url_)
        url_->set_string_value(isResponseValid() ? url_text_ : std::string());
    showLabel();
    handBack(activeResponse());
}

void TDLaunchURLSubview::updateWithResponse(TDResponse::Pointer response) {
    if (url_)
        url_->set_string_value({});
    if (labelField())
        labelField()->set_string_value({});
    url_text_.clear();
    if (!response)
        return;
    dr::act_item first;
    const std::vector<uint8_t>* data = nullptr;
    // The URL is read only from a first action of the launch-URL kind whose dataspace exists;
    // anything else gets the default URL written into the response.
    if (response->actionItem(first, 0) && first.act == dr::ACT_LAUNCH_URL)
        data = response->dataspaceWithID(TDResponse::getActionDataspaceID(first));
    if (data != nullptr) {
        url_text_ = url_from_dataspace(*data);
    } else {
        response->emptyActionList();
        url_text_ = string("keyDefaultURL");
        const int id = response->addDataspace(url_dataspace(url_text_));
        response->appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 2));
        handBack(response);
    }
    clearLabelIfDefault();
    updateLabel();
    updateControls();
}

void TDLaunchURLSubview::onURLChange() {
    clearLabelIfDefault();
    // An emptied field makes the response invalid, and synchronizeResponse then leaves the
    // response as it was.
    url_text_ = url_ ? url_->string_value() : std::string();
    updateLabel();
    showLabel();
    handBack(activeResponse());
}

void TDLaunchURLSubview::synchronizeResponse() {
    updateLabel();
    TDResponse::Pointer response = activeResponse();
    if (!response || url_text_.empty())
        return;
    response->setActionCount(1);
    const int id = response->addDataspace(url_dataspace(url_text_));
    if (id < 0 || id >= 0xFFFF)
        return;
    (void)response->setActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 2), 0);
    handBack(response);
}

} // namespace corvane::mouse_pane

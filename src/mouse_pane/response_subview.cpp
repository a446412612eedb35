/*
 * Keeps a response's label in step with its content and fits labels to the 8-bit label limit. A
 * subview never holds a response: each edit fetches the active one from the sheet, changes it and
 * hands it back. A label counts as generated when it equals the generated label after the same
 * lossy, bounded round trip that storing applies. `changeContent` wraps every content edit so that
 * a generated label is cleared before the change and regenerated after it. The free helpers
 * measure text by the characters that convert strictly to the 8-bit form, and they cut text one
 * whole UTF-8 character at a time.
 */
#include "mouse_pane/response_subview.h"

#include "driverapi/response_block.h"
#include "platform/base/macroman.h"

namespace corvane::mouse_pane {

namespace {

// Labels are shorter than this in the 8-bit form (the driver keeps 31 bytes and a zero).
constexpr std::size_t kLabelLimit = 32;

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // Lead bytes from 0xF0 upward start 4-byte sequences, and 0xE0 and 0xC0 start 3- and 2-byte
    // ones. For example, 0xE2 gives 3, and a continuation byte such as 0x85 falls through to 1.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// What a label reads as once a response holds it.
std::string stored_form(std::string_view label) {
    // Converting to the bounded 8-bit form and back gives the text a response would hold, so the
    // comparison in `clearLabelIfDefault` sees any truncation or lossy substitution too. A failed
    // conversion gives "".
    auto converted = base::macroman::from_utf8_bounded(label, driverapi::kMaxLabelBytes,
                                                       base::macroman::Conversion::Lossy);
    return converted.ok() ? base::macroman::to_utf8(*converted) : std::string();
}

void drop_last_character(std::string& text) {
    if (text.empty())
        return;
    std::size_t end = text.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) so that the whole last character goes. For
    // "aé" (61 C3 A9), `end` stops at 1 and leaves "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.erase(end);
}

} // namespace

base::Status TDSubview::connectOutlets(const ui::Layout& layout) {
    label_ = layout.outlet_as<ui::TextField>("label");
    if (label_)
        label_->set_on_text_change([this](ui::TextField&) { onLabelChange(); });
    return {};
}

TDResponse::Pointer TDSubview::activeResponse() const {
    return response_sheet_ != nullptr ? response_sheet_->activeResponse() : nullptr;
}

void TDSubview::handBack(const TDResponse::Pointer& response) {
    if (response_sheet_ != nullptr && response)
        response_sheet_->setActiveResponse(response);
}

void TDSubview::clearLabelIfDefault() {
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    // Only a label matching the generated one is emptied, so a label the user typed survives the
    // content change.
    if (response->label() == stored_form(generateLabel())) {
        response->setLabel({});
        handBack(response);
    }
}

void TDSubview::updateLabel() {
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    // Only an empty label is filled, which is either one `clearLabelIfDefault` just cleared or one
    // never set.
    if (response->label().empty()) {
        response->setLabel(generateLabel());
        handBack(response);
    }
}

void TDSubview::onLabelChange() {
    TDResponse::Pointer response = activeResponse();
    if (!response || !label_)
        return;
    response->setLabel(label_->string_value());
    handBack(response);
}

void TDSubview::changeContent(const std::function<void()>& change) {
    // The order matters: clearing must compare against the label generated from the old content,
    // before `change` alters it. For example, with the generated label "Open A" stored, the label
    // is cleared, the content changes, and `updateLabel` stores "Open B".
    clearLabelIfDefault();
    change();
    updateLabel();
    updateControls();
}

std::string TDSubview::string(std::string_view key) const {
    return pane_ != nullptr ? pane_->loadTDString(key) : std::string();
}

void TDSubview::showLabel() {
    if (!label_)
        return;
    TDResponse::Pointer response = activeResponse();
    label_->set_string_value(response ? response->label() : std::string());
    label_->select_text();
}

std::size_t eight_bit_length(std::string_view utf8) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        // The slice is clamped to the bytes left, so a truncated sequence at the end is measured
        // as it stands and never read past the end.
        const std::size_t size =
            std::min(sequence_length(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
        // Characters that do not convert strictly add nothing, so they do not count against the
        // limit.
        if (base::macroman::from_utf8(utf8.substr(at, size), base::macroman::Conversion::Strict).ok())
            ++length;
        at += size;
    }
    return length;
}

std::string fitted_label(std::string start, std::string_view end, std::string_view truncated) {
    std::string label = start + std::string(end);
    // The full form needs fewer than 32 counted characters. Otherwise the start loses one
    // character per pass and is paired with `truncated`. For example, with 30 characters of start,
    // 5 of end and 3 of truncated, the sum is 35, then 29+3=32, still too long, then 28+3=31,
    // which is returned.
    if (eight_bit_length(label) < kLabelLimit)
        return label;
    while (!start.empty()) {
        drop_last_character(start);
        // Once nothing of `start` is left, the result is "", even if `truncated` alone would fit.
        if (start.empty())
            break;
        label = start + std::string(truncated);
        if (eight_bit_length(label) < kLabelLimit)
            return label;
    }
    return {};
}

std::string cut_label(std::string text) {
    // For example, 40 ASCII characters lose 9 and come back as 31.
    while (!text.empty() && eight_bit_length(text) >= kLabelLimit)
        drop_last_character(text);
    return text;
}

} // namespace corvane::mouse_pane

/*
 * Builds the byte blocks that describe a button's response in the driver's format, and sends a
 * batch of them in one request. Each builder first calls the driverapi block function with a null
 * buffer to learn the size. It then allocates that many bytes and calls the function again to fill
 * them. The URL, paste and file builders all go through dataspace_response with a single action.
 * program_responses joins the finished blocks in the given order and wraps them in a set-responses
 * transfer.
 */
#include "button_responses.h"

#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "driverapi/transfer_block.h"

namespace corvane::mouse_agent::test {
namespace {

using driverapi::act_item;

// Copies the text and appends a zero byte, so "ab" becomes three bytes; the URL and paste
// responses store their strings this way.
Bytes terminated(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace

Bytes dataspace_response(uint8_t button, uint8_t menu_index, std::string_view label, int16_t act,
                         std::span<const uint8_t> data) {
    const std::vector<act_item> actions = {driverapi::make_act_item(act, 0, driverapi::kActSeqUp)};
    // First pass: with a null buffer of size 0, the call returns the size the block needs, and
    // that size sets the vector's length.
    Bytes block(driverapi::build_dataspace_response_block(nullptr, 0, 0, button, menu_index, actions, data, 0,
                                                          label));
    // Second pass writes the block into that buffer, so its arguments must match the first pass
    // that sized it.
    driverapi::build_dataspace_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button,
                                              menu_index, actions, data, 0, label);
    return block;
}

Bytes url_response(uint8_t button, uint8_t menu_index, std::string_view label, std::string_view url) {
    return dataspace_response(button, menu_index, label, driverapi::ACT_LAUNCH_URL, terminated(url));
}

Bytes paste_response(uint8_t button, uint8_t menu_index, std::string_view label, std::string_view text) {
    return dataspace_response(button, menu_index, label, driverapi::ACT_PASTE_TEXT, terminated(text));
}

Bytes file_response(uint8_t button, uint8_t menu_index, std::string_view label,
                    std::span<const uint8_t> alias) {
    return dataspace_response(button, menu_index, label, driverapi::ACT_LAUNCH_FILE, alias);
}

Bytes simple_response(uint8_t button, uint8_t menu_index, std::string_view label, int16_t act) {
    std::vector<act_item> actions;
    // With act 0 the list stays empty, so the block carries the label but no action.
    if (act != 0)
        actions.push_back(
            driverapi::make_act_item(act, act == driverapi::ACT_APP_MENU ? 1 : 0, driverapi::kActSeqDown));
    Bytes block(driverapi::build_actlist_response_block(nullptr, 0, 0, button, menu_index, actions, label));
    driverapi::build_actlist_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button,
                                            menu_index, actions, label);
    return block;
}

Bytes menu_response(uint8_t button, uint16_t items, std::string_view label) {
    Bytes block(driverapi::build_menu_response_block(nullptr, 0, 0, button, items, label));
    driverapi::build_menu_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button, items,
                                         label);
    return block;
}

int program_responses(driverapi::DriverChannel& channel, const std::vector<Bytes>& blocks) {
    Bytes payload;
    for (const Bytes& block : blocks)
        payload.insert(payload.end(), block.begin(), block.end());
    // The buffer holds the payload plus 64 spare bytes for the transfer builder, and is cut back
    // to the length TDTransferEnd returns.
    Bytes request(payload.size() + 64);
    driverapi::tdtransfer_block builder;
    driverapi::TDTransferStartWithRequest(&builder, request.data(), static_cast<uint32_t>(request.size()),
                                          driverapi::kRequestSetResponses);
    driverapi::TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
    request.resize(driverapi::TDTransferEnd(&builder));
    return driverapi::SetResponseDataCopy(channel, request);
}

} // namespace corvane::mouse_agent::test

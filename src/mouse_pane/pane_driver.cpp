/*
 * Implements the pane's driver wrappers: each forwards its arguments to the matching driverapi
 * request on the borrowed channel and returns that request's result unchanged. The button and
 * modifier wrappers take the button first, while the requests take modifiers first, so the two are
 * swapped in every such call. The two application-name queries copy the driver's fixed byte arrays
 * into std::string only when the request answers 1. Booleans become the driver's enums for the
 * control-panel state and the data-access direction. The two shared-memory resizes go to the
 * channel itself rather than to a request.
 */
#include "mouse_pane/pane_driver.h"

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

// The driver's strings are NUL-terminated within their arrays (GetAppName checked that).
template <std::size_t N>
std::string terminated(const std::array<char, N>& text) {
    // Counts bytes up to the first NUL but never past N, so an array with no NUL yields all N
    // bytes instead of reading beyond it; for example {'a','b','\0','x'} gives "ab".
    std::size_t length = 0;
    while (length < N && text[length] != '\0')
        ++length;
    return std::string(text.data(), length);
}

} // namespace

int PaneDriver::driverGetMouseInfo(dr::mouse_version_info& info) {
    return dr::GetMouseInfo(channel_, info);
}

// The request's order is modifiers then button; callers of this wrapper pass button first, and the
// swap happens only here.
int PaneDriver::driverGetActionListSize(uint8_t button, uint8_t modifiers) {
    return dr::GetActionListSize(channel_, modifiers, button);
}

int PaneDriver::driverGetActionList(uint8_t button, uint8_t modifiers, std::span<dr::act_item> list) {
    return dr::GetActionList(channel_, modifiers, button, list);
}

int PaneDriver::driverSetActionList(uint8_t button, uint8_t modifiers, std::span<const dr::act_item> list) {
    return dr::SetActionList(channel_, modifiers, button, list);
}

int PaneDriver::driverGetMenuActionListSize(uint8_t button, uint8_t modifiers, int16_t menu_index) {
    return dr::GetMenuActionListSize(channel_, modifiers, button, menu_index);
}

int PaneDriver::driverGetMenuActionList(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                        std::span<dr::act_item> list) {
    return dr::GetMenuActionList(channel_, modifiers, button, menu_index, list);
}

int PaneDriver::driverSetMenuActionList(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                        std::span<const dr::act_item> list) {
    return dr::SetMenuActionList(channel_, modifiers, button, menu_index, list);
}

int PaneDriver::driverGetActionName(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                    dr::action_list_info& name) {
    return dr::GetActionName(channel_, modifiers, button, menu_index, name);
}

int PaneDriver::driverSetActionName(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                    const dr::action_list_info& name) {
    return dr::SetActionName(channel_, modifiers, button, menu_index, name);
}

int PaneDriver::driverAccessAppData(uint8_t index, dr::ItemDirection direction, std::span<uint8_t> data) {
    return dr::TDAccessAppData(channel_, index, direction, data);
}

int PaneDriver::driverAccessGlobalData(uint8_t index, dr::ItemDirection direction, std::span<uint8_t> data) {
    return dr::TDAccessGlobalData(channel_, index, direction, data);
}

int PaneDriver::driverGetAppName(int16_t index, std::string& label, std::string& appname) {
    // Both arrays start zeroed and are only read back after a result of 1.
    dr::AppLabel label_bytes{};
    dr::AppName name_bytes{};
    const int result = dr::GetAppName(channel_, index, label_bytes, name_bytes);
    // Only a result of 1 counts; any other code, including other positive values, returns with
    // label and appname untouched.
    if (result == 1) {
        label = terminated(label_bytes);
        appname = terminated(name_bytes);
    }
    return result;
}

int PaneDriver::driverCurrentEditApp(std::string_view label, std::string_view appname) {
    return dr::CurrentEditApp(channel_, label, appname);
}

int PaneDriver::driverQueryEditApp(std::string& label, std::string& appname) {
    dr::AppLabel label_bytes{};
    dr::AppName name_bytes{};
    // Same rule as driverGetAppName: only a result of 1 replaces the caller's strings.
    const int result = dr::QueryEditApp(channel_, label_bytes, name_bytes);
    if (result == 1) {
        label = terminated(label_bytes);
        appname = terminated(name_bytes);
    }
    return result;
}

int PaneDriver::driverDeleteAppName(std::string_view appname) {
    return dr::DeleteAppName(channel_, appname);
}

int PaneDriver::driverInControlPanel(bool in_control_panel) {
    // true maps to SettingsEditor::AtWork and false to SettingsEditor::Finished.
    return dr::InControlPanel(channel_,
                              in_control_panel ? dr::SettingsEditor::AtWork : dr::SettingsEditor::Finished);
}

int PaneDriver::driverAllocateSpace(uint16_t size, int16_t alloc_index) {
    return dr::AllocateSpace(channel_, size, alloc_index);
}

int PaneDriver::driverDeallocateSpace(int16_t ds_index) {
    return dr::DeallocateSpace(channel_, ds_index);
}

int PaneDriver::driverAccessData(int16_t ds_index, uint16_t length, bool is_get_data,
                                 std::span<uint8_t> data) {
    // is_get_data true selects DataAccess::Read into data, false selects Write from it; length is
    // passed separately from the span's own size.
    return dr::TDAccessData(channel_, ds_index, length,
                            is_get_data ? dr::DataAccess::Read : dr::DataAccess::Write, data);
}

int PaneDriver::driverGetDataSize(int16_t ds_index) {
    return dr::GetDataSize(channel_, ds_index);
}

dr::DriverReply PaneDriver::driverGetSingleResponse(uint8_t button, uint8_t modifiers, int16_t menu_index) {
    // The reply goes back to the caller as the driver gave it; its payload is valid only until the
    // next wrapper call, so copy what is needed first.
    return dr::GetSingleResponse(channel_, modifiers, button, menu_index);
}

dr::DriverReply PaneDriver::driverGetFullResponse(uint8_t button, uint8_t modifiers) {
    return dr::GetFullResponse(channel_, modifiers, button);
}

int PaneDriver::driverSetResponseData(uint32_t* reply_length) {
    return dr::SetResponseData(channel_, reply_length);
}

void PaneDriver::driverSetResponseDataStart(dr::tdtransfer_block* builder, uint32_t* maxlen) {
    // Returns nothing, so a failure of this request cannot be seen by the caller; builder and
    // maxlen are passed through as given.
    dr::SetResponseDataStart(channel_, builder, maxlen);
}

int PaneDriver::driverResizeInputSharedMemory(uint32_t needed) {
    // Goes to the channel object directly; no numbered request is involved.
    return channel_.ResizeInputSharedMemory(needed);
}

int PaneDriver::driverResizeOutputSharedMemory(uint32_t needed) {
    return channel_.ResizeOutputSharedMemory(needed);
}

} // namespace corvane::mouse_pane

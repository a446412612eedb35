// The pane's own connection to the mouse driver and the wrappers the rest of the pane calls instead of
// the numbered requests. Each wrapper forwards to the request of the same role and returns its result
// unchanged (requests.h gives the codes); the application-set strings come back as std::string. The
// three application-set wrappers the driver has no request for answer 0 and do nothing.
//
// Ownership: the wrappers borrow the channel, which must outlive them. A reply payload is valid only
// until the next wrapper call. Single-threaded; nothing calls back.
#pragma once

#include "driverapi/driver_channel.h"
#include "driverapi/requests.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::mouse_pane {

class PaneDriver {
public:
    explicit PaneDriver(driverapi::DriverChannel& channel) : channel_(channel) {}

    [[nodiscard]] driverapi::DriverChannel& channel() { return channel_; }

    int driverGetMouseInfo(driverapi::mouse_version_info& info);
    int driverGetActionListSize(uint8_t button, uint8_t modifiers);
    int driverGetActionList(uint8_t button, uint8_t modifiers, std::span<driverapi::act_item> list);
    int driverSetActionList(uint8_t button, uint8_t modifiers, std::span<const driverapi::act_item> list);
    int driverGetMenuActionListSize(uint8_t button, uint8_t modifiers, int16_t menu_index);
    int driverGetMenuActionList(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                std::span<driverapi::act_item> list);
    int driverSetMenuActionList(uint8_t button, uint8_t modifiers, int16_t menu_index,
                                std::span<const driverapi::act_item> list);
    int driverGetActionName(uint8_t button, uint8_t modifiers, int16_t menu_index,
                            driverapi::action_list_info& name);
    int driverSetActionName(uint8_t button, uint8_t modifiers, int16_t menu_index,
                            const driverapi::action_list_info& name);
    int driverAccessAppData(uint8_t index, driverapi::ItemDirection direction, std::span<uint8_t> data);
    int driverAccessGlobalData(uint8_t index, driverapi::ItemDirection direction, std::span<uint8_t> data);
    // On a result of 1 the label and name are replaced; otherwise they are left alone.
    int driverGetAppName(int16_t index, std::string& label, std::string& appname);
    int driverCurrentEditApp(std::string_view label, std::string_view appname);
    int driverQueryEditApp(std::string& label, std::string& appname);
    int driverDeleteAppName(std::string_view appname);
    int driverInControlPanel(bool in_control_panel);
    int driverAllocateSpace(uint16_t size, int16_t alloc_index);
    int driverDeallocateSpace(int16_t ds_index);
    int driverAccessData(int16_t ds_index, uint16_t length, bool is_get_data, std::span<uint8_t> data);
    int driverGetDataSize(int16_t ds_index);
    driverapi::DriverReply driverGetSingleResponse(uint8_t button, uint8_t modifiers, int16_t menu_index);
    driverapi::DriverReply driverGetFullResponse(uint8_t button, uint8_t modifiers);
    int driverSetResponseData(uint32_t* reply_length);
    void driverSetResponseDataStart(driverapi::tdtransfer_block* builder, uint32_t* maxlen);
    int driverResizeInputSharedMemory(uint32_t needed);
    int driverResizeOutputSharedMemory(uint32_t needed);

    int driverAccessAppInfoData(int, int, void*) { return 0; }
    int driverExchangeAppOrder(int, int) { return 0; }
    int driverSetAppName(int16_t, std::string_view, std::string_view) { return 0; }

private:
    driverapi::DriverChannel& channel_;
};

} // namespace corvane::mouse_pane

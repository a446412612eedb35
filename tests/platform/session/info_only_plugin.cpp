// A session plug-in that lacks RegisterUserSwitchNotifications: its answer must not be used.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t GetUserSessionInfo(uint32_t* uid, uint8_t* active) {
    *uid = 77;
    *active = 0;
    return 0;
}

// A keyboard service for the agent's in-process tests: answers the four methods of the keyboard drivers
// with strict checks (a wrong size, selector or value is refused and changes nothing) and keeps what it
// was told, so a test sees exactly what the agent sent.
#pragma once

#include "driverapi/keyboard_driver_protocol.h"
#include "platform/iokit_host/service_driver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::keyboard_agent::test {

struct TestKeyboardState {
    driverapi::keyboard::keyboard_device_info info;
    // What method 0 answers: the flags it was given, with these bits added.
    uint32_t flags_added = 0;
    uint32_t last_agent_flags = 0;
    std::map<uint32_t, uint32_t> settings;
    // Every accepted set, in order.
    std::vector<std::pair<uint32_t, uint32_t>> sets;
    uint32_t has_battery = 0;
    uint32_t battery_state = 1;
    int battery_reads = 0;
    bool fail_device_info = false;
};

class TestKeyboard final : public iokit_host::ServiceDriver {
public:
    explicit TestKeyboard(std::shared_ptr<TestKeyboardState> state) : state_(std::move(state)) {}

    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t type, const iokit_host::PeerCredentials&) override;
    void describe(std::vector<std::string>& lines) const override;

private:
    std::shared_ptr<TestKeyboardState> state_;
};

} // namespace corvane::keyboard_agent::test

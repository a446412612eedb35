// The driver channel's tests against a corvane-simdriverd of their own, in a private root.
#pragma once

#include "driverapi/driver_channel.h"
#include "driverapi/request_rounds.h"
#include "driverapi/transfer_block.h"
#include "platform/iokit/socket_backend.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::driverapi::test {

using corvane::test::dump_counter;
using corvane::test::dump_lines_starting;

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.running()) << daemon.failure(); }

    // corvane-simctl; the test fails when the command is refused.
    void simctl(const std::vector<std::string>& words) {
        const auto run = daemon.simctl(words);
        EXPECT_EQ(run.exit_status, 0) << run.err;
    }
    uint64_t counter(const std::string& label) { return dump_counter(daemon.dump(), label).value_or(~0ull); }

    corvane::test::PrivateRoot root;
    corvane::test::SimDriver daemon{root.path() / "simdriverd.log"};
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
};

// Writes a request block of `code` and `payload` at the start of the request area, growing the area the
// way the request functions do. False when it cannot.
inline bool put_request(DriverChannel& channel, uint32_t code, const std::vector<uint8_t>& payload) {
    return BuildRequest(channel, code, [&payload](tdtransfer_block& builder) {
               TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
               return true;
           }) == 0;
}

// The reply payload in the reply area, checked against the whole area; nullopt when it is refused.
struct ReplyView {
    tdtransfer_buffer_result result = 0;
    std::vector<uint8_t> payload;
};
inline std::optional<ReplyView> read_reply(const DriverChannel& channel) {
    const td_driver_shared_memory* area = channel.out_shmem();
    uint32_t length = 0;
    ReplyView view;
    const uint8_t* payload = TDTransferValidateWithResult(area->address, area->size, &length, &view.result);
    if (payload == nullptr)
        return std::nullopt;
    view.payload.assign(payload, payload + length);
    return view;
}

} // namespace corvane::driverapi::test

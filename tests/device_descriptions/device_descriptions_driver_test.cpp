// The device description calls against the simulated drivers, through the in-process backend.
#include "device_descriptions/device_descriptions.h"
#include "driverapi/driver_channel.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit_host/in_process_backend.h"
#include "sim_driver.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace corvane::device_descriptions {
namespace {

namespace fs = std::filesystem;

// Gives each test an application bundle path in a temporary folder, with the sample device bundle
// copied beside it under kDirtBundleName. The simulation's registry backs the in-process driver
// services, and those services back the channel. Members are built in declaration order, so temp_
// must come before application_, and simulation_ before services_ before channel_, since each
// initializer uses the one above it.
class DeviceDriverTest : public ::testing::Test {
protected:
    DeviceDriverTest() {
        fs::create_directories(application_);
        // The copy goes into the application's parent folder, so the sample bundle is a sibling of
        // the application.
        fs::copy(test::fixture("device_descriptions/Sample.tddev"),
                 application_.parent_path() / kDirtBundleName, fs::copy_options::recursive);
    }

    // Asks the simulated mouse to describe its state and keeps only the descriptor lines. The
    // "device descriptors" count line is placed first, then the "descriptor " lines in the order
    // the mouse wrote them.
    std::vector<std::string> descriptor_lines() {
        std::vector<std::string> lines;
        simulation_.mouse()->state().describe(lines);
        std::vector<std::string> found = test::dump_lines_starting(lines, "device descriptors");
        for (std::string& line : test::dump_lines_starting(lines, "descriptor "))
            found.push_back(std::move(line));
        return found;
    }

    // Stderr is captured so the call's messages stay out of the test output. The result of
    // setDeviceDescriptors is returned unchanged.
    int send(const fs::path& application) {
        test::CapturedStderr captured;
        const int result = setDeviceDescriptors(channel_, application);
        captured.finish();
        return result;
    }

    test::TempDir temp_;
    fs::path application_ = temp_ / "Applications" / "TrackDeck Background.app";
    simdrivers::Simulation simulation_;
    iokit_host::InProcessDriverServices services_{simulation_.registry()};
    driverapi::DriverChannel channel_{services_};
};

// The table arrives sorted by unique id, largest first. 0x80000005 leads, so the ids are compared
// as unsigned values; a signed compare would put it last. The two id-7 devices arrive as B7a then
// B7b.
TEST_F(DeviceDriverTest, DriverGetsTheSortedTable) {
    ASSERT_EQ(send(application_), 0);
    EXPECT_EQ(
        descriptor_lines(),
        (std::vector<std::string>{
            "device descriptors: 5",
            "descriptor 1: unique id 0x80000005, product \"B80\", vendor \"\", type 1, kind 1, buttons 1, "
            "wheel 0",
            "descriptor 2: unique id 0x9, product \"A9\", vendor \"\", type 1, kind 1, buttons 1, wheel 0",
            "descriptor 3: unique id 0x7, product \"B7a\", vendor \"\", type 1, kind 1, buttons 1, wheel 0",
            "descriptor 4: unique id 0x7, product \"B7b\", vendor \"\", type 1, kind 1, buttons 1, wheel 0",
            "descriptor 5: unique id 0x5, product \"A5\", vendor \"\", type 1, kind 1, buttons 1, wheel 0",
        }));
}

// After one good send, two kinds of failure must leave the driver's table exactly as it was. The
// first is a bundle that is not beside the given application, which gives kDirtBundleMissing. The
// second is a channel that cannot reach the driver, which gives kChannelNotConnected.
TEST_F(DeviceDriverTest, FailuresLeaveTheDriversTableAlone) {
    ASSERT_EQ(send(application_), 0);
    const std::vector<std::string> before = descriptor_lines();

    EXPECT_EQ(send(temp_ / "Elsewhere" / "TrackDeck Background.app"), kDirtBundleMissing);
    EXPECT_EQ(descriptor_lines(), before);

    // With the host unavailable and the channel disconnected, the next send cannot reconnect.
    services_.set_availability(iokit_host::HostAvailability::Unavailable);
    channel_.DisconnectFromDriver();
    EXPECT_EQ(send(application_), driverapi::kChannelNotConnected);
    // Availability is restored before the table is compared.
    services_.set_availability(iokit_host::HostAvailability::Available);
    EXPECT_EQ(descriptor_lines(), before);
}

// The shipped device bundle is copied beside a second application path. The first descriptor the
// driver holds must be the shipped device with the largest unique id, 0xbbd.
TEST_F(DeviceDriverTest, ShippedDevicesReachTheDriver) {
    const fs::path shipped_beside = temp_ / "Shipped" / "TrackDeck Background.app";
    fs::create_directories(shipped_beside);
    fs::copy(CORVANE_SHIPPED_TDDEVICES, shipped_beside.parent_path() / kDirtBundleName,
             fs::copy_options::recursive);
    ASSERT_EQ(send(shipped_beside), 0);
    const std::vector<std::string> lines = descriptor_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "device descriptors: 4");
    EXPECT_EQ(lines[1],
              "descriptor 1: unique id 0xbbd, product \"3005\", vendor \"C0A5\", type 1, kind 1, buttons 5, "
              "wheel 1");
}

// updateADBID32Firmware returns how many ADB-id mice it reached: 0 with none published, 2 after
// two are published. Each mouse records one firmware call, no refused call and an all-zero
// four-byte input. No registry connection is left open afterwards.
TEST_F(DeviceDriverTest, FirmwareCallReachesEveryAdbIdMouseAndClosesItsConnection) {
    EXPECT_EQ(updateADBID32Firmware(services_), 0);

    auto first = simulation_.publish_adb_mouse();
    auto second = simulation_.publish_adb_mouse();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(updateADBID32Firmware(services_), 2);
    for (const auto* service : {&*first, &*second}) {
        const simdrivers::AdbIdMouse* mouse = simulation_.adb_mouse(service->registry_id);
        ASSERT_NE(mouse, nullptr);
        EXPECT_EQ(mouse->firmware_calls(), 1u);
        EXPECT_EQ(mouse->refused_calls(), 0u);
        EXPECT_EQ(mouse->last_input(), (std::array<uint8_t, 4>{}));
    }
    EXPECT_EQ(simulation_.registry().connection_count(), 0u);

    // With the first mouse terminated, only the second is reached, so its call count rises to 2.
    ASSERT_TRUE(simulation_.terminate_adb_mouse(first->registry_id).ok());
    EXPECT_EQ(updateADBID32Firmware(services_), 1);
    EXPECT_EQ(simulation_.adb_mouse(second->registry_id)->firmware_calls(), 2u);

    services_.set_availability(iokit_host::HostAvailability::Unavailable);
    // When the host is unavailable, the call returns kIOReturnNotFound instead of a count.
    EXPECT_EQ(updateADBID32Firmware(services_), iokit::kIOReturnNotFound);
}

} // namespace
} // namespace corvane::device_descriptions

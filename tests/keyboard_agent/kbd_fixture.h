// The keyboard agent in this process: its state over an in-process registry of test keyboards, a manual
// clock, preferences and a workspace in a private root, recording launcher, key poster, overlay and alerts,
// a scripted process list and media player, and its messages captured.
#pragma once

#include "keyboard_agent/core/kbd_agent.h"
#include "keyboard_agent/state/kbd_state.h"
#include "keyboard_agent/state/recorders.h"
#include "loop_fixture.h"
#include "platform/ae/fake_process_source.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/iokit_host/service_registry.h"
#include "platform/workspace/workspace_record.h"
#include "test_keyboard.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::keyboard_agent::test {

// Records what the media-player keys ask; `running` says whether the player takes commands.
class ScriptedPlayer final : public MediaPlayer {
public:
    bool transmit(ae::AEEventID event_id) override {
        attempts.push_back(event_id);
        return running;
    }
    bool launch() override {
        ++launches;
        return launchable;
    }
    bool running = false;
    bool launchable = true;
    int launches = 0;
    std::vector<ae::AEEventID> attempts;
};

class KbdAgentTest : public ::testing::Test {
protected:
    KbdAgentTest();
    ~KbdAgentTest() override;

    // Publishes a keyboard of kind index 0 to 3 (the four service classes in order).
    std::shared_ptr<TestKeyboardState> publish(std::size_t class_index, uint32_t keyboard_id,
                                               uint8_t type = 2, uint16_t driver_version = 0x0120,
                                               uint16_t interface_version = 0x0110);
    iokit::Service service_of(uint32_t keyboard_id) const;
    int32_t start();
    // Delivers pending notifications.
    void pump() { (void)loop.run_pending(); }
    void post(uint32_t keyboard_id, uint32_t message);
    void key_down(uint32_t keyboard_id, uint8_t code);
    void key_up(uint32_t keyboard_id, uint8_t code);

    [[nodiscard]] std::vector<workspace::RecordedAction> recorded() const;
    [[nodiscard]] std::vector<std::string> display_lines() const;
    cf::Value pref(const std::string& key);
    void set_pref(const std::string& key, cf::Value value);

    corvane::test::PrivateRoot root;
    runloop::test::Watchdog watchdog;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    iokit_host::ServiceRegistry registry;
    iokit_host::InProcessDriverServices services{registry};
    std::unique_ptr<cf::Preferences> preferences;
    std::filesystem::path record_file;
    std::filesystem::path display_file;
    workspace::Workspace workspace;
    ae::FakeProcessSource* processes = nullptr;
    ScriptedPlayer player;
    std::unique_ptr<RecordingOverlay> overlay;
    std::unique_ptr<RecordingAlerts> alerts;
    std::unique_ptr<KbdState> state;
    std::string messages;
    // Seconds since 1970 the agent's wall clock reads: the manual clock's time from this start.
    int64_t wall_start = 1'000'000'000;
    std::vector<std::pair<uint32_t, uint64_t>> published; // keyboard ID, registry ID
};

} // namespace corvane::keyboard_agent::test

// corvane-inputd's pieces without devices: the uinput events of each driver-level action (a golden
// table), and recorded evdev sequences (tests/fixtures/inputd) replayed through the scripted source into
// the driver model, with what the virtual device would have written.
#include "driverapi/driver_messages.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "inputd/acceleration.h"
#include "inputd/device_source.h"
#include "inputd/input_host.h"
#include "inputd/uinput_performer.h"
#include "inputd/uinput_sink.h"
#include "loop_fixture.h"
#include "platform/base/packed.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/mouse/mouse_state.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvane::inputd {
namespace {

using driverapi::act_item;
using simdrivers::mouse::Caller;
using simdrivers::mouse::MouseOptions;
using simdrivers::mouse::MouseState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Wraps make_act_item with ch12 0, a down sequence and no modifiers as defaults, so the tables
// below name only what differs.
act_item action(int16_t act, uint16_t ch12 = 0, uint8_t seq = driverapi::kActSeqDown, uint16_t mods = 0) {
    return driverapi::make_act_item(act, ch12, seq, mods);
}

input_event make_event(uint16_t type, uint16_t code, int32_t value) {
    // Zero-filling first leaves the event's time fields at zero.
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// An identity with only a name set, the other fields at their defaults.
DeviceIdentity named(const std::string& name) {
    DeviceIdentity identity;
    identity.name = name;
    return identity;
}

Lines described(const std::vector<OutputEvent>& events) {
    Lines lines;
    for (const OutputEvent& event : events)
        lines.push_back(describe_event(event));
    return lines;
}

// What each driver-level action writes, from a fresh performer.
struct GoldenCase {
    std::string what;
    std::vector<act_item> actions;
    Lines events;
};

TEST(UinputPerformerTest, EachActionKindWritesItsGoldenEvents) {
    using namespace driverapi;
    const std::string syn = "EV_SYN SYN_REPORT 0";
    // Rows to note: an up sent with the default down sequence still writes a release. Modifiers go
    // down before the button and come up after it in reverse, one report each way. Cmd with ctrl
    // goes down as control before meta. A button past 5, a key code with no key, scroll mode alone
    // and user-level actions write nothing.
    const GoldenCase cases[] = {
        {"click",
         {action(ACT_LEFT_DOWN), action(ACT_LEFT_UP, 0, kActSeqUp)},
         {"EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0", syn}},
        {"right-click",
         {action(ACT_RIGHT_DOWN), action(ACT_RIGHT_UP, 0, kActSeqUp)},
         {"EV_KEY BTN_RIGHT 1", syn, "EV_KEY BTN_RIGHT 0", syn}},
        {"middle click",
         {action(ACT_MIDDLE_DOWN), action(ACT_MIDDLE_UP, 0, kActSeqUp)},
         {"EV_KEY BTN_MIDDLE 1", syn, "EV_KEY BTN_MIDDLE 0", syn}},
        {"double-click",
         {action(ACT_LEFT_DOWN), action(ACT_LEFT_UP), action(ACT_LEFT_DOWN),
          action(ACT_LEFT_UP, 0, kActSeqUp)},
         {"EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0", syn, "EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0",
          syn}},
        {"drag (its latched release comes as its own action)",
         {action(ACT_LEFT_DOWN), action(ACT_LEFT_UP, 0, kActSeqLatched)},
         {"EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0", syn}},
        {"button 4",
         {action(ACT_BUTTON_DOWN, 4), action(ACT_BUTTON_UP, 4, kActSeqUp)},
         {"EV_KEY BTN_SIDE 1", syn, "EV_KEY BTN_SIDE 0", syn}},
        {"button 5",
         {action(ACT_BUTTON_DOWN, 5), action(ACT_BUTTON_UP, 5, kActSeqUp)},
         {"EV_KEY BTN_EXTRA 1", syn, "EV_KEY BTN_EXTRA 0", syn}},
        {"button 6 is none of the device's", {action(ACT_BUTTON_DOWN, 6)}, {}},
        {"more clicks: shift+option-click",
         {action(ACT_LEFT_DOWN, 0, kActSeqDown, kModShift | kModOption),
          action(ACT_LEFT_UP, 0, kActSeqUp, kModShift | kModOption)},
         {"EV_KEY KEY_LEFTSHIFT 1", "EV_KEY KEY_LEFTALT 1", "EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0",
          "EV_KEY KEY_LEFTALT 0", "EV_KEY KEY_LEFTSHIFT 0", syn}},
        {"keystroke cmd+ctrl+Left Arrow (key code 123)",
         {action(ACT_KEYSTROKE, 123, kActSeqUp, kModCmd | kModCtrl)},
         {"EV_KEY KEY_LEFTCTRL 1", "EV_KEY KEY_LEFTMETA 1", "EV_KEY KEY_LEFT 1", syn, "EV_KEY KEY_LEFT 0",
          "EV_KEY KEY_LEFTMETA 0", "EV_KEY KEY_LEFTCTRL 0", syn}},
        {"keystroke A, then key code 127 that no key has",
         {action(ACT_KEYSTROKE, 0, kActSeqUp), action(ACT_KEYSTROKE, 127, kActSeqUp)},
         {"EV_KEY KEY_A 1", syn, "EV_KEY KEY_A 0", syn}},
        {"scroll up",
         {action(ACT_SCROLL, kScrollUp), action(ACT_SCROLL, kScrollUp, kActSeqUp)},
         {"EV_REL REL_WHEEL 1", syn, "EV_REL REL_WHEEL 1", syn}},
        {"scroll down", {action(ACT_SCROLL, kScrollDown)}, {"EV_REL REL_WHEEL -1", syn}},
        {"horizontal toggle, scroll down, toggle back, scroll down",
         {action(ACT_SCROLL, kScrollToggleHorizontal), action(ACT_SCROLL, kScrollDown),
          action(ACT_SCROLL, kScrollToggleHorizontal), action(ACT_SCROLL, kScrollDown)},
         {"EV_REL REL_HWHEEL -1", syn, "EV_REL REL_WHEEL -1", syn}},
        {"scroll mode writes nothing itself", {action(ACT_SCROLL, kScrollMode)}, {}},
        {"user-level actions are not the performer's", {action(ACT_LAUNCH_URL, 0, kActSeqUp)}, {}},
    };
    // A fresh sink and performer per row keep state such as the horizontal toggle from leaking
    // into the next row.
    for (const GoldenCase& test : cases) {
        RecordingUinputSink sink;
        UinputPerformer performer(sink);
        for (const act_item& item : test.actions)
            (void)performer.perform(item);
        EXPECT_THAT(described(sink.events()), ElementsAreArray(test.events)) << test.what;
    }
}

TEST(UinputPerformerTest, ScrollModeTurnsMotionIntoNotchesUntilToggledOff) {
    RecordingUinputSink sink;
    UinputPerformer performer(sink);
    // perform returns a line describing what it did.
    EXPECT_EQ(performer.perform(action(driverapi::ACT_SCROLL, driverapi::kScrollMode)), "scroll mode on");
    performer.move(0, -7); // not a whole notch yet
    performer.move(3, -9); // 16 up in all: two notches
    EXPECT_EQ(
        performer.perform(action(driverapi::ACT_SCROLL, driverapi::kScrollMode, driverapi::kActSeqLatched)),
        "scroll mode off");
    // After the latched toggle-off, motion goes out as plain REL_X and REL_Y again.
    performer.move(2, 1);
    EXPECT_THAT(described(sink.events()),
                ElementsAre("EV_REL REL_WHEEL 2", "EV_SYN SYN_REPORT 0", "EV_REL REL_X 2", "EV_REL REL_Y 1",
                            "EV_SYN SYN_REPORT 0"));
}

// The driver model with the uinput performer over a recording, a root session to program it, and the
// scripted source replaying a fixture into the input host.
class ReplayTest : public ::testing::Test {
protected:
    ReplayTest() {
        // A chording speed of 300 ms.
        write_global(9, {0x2C, 0x01, 0, 0});
    }
    // Serializes the header of an item write: the data length and item index, with the remaining
    // two fields fixed at 1 and 0.
    Bytes item_header(uint32_t length, uint16_t index) {
        base::ByteWriter writer;
        driverapi::ItemHeader{length, index, 1, 0}.write_to(writer);
        return std::move(writer).take();
    }
    // Writes one global item as root and expects result 1; an ASSERT only leaves this helper, so
    // the index is printed to show which write failed.
    void write_global(uint16_t index, const Bytes& data) {
        Bytes payload = item_header(static_cast<uint32_t>(data.size()), index);
        payload.insert(payload.end(), data.begin(), data.end());
        ASSERT_EQ(state.carry_out(root, driverapi::kRequestAccessGlobalData, payload).result, 1) << index;
    }
    // Like write_global, but through the app-data request, as used for the set's items such as 72.
    void write_set_item(uint16_t index, const Bytes& data) {
        Bytes payload = item_header(static_cast<uint32_t>(data.size()), index);
        payload.insert(payload.end(), data.begin(), data.end());
        ASSERT_EQ(state.carry_out(root, driverapi::kRequestAccessAppData, payload).result, 1) << index;
    }
    // Builds the response block twice, first with a null buffer and size 0 to learn its length,
    // then into a block of that length, and installs it as root.
    void respond(uint8_t button, std::vector<act_item> list, std::string_view name) {
        Bytes block(driverapi::build_actlist_response_block(nullptr, 0, 0, button, 0, list, name));
        driverapi::build_actlist_response_block(block.data(), static_cast<uint32_t>(block.size()), 0, button,
                                                0, list, name);
        ASSERT_EQ(state.carry_out(root, driverapi::kRequestSetResponses, block).result, 1);
    }
    // Replays the fixture to its end; the lines the virtual device got.
    Lines replay(const std::string& name) {
        auto source = make_scripted_source(loop, corvane::test::fixture("inputd/" + name).string(), host,
                                           [this](const std::string& line) { log.push_back(line); });
        EXPECT_TRUE(source.ok());
        if (!source.ok())
            return {};
        EXPECT_TRUE((*source)->start().ok());
        // Turns the loop without blocking until a turn reports no work or 100 turns pass, so a
        // stuck source ends the replay rather than hanging it.
        for (int turn = 0; turn < 100 && loop.run_once(runloop::WaitMode::NoWait) > 0; ++turn) {
        }
        // Everything the sink holds is returned, including output of an earlier replay, so tests
        // clear the sink between replays.
        return described(sink.events());
    }

    runloop::test::Watchdog watchdog;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    RecordingUinputSink sink;
    // The model gets this shared performer and the host a reference to it. Members are built in
    // declaration order, so each comes after what it uses.
    std::shared_ptr<UinputPerformer> performer = std::make_shared<UinputPerformer>(sink);
    MouseState state{MouseOptions{simdrivers::mouse::FallbackUser::Refused, nullptr, performer}};
    // The caller for every write, on a session opened with 0.
    Caller root{state.open_session(0), 0};
    Lines log;
    int deliveries = 0;
    // Each delivery bumps the counter that shows the mice-changed message went out; host lines go
    // to the same log as the script's.
    InputHost host{loop,
                   state,
                   *performer,
                   [this] { ++deliveries; },
                   [this](const std::string& line) { log.push_back(line); },
                   false};
    const std::string syn = "EV_SYN SYN_REPORT 0";
};

TEST_F(ReplayTest, ALeftClickOnAButtonMappedToRightClickWritesARightClick) {
    respond(driverapi::kLeftButton,
            {action(driverapi::ACT_RIGHT_DOWN), action(driverapi::ACT_RIGHT_UP, 0, driverapi::kActSeqUp)},
            "Right-Click");
    EXPECT_THAT(replay("left_click.events"),
                ElementsAre("EV_KEY BTN_RIGHT 1", syn, "EV_KEY BTN_RIGHT 0", syn));
    // The mouse is the driver's, under an ID of its own (no description names it).
    Lines dump;
    // The dump shows one mouse although no description names the fixture's device.
    state.describe(dump);
    EXPECT_THAT(dump, ::testing::Contains("mouse driver: version 0x0300, stage 0x01, 1 mice"));
    EXPECT_GT(deliveries, 0) << "the mice-changed message goes out";
}

TEST_F(ReplayTest, ChordsWithinTheSpeedPerformTheChordButtonAndOutsideItBothButtons) {
    // Left and right each map to their own click, and the chord button to cmd plus key code 8,
    // which comes out as KEY_C.
    respond(driverapi::kLeftButton, {action(driverapi::ACT_LEFT_DOWN), action(driverapi::ACT_LEFT_UP, 0, 2)},
            "Click");
    respond(driverapi::kRightButton,
            {action(driverapi::ACT_RIGHT_DOWN), action(driverapi::ACT_RIGHT_UP, 0, 2)}, "Right-Click");
    respond(driverapi::kChordButton,
            {action(driverapi::ACT_KEYSTROKE, 8, driverapi::kActSeqUp, driverapi::kModCmd)}, "Copy");
    EXPECT_THAT(replay("chord_within.events"), ElementsAre("EV_KEY KEY_LEFTMETA 1", "EV_KEY KEY_C 1", syn,
                                                           "EV_KEY KEY_C 0", "EV_KEY KEY_LEFTMETA 0", syn));
    // The model keeps one event for the pair, of chord type.
    ASSERT_EQ(state.events().size(), 1U);
    EXPECT_EQ(state.events().front().type, driverapi::kEventChord);
    // replay returns all the sink holds, so the first replay's lines are cleared before the
    // second.
    sink.clear();
    // Pressed too far apart, the buttons act as themselves, interleaved in the order pressed and
    // released.
    EXPECT_THAT(replay("chord_outside.events"),
                ElementsAre("EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_RIGHT 1", syn, "EV_KEY BTN_LEFT 0", syn,
                            "EV_KEY BTN_RIGHT 0", syn));
}

TEST_F(ReplayTest, AChordWaitsNoLongerThanTheSpeedWhenNoPartnerComes) {
    respond(driverapi::kLeftButton, {action(driverapi::ACT_LEFT_DOWN), action(driverapi::ACT_LEFT_UP, 0, 2)},
            "Click");
    // A translator driven by hand, so the chord timer can be read and fired directly.
    InputTranslator translator(state, *performer);
    translator.handle(1, make_event(EV_KEY, BTN_LEFT, 1));
    EXPECT_TRUE(sink.events().empty()) << "waiting for the right button";
    // The wait is the 300 ms chording speed the constructor wrote.
    EXPECT_EQ(translator.chord_wait(1), std::chrono::milliseconds(300));
    // Expiring gives up on a partner and performs the left button's own down action.
    translator.expire(1);
    EXPECT_THAT(described(sink.events()), ElementsAre("EV_KEY BTN_LEFT 1", syn));
    // Unplugged while down: the button is let go.
    translator.remove_device(1);
    EXPECT_THAT(described(sink.events()), ElementsAre("EV_KEY BTN_LEFT 1", syn, "EV_KEY BTN_LEFT 0", syn));
}

TEST_F(ReplayTest, WheelClickWithScrollModeScrollsWithTheMotion) {
    respond(driverapi::kWheelButton,
            {action(driverapi::ACT_SCROLL, driverapi::kScrollMode),
             action(driverapi::ACT_SCROLL, driverapi::kScrollMode, driverapi::kActSeqLatched)},
            "Scroll Mode");
    // The wheel click turns scroll mode on, motion meanwhile comes out as notches, and after the
    // latched release motion is plain again.
    EXPECT_THAT(replay("scroll_mode.events"),
                ElementsAre("EV_REL REL_WHEEL 1", syn, "EV_REL REL_WHEEL 1", "EV_REL REL_HWHEEL 1", syn,
                            "EV_REL REL_Y -4", syn));
}

TEST_F(ReplayTest, WheelNotchesFollowTheSetsScrollSpeedAndAxes) {
    write_set_item(72, {3, 0, 0, 0}); // speed 3
    // Each source notch is multiplied by 3: 6 is two notches up, -3 one down, 3 one sideways.
    EXPECT_THAT(replay("wheel.events"), ElementsAre("EV_REL REL_WHEEL 6", syn, "EV_REL REL_WHEEL -3", syn,
                                                    "EV_REL REL_HWHEEL 3", syn));
    // Swapped axes, and horizontal scrolling on (global item 13) sends what is left vertical sideways.
    InputTranslator translator(state, *performer);
    // Speed 1, with 0x04 in byte 2 swapping the axes: the vertical notch below comes out on
    // REL_HWHEEL.
    write_set_item(72, {1, 0, 0x04, 0});
    sink.clear();
    translator.handle(1, make_event(EV_REL, REL_WHEEL, 1));
    translator.handle(1, make_event(EV_SYN, SYN_REPORT, 0));
    // Written between the two events, so only the second one sees horizontal scrolling.
    write_global(13, {0x08, 0x00});
    translator.handle(1, make_event(EV_REL, REL_HWHEEL, -1));
    translator.handle(1, make_event(EV_SYN, SYN_REPORT, 0));
    EXPECT_THAT(described(sink.events()),
                ElementsAre("EV_REL REL_HWHEEL 1", syn, "EV_REL REL_HWHEEL -1", syn));
}

TEST_F(ReplayTest, MotionIsScaledThroughTheAccelerationTable) {
    // Type 1 (a mouse no description names), level 3: row 2 of item 93.
    Bytes table(kAccelTableBytes, 0);
    // The table opens with twelve 16-bit speed thresholds in host byte order, 24 bytes, followed
    // by rows of twelve one-byte factors.
    const uint16_t thresholds[12] = {0, 5, 15, 30, 60, 100, 150, 200, 300, 400, 600, 800};
    std::memcpy(table.data(), thresholds, sizeof thresholds);
    const uint8_t row[12] = {15, 20, 30, 40, 40, 40, 40, 40, 40, 40, 40, 40};
    // Row 2 starts at 24 + 12 × 2 = 48. Its entries are tenths, so 15 scales by 1.5 and 30 by 3.0.
    std::memcpy(table.data() + 24 + 12 * 2, row, sizeof row);
    write_global(93, table);
    // Level 3 in the first byte of global item 2 selects the row.
    write_global(2, {3, 0, 0, 0, 0});
    EXPECT_THAT(replay("motion.events"),
                ElementsAre("EV_REL REL_X 4", "EV_REL REL_Y -1", syn,     // 3 x 1.5, the half carried
                            "EV_REL REL_X 60", syn,                       // speed 20: column 2, x 3.0
                            "EV_REL REL_X 2", syn, "EV_REL REL_X 1", syn, // 1.5 each, with the carry
                            "EV_REL REL_X 16384", syn));                  // bounded to 4096, x 4.0
}

TEST(AcceleratorTest, LevelZeroAndAnEmptyTableLeaveMotionAlone) {
    Accelerator accelerator;
    const Bytes zeros(kAccelTableBytes, 0);
    // Level 0 means no scaling, whatever the table holds.
    EXPECT_EQ(accelerator.apply(7, -3, 0, zeros), std::pair(7, -3));
    EXPECT_EQ(accelerator.apply(7, -3, 5, zeros), std::pair(7, -3)) << "a table nobody loaded";
    EXPECT_EQ(accelerator.apply(7, -3, 5, {}), std::pair(7, -3)) << "a table of the wrong size";
}

// A device left alone is said once; its events go nowhere.
TEST_F(ReplayTest, BadScriptLinesAreReportedAndAGrabFailureLeavesTheDeviceAlone) {
    EXPECT_TRUE(replay("bad_lines.events").empty());
    EXPECT_THAT(log,
                ElementsAre("script line 2: add does not take \"vendor=0x10000\"",
                            "cannot grab busy: Device or resource busy; leaving it alone",
                            "mouse ok is unique ID " + std::to_string(identify(named("ok"), {}).unique_id),
                            "script line 6: no code \"BTN_NOPE\" of EV_KEY",
                            "script line 7: bad value \"99999999999\"", "script line 8: bad time \"-1.0\"",
                            "script line 9: an event is NAME SECONDS.MICROS TYPE CODE VALUE",
                            "script line 10: add takes a device name of 1 to 32 letters, digits, _ and -",
                            "mouse ok is gone", "script line 12: no device \"ok\""));
}

TEST(IdentifyTest, ADescriptionWithTheVendorAndProductGivesItsIdAndType) {
    const DeviceIdentity device{"Scout", 3, 0xC0A5, 0x1003, "usb-1", true, false};
    std::array<uint8_t, 80> described{};
    base::ByteWriter writer;
    // The description record holds two text fields padded to 10 bytes, "0x1003" and "c0a5", then a
    // 32-bit zero, two 16-bit ones and the ID 1003. The rest of the 80 bytes stays zero.
    writer.put_padded(std::string_view("0x1003"), 10).put_padded(std::string_view("c0a5"), 10);
    writer.put_i32(0).put_i16(1).put_i16(1).put_u32(1003);
    std::copy(writer.bytes().begin(), writer.bytes().end(), described.begin());
    const MouseIdentity mouse = identify(device, {described});
    EXPECT_EQ(mouse.unique_id, 1003U);
    EXPECT_TRUE(mouse.described);
    EXPECT_EQ(mouse.type, 2) << "device type 1 reads table type 2, as the acceleration tab does";
    const MouseIdentity own = identify(device, {});
    EXPECT_FALSE(own.described);
    // Without a matching description, the ID is the host's own and has its top bit set, which 1003
    // does not.
    EXPECT_NE(own.unique_id & 0x80000000u, 0U);
    // Only the location differs, and so does the ID.
    EXPECT_NE(identify(DeviceIdentity{"Scout", 3, 0xC0A5, 0x1003, "usb-2", true, false}, {}).unique_id,
              own.unique_id)
        << "two mice of one model are two mice";
    EXPECT_EQ(capabilities(device), 0x400U);
}

} // namespace
} // namespace corvane::inputd

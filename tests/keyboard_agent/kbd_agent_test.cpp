// The keyboard agent in this process against test keyboards: start-up and the version record, the device
// list, what each keyboard is sent, the preferences, the keys' actions, the F-Lock display's schedule and
// the battery checks, on a manual clock.
#include "kbd_fixture.h"
#include "keyboard_agent/battery/kbd_battery.h"
#include "keyboard_agent/devices/kbd_devices.h"
#include "keyboard_agent/flock/flock_display.h"
#include "keyboard_agent/keys/key_actions.h"
#include "keyboard_agent/keys/key_data.h"
#include "platform/base/fourcc.h"

#include <gmock/gmock.h>

#include <cstring>

namespace corvane::keyboard_agent::test {
namespace {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;
using base::fourcc;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using KbdAgent = KbdAgentTest;

// The URL that programmable keys 0 and 3 get when no preference is stored.
constexpr char kDefaultPF1[] = "https://www.corvane.com/";

// The encoded version record is 68 bytes: a 28-byte header followed by ten 32-bit keyboard IDs.
// Fields are read back with memcpy in host byte order, and the one-byte fields sit at offsets 6,
// 10, 14 and 18.
TEST(KeyboardVersionInfo, FieldsLieAtTheirOffsets) {
    keyboard_version_info info;
    info.driver_version = 0x1122;
    info.driver_beta_version = 0x33;
    info.bkgd_version = 0x0180;
    info.bkgd_beta_version = 1;
    info.td_driver_version = 0x4455;
    info.td_driver_beta_version = 0x66;
    info.base_driver_version = 0x7788;
    info.base_driver_beta_version = 0x99;
    info.num_kybds = 2;
    info.flags = 0x00010011;
    info.kbd_id_list[0] = 0xAABBCCDD;
    info.kbd_id_list[9] = 7;
    const std::vector<uint8_t> bytes = info.encode();
    ASSERT_EQ(bytes.size(), 68u);
    const auto u16 = [&](std::size_t at) {
        uint16_t value;
        std::memcpy(&value, bytes.data() + at, 2);
        return value;
    };
    const auto u32 = [&](std::size_t at) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    // `info_size` (68) and `interface_version` (0x0110) are not set by the test, so they come from
    // the record itself.
    EXPECT_EQ(u16(0), 68);
    EXPECT_EQ(u16(2), 0x0110);
    EXPECT_EQ(u16(4), 0x1122);
    EXPECT_EQ(bytes[6], 0x33);
    EXPECT_EQ(u16(8), 0x0180);
    EXPECT_EQ(bytes[10], 1);
    EXPECT_EQ(u16(12), 0x4455);
    EXPECT_EQ(bytes[14], 0x66);
    EXPECT_EQ(u16(16), 0x7788);
    EXPECT_EQ(bytes[18], 0x99);
    EXPECT_EQ(u16(20), 2);
    EXPECT_EQ(u32(24), 0x00010011u);
    EXPECT_EQ(u32(28), 0xAABBCCDDu);
    // ID slot 9 lies at 28 + 9 × 4 = 64, the last four bytes.
    EXPECT_EQ(u32(64), 7u);
    EXPECT_EQ(keyboard_version_info::decode(bytes), info);
    // One byte short of 68, the decode gives nothing.
    EXPECT_FALSE(keyboard_version_info::decode(std::span(bytes).first(67)));
}

// Services are published across four classes. Only the first keyboard driver's version is
// recorded, and a base driver of another interface is refused. That leaves four keyboards counted
// and the base-driver mismatch flag set.
TEST_F(KbdAgent, StartUpFillsTheVersionRecordFromTheServicesInClassOrder) {
    publish(0, 101, 2, 0x0120);
    publish(0, 102, 1, 0x0130);         // a second keyboard driver: its version is not recorded
    publish(1, 201, 3, 0x0300);         // the mouse driver's keyboard nub
    publish(2, 301, 5, 0x0140, 0x0111); // a base driver of another interface: refused
    publish(3, 302, 4, 0x0150);         // an old base keyboard: the base version is already recorded
    ASSERT_EQ(start(), 0);

    const keyboard_version_info& info = state->keybd_info;
    EXPECT_EQ(info.info_size, 68);
    EXPECT_EQ(info.interface_version, 0x0110);
    EXPECT_EQ(info.bkgd_version, 0x0180);
    EXPECT_EQ(info.bkgd_beta_version, 1);
    EXPECT_EQ(info.driver_version, 0x0120);
    EXPECT_EQ(info.driver_beta_version, 3);
    EXPECT_EQ(info.td_driver_version, 0x0300);
    EXPECT_EQ(info.base_driver_version, 0x0140);
    EXPECT_EQ(info.num_kybds, 4);
    EXPECT_EQ(info.flags, kbd::kDriverVersionRecorded | kbd::kTDDriverVersionRecorded |
                              kbd::kBaseDriverVersionRecorded | kbd::kBaseDriverVersionMismatch | 0x00010000 |
                              0x00020000 | 0x00040000 | 0x00080000);
    // Newest first: the services were taken in class order, each class oldest first.
    EXPECT_THAT(std::vector<uint32_t>(info.kbd_id_list.begin(), info.kbd_id_list.begin() + 5),
                ElementsAre(302, 201, 102, 101, 0));
    keyboard_device_info first;
    // Index 0 is the newest keyboard (302) and the call returns 1. Index 4 is past the four
    // keyboards: it returns 0 and leaves the output record as it was.
    ASSERT_EQ(get_keybd_device(*state, 0, first), 1);
    EXPECT_EQ(first.keyboardID, 302u);
    keyboard_device_info untouched;
    untouched.keyboardID = 77;
    EXPECT_EQ(get_keybd_device(*state, 4, untouched), 0);
    EXPECT_EQ(untouched.keyboardID, 77u);
}

// The print level is raised so the dump prints in full, and the sink collects it. The exact text
// fixes the column spacing, the unpadded hex and the trailing spaces after the ID list.
TEST_F(KbdAgent, TheVerboseDumpKeepsItsLayout) {
    publish(0, 101, 2, 0x0120);
    ASSERT_EQ(start(), 0);
    std::string dumped;
    state->log.set_print_level(100000);
    state->log.set_sink([&](std::string_view text) { dumped += text; });
    dump_keyboard_info(*state);
    EXPECT_EQ(dumped,
              "KeyDeck Background: information dump:\n"
              "  KEYBOARD_VERSION_INFO:\n"
              "    info_size              = 0x68    interface_version      = 0x110\n"
              "    driver_version         = 0x120    driver_beta_version    = 0x3\n"
              "    bkgd_version           = 0x180    bkgd_beta_version      = 0x1\n"
              "    td_driver_version      = 0x0    td_driver_beta_version = 0x0\n"
              "    base_driver_version    = 0x0    base_driver_beta_version = 0x0\n"
              "    num_kybds              = 0x1    flags                  = 0x10001\n"
              "    KeyboardIDs: 101  \n"
              "  Device 1,  Flags=0x0, Service=0x1000, Info:\n"
              "    info_size             = 0x14    interface_version     = 0x110\n"
              "    driver_version        = 0x120    driver_beta_version   = 0x3\n"
              "    hardware_version      = 0x200    hardware_beta_version = 0x0\n"
              "    keybd_type            = 0x2    flags                 = 0x0    keyboardID = 0x65\n\n");
}

// Eleven keyboards are all counted, but the list has ten slots: the newest ten are kept, newest
// first, and keyboard 1 is dropped.
TEST_F(KbdAgent, ElevenKeyboardsAreCountedAndTheTenNewestListed) {
    for (uint32_t id = 1; id <= 11; ++id)
        publish(0, id);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(state->keybd_info.num_kybds, 11);
    EXPECT_THAT(state->keybd_info.kbd_id_list, ElementsAre(11, 10, 9, 8, 7, 6, 5, 4, 3, 2));
}

// With MessageLevel stored, the first keyboard is sent 0x3. Its answer adds 0x100, and that
// answer, 0x103, is what the second keyboard is sent and what the state keeps.
TEST_F(KbdAgent, TheDriversAnswerToTheAgentFlagsReplacesThemAndTheMessageLevelAddsFlags) {
    preferences->set_value("MessageLevel", cf::Value::integer(100), kAgentName, cf::UserScope::CurrentUser,
                           cf::HostScope::AnyHost);
    // The value is synchronized before `start()`, so the agent sees it when it reads its
    // preferences.
    ASSERT_TRUE(preferences->synchronize(kAgentName, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
    auto first = publish(0, 1);
    first->flags_added = 0x100;
    auto second = publish(0, 2);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(first->last_agent_flags, 0x3u);
    // The first service's answer is what the second one is sent.
    EXPECT_EQ(second->last_agent_flags, 0x103u);
    EXPECT_EQ(state->keyboardFlags, 0x103u);
    EXPECT_THAT(messages, HasSubstr("KeyDeck Background: New Keyboard Added (0x"));
}

TEST_F(KbdAgent, WithoutPreferencesEveryKeyboardGetsTheDefaultSettings) {
    auto keyboard = publish(0, 1);
    ASSERT_EQ(start(), 0);
    // At start each keyboard is sent nine settings in this order. The last three are the ones
    // later tests read back: 0x2001 the scroll speed, 0x2002 the swap-scroll direction and 0x2003
    // the F-Lock state.
    EXPECT_THAT(keyboard->sets, ElementsAre(std::pair<uint32_t, uint32_t>{0x2101, 0x0300 + 22},
                                            std::pair<uint32_t, uint32_t>{0x2102, 0x0300 + 16},
                                            std::pair<uint32_t, uint32_t>{0x2105, 0x0300 + 12},
                                            std::pair<uint32_t, uint32_t>{0x2103, 0x0300 + 69},
                                            std::pair<uint32_t, uint32_t>{0x2104, 0x0112},
                                            std::pair<uint32_t, uint32_t>{0x2100, 0x0300 + 68},
                                            std::pair<uint32_t, uint32_t>{0x2001, 1},
                                            std::pair<uint32_t, uint32_t>{0x2002, 0},
                                            std::pair<uint32_t, uint32_t>{0x2003, 1}));
    // Without preferences, keys 0 and 3 open the default URL, key 4 is Eject and key 5 is Swap
    // Scroll.
    EXPECT_EQ(*state->keys[0].url, kDefaultPF1);
    EXPECT_EQ(*state->keys[3].url, kDefaultPF1);
    EXPECT_EQ(state->keys[4].type, kKeyTypeEject);
    EXPECT_EQ(state->keys[5].type, kKeyTypeSwapScroll);
}

TEST_F(KbdAgent, PreferencesOfTheWrongTypeKeepTheDefaultAndTheScrollSpeedIsBroughtIntoRange) {
    struct Case {
        int64_t stored;
        uint32_t sent;
    };
    // The scroll speeds traced: 0 is raised to 1, 3 is kept, 9 is lowered to 5, and -2 also ends
    // as 5.
    for (const Case& item : {Case{0, 1}, Case{3, 3}, Case{9, 5}, Case{-2, 5}}) {
        set_pref("ScrollSpeed", cf::Value::integer(item.stored));
        set_pref("PF2 URL", cf::Value::integer(4));
        set_pref("PF2 Launch File", cf::Value::data({1, 2, 3}));
        set_pref("Search Launch File", cf::Value::data({9, 8}));
        // Action 3 is the Middle Click type, the same value that `set_key_type` stores for it
        // under "Search Action".
        set_pref("PBPF1 Action", cf::Value::integer(3));
        set_pref("FLockStateAtStartup", cf::Value::boolean(false));
        // The preferences are read again on every pass, so each case starts from the values just
        // stored. The integer-typed "PF2 URL" leaves key 1 on its default support URL, and "Search
        // Launch File" makes key 2 a File key with that alias.
        init_key_data(*state);
        EXPECT_EQ(state->kbd_scroll_speed, static_cast<int32_t>(item.sent)) << item.stored;
        EXPECT_EQ(state->keys[1].type, kKeyTypeURL);
        EXPECT_EQ(*state->keys[1].url, "https://www.corvane.com/support/");
        EXPECT_EQ(state->keys[2].type, kKeyTypeFile);
        EXPECT_EQ(*state->keys[2].alias, (std::vector<uint8_t>{9, 8}));
        EXPECT_EQ(state->keys[3].type, kKeyTypeMiddleClick);
        EXPECT_FALSE(state->current_flock_state);
    }
}

TEST_F(KbdAgent, ChangingAKeysTypeStoresItAndTellsEveryKeyboard) {
    auto keyboard = publish(0, 1);
    ASSERT_EQ(start(), 0);
    // Key 2's preferences go under the "Search" names; storing a URL writes "Search URL".
    set_key_URL_data(*state, 2, "https://example.com/find");
    EXPECT_EQ(pref("Search URL"), cf::Value::string("https://example.com/find"));
    keyboard->sets.clear();
    // Changing the type removes the old type's URL preference, stores the action number, and sends
    // only that key's setting, 0x2105, to every keyboard.
    set_key_type(*state, 2, kKeyTypeMiddleClick);
    EXPECT_TRUE(pref("Search URL").is_null());
    EXPECT_EQ(pref("Search Action"), cf::Value::integer(3));
    EXPECT_THAT(keyboard->sets, ElementsAre(std::pair<uint32_t, uint32_t>{0x2105, 0x07F0}));
    // The same type again changes nothing.
    set_key_type(*state, 2, kKeyTypeMiddleClick);
    EXPECT_EQ(keyboard->sets.size(), 1u);
    // Type -1 is stored as an action; type 0 alone is not.
    set_key_type(*state, 1, kKeyTypeNotSet);
    EXPECT_EQ(pref("PF2 Action"), cf::Value::integer(-1));
    set_key_type(*state, 1, kKeyTypeURL);
    EXPECT_EQ(pref("PF2 Action"), cf::Value::integer(-1));
    // Setting 0x2102, key 1's, still holds 0x0300 + 16, the value it was sent at start.
    EXPECT_EQ(keyboard->settings[0x2102], 0x0300u + 16);
}

TEST_F(KbdAgent, ScrollSpeedIsClampedStoredAndSent) {
    auto keyboard = publish(0, 1);
    ASSERT_EQ(start(), 0);
    struct Case {
        int32_t asked;
        uint32_t sent;
        cf::Value stored;
    };
    // Each case gives the value asked for, the value sent and the preference left behind. A speed
    // that ends at 1 (asked 0 or 1) removes the preference instead of storing 1. Out-of-range
    // requests (9 and -1) are sent and stored as 5.
    const Case cases[] = {{0, 1, cf::Value()},
                          {9, 5, cf::Value::integer(5)},
                          {-1, 5, cf::Value::integer(5)},
                          {3, 3, cf::Value::integer(3)},
                          {1, 1, cf::Value()}};
    for (const Case& item : cases) {
        set_scroll_speed(*state, item.asked);
        EXPECT_EQ(keyboard->settings[0x2001], item.sent) << item.asked;
        EXPECT_EQ(pref("ScrollSpeed"), item.stored) << item.asked;
    }
}

TEST_F(KbdAgent, ATerminatedKeyboardLeavesTheListAndUnknownMessagesChangeNothing) {
    publish(0, 1);
    publish(0, 2);
    state->log.set_print_level(kLevelInfo);
    ASSERT_EQ(start(), 0);
    // Ending the registry entry of keyboard 1 and pumping the loop takes it off the count and the
    // list, leaving keyboard 2 alone in slot 0.
    ASSERT_TRUE(registry.terminate(service_of(1).registry_id).ok());
    pump();
    EXPECT_EQ(state->keybd_info.num_kybds, 1);
    EXPECT_EQ(state->keybd_info.kbd_id_list[0], 2u);
    EXPECT_THAT(messages, HasSubstr("Removing service (0x"));
    // Code 67, and messages outside the key range, change nothing.
    const auto before = state->keybd_info;
    key_down(2, 67);
    post(2, 0x12345678);
    // The whole version record is compared, so any field changed by the unknown code or message
    // fails the test.
    EXPECT_EQ(state->keybd_info, before);
}

TEST_F(KbdAgent, ProgrammableKeysActByTheirType) {
    auto keyboard = publish(0, 1);
    ASSERT_EQ(start(), 0);
    // URL keys open their URL on key down only.
    key_down(1, 22);
    key_up(1, 22);
    // Swap scroll flips the direction and tells the keyboard.
    key_down(1, 68);
    EXPECT_EQ(keyboard->settings[0x2002], 1u);
    key_down(1, 68);
    EXPECT_EQ(keyboard->settings[0x2002], 0u);
    // Eject is the driver's: only said.
    state->log.set_print_level(kLevelInfo);
    // Code 70 is key 4, Eject. The agent only logs it, so there is still just one recorded action,
    // the URL open from code 22.
    key_down(1, 70);
    EXPECT_THAT(messages, HasSubstr("Down Key ID (4) from service (refcon=0x"));
    const auto actions = recorded();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].launch_kind, "url");
    EXPECT_EQ(std::string(actions[0].data.begin(), actions[0].data.end()), kDefaultPF1);
    // While the session is away keys do nothing.
    UserSessionDeactivatedNotificationHandler(*state);
    key_down(1, 22);
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(KbdAgent, BrowserKeysPostTheSequenceToTheFrontBrowser) {
    publish(0, 1);
    ASSERT_EQ(start(), 0);
    // Terminal is added before Safari so that the browser has to be picked out from other
    // processes, not just taken from the first entry.
    ae::ProcessInfo other;
    other.name = "Terminal";
    processes->add(other);
    ae::ProcessInfo safari;
    safari.name = "Safari";
    const auto safari_psn = processes->add(safari);
    key_down(1, 5); // favorites
    key_down(1, 2); // back
    // Each browser key first asks for Safari to come to the front, which gives two requests for
    // two keys.
    EXPECT_THAT(processes->front_requests(), ElementsAre(safari_psn, safari_psn));
    std::vector<std::tuple<uint32_t, int32_t, int32_t>> keys;
    for (const auto& action : recorded())
        keys.emplace_back(action.code, action.number, action.character_code);
    // Each tuple is (code, number, character). Favorites presses 55, 58 and 11 'B' and releases
    // them in reverse; back presses 55 and 33 '[' and releases them in reverse.
    EXPECT_THAT(keys, ElementsAre(std::tuple{1u, 55, 0}, std::tuple{1u, 58, 0}, std::tuple{1u, 11, 'B'},
                                  std::tuple{0u, 11, 'B'}, std::tuple{0u, 58, 0}, std::tuple{0u, 55, 0},
                                  std::tuple{1u, 55, 0}, std::tuple{1u, 33, '['}, std::tuple{0u, 33, '['},
                                  std::tuple{0u, 55, 0}));
}

TEST_F(KbdAgent, PlayPauseOpensAnAbsentPlayerAndRetriesTwentySixTimes) {
    publish(0, 1);
    ASSERT_EQ(start(), 0);
    // Code 13, play/pause, launches the absent player once and makes a first attempt at once.
    key_down(1, 13);
    EXPECT_EQ(player.launches, 1);
    EXPECT_EQ(player.attempts.size(), 1u);
    (void)runloop::advance_and_run(loop, clock, milliseconds(200) * 25);
    EXPECT_EQ(player.attempts.size(), 26u);
    (void)runloop::advance_and_run(loop, clock, milliseconds(200));
    EXPECT_EQ(player.attempts.size(), 27u);
    EXPECT_TRUE(state->media_retries.empty());
    (void)runloop::advance_and_run(loop, clock, seconds(2));
    EXPECT_EQ(player.attempts.size(), 27u);
    // A player that comes up ends the retries at its first success.
    player.attempts.clear();
    key_down(1, 13);
    (void)runloop::advance_and_run(loop, clock, milliseconds(400));
    // The attempts at 0, 200 and 400 ms fail. The player is running by the 600 ms attempt, which
    // succeeds as the fourth and ends the retries.
    player.running = true;
    (void)runloop::advance_and_run(loop, clock, milliseconds(1000));
    EXPECT_EQ(player.attempts.size(), 4u);
    EXPECT_TRUE(state->media_retries.empty());
    // Other player keys never launch it.
    player.running = false;
    key_down(1, 24);
    // `launches` is 2 because of the second play/pause; code 24 sends "Next" without launching
    // anything.
    EXPECT_EQ(player.launches, 2);
    EXPECT_EQ(player.attempts.back(), fourcc("Next"));
    key_up(1, 34);
    EXPECT_EQ(player.attempts.back(), fourcc("Resu"));
}

TEST_F(KbdAgent, TheFLockDisplayRunsItsScheduleAndASecondMessageRestartsIt) {
    auto keyboard = publish(0, 1);
    ASSERT_EQ(start(), 0);
    // F-Lock Off at time 0 opens the overlay and draws it at full opacity. F-Lock On at 500 ms
    // closes that overlay and starts the schedule again.
    post(1, dkbd::kMessageFLockOff);
    EXPECT_FALSE(state->current_flock_state);
    (void)runloop::advance_and_run(loop, clock, milliseconds(500));
    post(1, dkbd::kMessageFLockOn);
    (void)runloop::advance_and_run(loop, clock, seconds(5));
    std::vector<std::string> expected = {
        "overlay open 432 508 592 628", "overlay draw FLockOff.png 1.00 at 0", "overlay close at 500",
        "overlay open 432 508 592 628", "overlay draw FLockOn.png 1.00 at 500"};
    // Tick n comes (n - 1) * 50 ms after the first; 20 to 39 fade, 40 ends.
    for (int n = 20; n <= 39; ++n) {
        char line[64];
        // Worked numbers: n = 20 draws opacity 1.00 at 500 + 19 × 50 = 1450 ms, and n = 39 draws
        // 0.05 at 2400 ms. Tick 40, at 2450 ms, closes the overlay.
        std::snprintf(line, sizeof line, "overlay draw FLockOn.png %.2f at %d", (40 - n) * 0.05,
                      500 + (n - 1) * 50);
        expected.emplace_back(line);
    }
    expected.emplace_back("overlay close at 2450");
    EXPECT_EQ(display_lines(), expected);
    EXPECT_TRUE(state->current_flock_state);
    // A keyboard matched later is sent the state.
    auto later = publish(0, 2);
    pump();
    EXPECT_EQ(later->settings[0x2003], 1u);
    (void)keyboard;
}

TEST_F(KbdAgent, WithoutAnImageNothingIsDrawnButTheStateIsKept) {
    // The images are cleared both before and after `start()`, so none are present when the message
    // arrives.
    state->flock.images.reset();
    publish(0, 1);
    ASSERT_EQ(start(), 0);
    state->flock.images.reset();
    post(1, dkbd::kMessageFLockOff);
    (void)runloop::advance_and_run(loop, clock, seconds(3));
    EXPECT_TRUE(display_lines().empty());
    EXPECT_FALSE(state->current_flock_state);
    auto later = publish(0, 2);
    pump();
    // Without images the state still turns off, and a new keyboard is sent 0.
    EXPECT_EQ(later->settings[0x2003], 0u);
}

TEST_F(KbdAgent, FLockDisplayGeometry) {
    // The screen is given as {left, top, right, bottom}. The image is centered across: 512 − 80 =
    // 432. Its bottom edge is 140 above the screen's bottom, 768 − 140 = 628, and its top is 628 −
    // 120 = 508.
    EXPECT_EQ(flock_display_bounds({0, 0, 1024, 768}, 160, 120), (Rect{432, 508, 592, 628}));
    // Odd sizes use integer halves.
    EXPECT_EQ(flock_display_bounds({10, 20, 1291, 821}, 151, 99),
              (Rect{10 + 640 - 75, 821 - 140 - 99, 10 + 640 - 75 + 151, 821 - 140}));
}

TEST_F(KbdAgent, BatteryChecksRunAfterAMinuteThenHourlyAndAlertOnceADay) {
    // The any-user scope cannot be written here (as for every user but root): the record falls back to
    // the user's scope.
    corvane::test::write_text_file(root.path() / "prefs/anyuser", "not a folder");
    auto keyboard = publish(0, 100); // "Corvane KX-100 Keyboard" in the device bundle
    keyboard->has_battery = 1;
    keyboard->battery_state = 0;
    auto wired = publish(0, 200); // no battery: never alerted
    ASSERT_EQ(start(), 0);
    (void)runloop::advance_and_run(loop, clock, seconds(59));
    EXPECT_EQ(keyboard->battery_reads, 0);
    (void)runloop::advance_and_run(loop, clock, seconds(1));
    // The first check comes at 60 s. The keyboard with a battery is read twice and the wired one
    // once, and one low-battery alert names the keyboard from the device bundle.
    EXPECT_EQ(keyboard->battery_reads, 2);
    EXPECT_EQ(wired->battery_reads, 1);
    EXPECT_THAT(display_lines(),
                ElementsAre("alert note The\\x20battery\\x20of\\x20your\\x20Corvane\\x20KX-100\\x20"
                            "Keyboard\\x20is\\x20low. Replace\\x20or\\x20recharge\\x20the\\x20batteries"
                            "\\x20soon,\\x20or\\x20the\\x20keyboard\\x20will\\x20stop\\x20working."));
    const cf::Value record = pref("Kbd_Battery_100");
    ASSERT_NE(record.as_data(), nullptr);
    // The 8-byte record in the user's scope is what holds later checks back.
    EXPECT_EQ(record.as_data()->size(), 8u);
    // Hourly, silent for 24 hours (the check exactly 24 hours on included): no battery reads while the
    // gate is shut.
    for (int hour = 1; hour <= 24; ++hour)
        (void)runloop::advance_and_run(loop, clock, seconds(3600));
    EXPECT_EQ(keyboard->battery_reads, 2);
    EXPECT_EQ(display_lines().size(), 1u);
    (void)runloop::advance_and_run(loop, clock, seconds(3600));
    EXPECT_EQ(keyboard->battery_reads, 4);
    EXPECT_EQ(display_lines().size(), 2u);
}

TEST_F(KbdAgent, TheAnyUserRecordIsReadFirst) {
    auto keyboard = publish(0, 100);
    keyboard->has_battery = 1;
    keyboard->battery_state = 0;
    ASSERT_EQ(start(), 0);
    // An any-user record from an hour ago, and an old one of this user: the any-user one wins.
    const auto write_record = [&](cf::UserScope user, cf::HostScope host, uint32_t seconds_value) {
        std::vector<uint8_t> bytes(8, 0);
        std::memcpy(bytes.data(), &seconds_value, 4);
        preferences->set_value("Kbd_Battery_100", cf::Value::data(bytes), kKeyboardDomain, user, host);
        return preferences->synchronize(kKeyboardDomain, user, host);
    };
    std::filesystem::create_directories(root.path() / "prefs/anyuser");
    ASSERT_TRUE(write_record(cf::UserScope::AnyUser, cf::HostScope::CurrentHost,
                             static_cast<uint32_t>(wall_start) - 3600));
    ASSERT_TRUE(write_record(cf::UserScope::CurrentUser, cf::HostScope::AnyHost, 0));
    // An any-user record one hour older than the start keeps the check from running, even though
    // this user's record is 0.
    EXPECT_FALSE(kbd_can_check_battery(*state, 100));
    // Without it, the user's record decides.
    ASSERT_TRUE(write_record(cf::UserScope::AnyUser, cf::HostScope::CurrentHost, 0));
    // With the any-user record set to 0, this user's 0 record also allows the check.
    EXPECT_TRUE(kbd_can_check_battery(*state, 100));
    // A keyboard the bundle does not name is never alerted, and no record is written.
    EXPECT_EQ(format_alert_title("%d%% of %s and %@", "KX"), "%d% of KX and %@");
    auto unnamed = publish(0, 999);
    unnamed->has_battery = 1;
    unnamed->battery_state = 0;
    pump();
    // Keyboard 999 has a battery reported low, but the bundle names no keyboard 999, so no alert
    // is shown and no record is written.
    kbd_check_battery(*state, service_of(999), ServiceKind::KeyboardDriver, 999);
    EXPECT_TRUE(pref("Kbd_Battery_999").is_null());
}

} // namespace
} // namespace corvane::keyboard_agent::test

// The scrolling tab over the in-process simulated mouse driver: the record's speed, ring direction and
// swapped axis, the wheel button that swapping needs, and the menu-bar box's preference.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_pane/scrolling_tab.h"
#include "platform/cf/bundle.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/ui/layout_loader.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;

// Stub pane: localized strings come from the "TrackDeck" table of the pane bundle, the response
// kinds come from the test, and every alert answers false.
class StringsPane final : public ResponsePane {
public:
    StringsPane()
        : bundle_(
              *cf::Bundle::create(std::filesystem::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane")) {}
    [[nodiscard]] std::string loadTDString(std::string_view key) const override {
        return bundle_.localized_string(key, "TrackDeck");
    }
    [[nodiscard]] const std::vector<TDResponse::Pointer>& responseList() const override { return kinds; }
    bool runAlert(std::string_view, std::string_view, std::string_view) override { return false; }

    std::vector<TDResponse::Pointer> kinds;

private:
    cf::Bundle bundle_;
};

class ScrollingTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connects and claims the active user with the same 8-byte record as the response tests,
        // then builds the response kinds and the wheel button's pop-up response.
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        pane.kinds = make_response_kinds(environment);
        wheel = std::make_shared<TDDeviceResponse>(environment);
        // awakeFromNib runs before the button id is set and before initResponseMenu fills the
        // pop-up for that button.
        wheel->awakeFromNib(nullptr);
        wheel->setButtonID(kWheelButton);
        TDResponse::initResponseMenu(*wheel);
    }

    void make_tab() {
        // A fresh view and tab are built on each call; emplace destroys any earlier tab, so one
        // test can rebuild it after changing preferences.
        tab_view = std::make_shared<ui::View>(ui::Rect{0, 0, 555, 330});
        ScrollingServices services;
        services.driver = &driver;
        services.environment = &environment;
        services.horzScrollResponse = find_kind(pane.kinds, KindId::ToggleHorzScroll);
        // The lambdas capture this and read features and preferences when called, so later edits
        // to those members take effect on the next reload or device change.
        services.feature = [this](std::string_view key) { return features.contains(std::string(key)); };
        services.wheel_popup = [this] { return wheel.get(); };
        services.images = [](std::string_view name) {
            return std::make_shared<ui::Image>(std::string(name), ui::Size{});
        };
        services.get_preference = [this](std::string_view key) {
            const auto found = preferences.find(std::string(key));
            return found != preferences.end() ? found->second : cf::Value();
        };
        services.set_preference = [this](const cf::Value& value, std::string_view key) {
            preferences[std::string(key)] = value;
        };
        // Records each show or hide request sent to the agent, in order.
        services.send_menu_extra = [this](bool show) { sent.push_back(show); };
        tab.emplace(make_scrolling_controls(*tab_view,
                                            [this](std::string_view key) { return pane.loadTDString(key); }),
                    std::move(services));
    }

    void store(uint8_t speed, uint16_t flags) {
        // The scrolling record is 4 bytes: speed in byte 0, byte 1 zero, and the flags in bytes 2
        // and 3 in host byte order.
        std::array<uint8_t, 4> record{speed, 0, 0, 0};
        std::memcpy(record.data() + 2, &flags, 2);
        ASSERT_GE(dr::TDAccessAppData(channel, dr::kAppDataScrolling, dr::ItemDirection::Write, record), 1);
    }
    std::pair<uint8_t, uint16_t> stored() {
        std::array<uint8_t, 4> record{};
        // Reads back the same layout that store writes.
        EXPECT_GE(dr::TDAccessAppData(channel, dr::kAppDataScrolling, dr::ItemDirection::Read, record), 1);
        uint16_t flags = 0;
        std::memcpy(&flags, record.data() + 2, 2);
        return {record[0], flags};
    }
    // The kind that claims what the wheel button does now.
    bool wheel_toggles_horizontal_scrolling() {
        // Loads the wheel button's current action and asks the horizontal-toggle kind whether it
        // claims it.
        auto response = TDResponse::loadActionForButtonID(environment, kWheelButton, 0, 0);
        return response && find_kind(pane.kinds, KindId::ToggleHorzScroll)->isResponseType(*response);
    }
    void store_wheel_click() {
        // Stores a two-item action list on the wheel button that the horizontal-toggle kind does
        // not claim, as the swap tests rely on.
        TDResponse response(environment, kWheelButton, 0, 0);
        response.appendActionItem(dr::make_act_item(1, 0, 1));
        response.appendActionItem(dr::make_act_item(2, 0, 2));
        ASSERT_TRUE(response.storeActionList());
    }
    const ScrollingControls& controls() const { return tab->controls(); }
    std::string direction_image() const {
        const auto& image = controls().scrollDirection->image();
        return image ? image->name() : "-";
    }
    void fail_next_driver_call() {
        // Only the next transfer call fails; later calls go through.
        simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 1,
                                      iokit::kIOReturnError, 0);
    }

    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    NoKeysHeld keys;
    StringsPane pane;
    ResponseEnvironment environment{&driver, &keys, &pane};
    std::shared_ptr<TDDeviceResponse> wheel;
    std::set<std::string> features{"HasWheel", "HasRing", "HasWheelButton"};
    std::map<std::string, cf::Value> preferences;
    std::vector<bool> sent;
    std::shared_ptr<ui::View> tab_view;
    std::optional<TDScrollingTab> tab;
};

TEST_F(ScrollingTabTest, ReloadShowsTheRecordAndTheControlsWriteIt) {
    make_tab();
    store(3, kScrollFlagClockwiseIsUp);
    tab->onReload();
    // Reload selects the menu item whose tag equals the stored speed and marks it on.
    EXPECT_EQ(controls().scrollingSpeed->selected_item()->tag(), 3);
    EXPECT_EQ(controls().scrollingSpeed->selected_item()->state(), ui::ControlState::On);
    EXPECT_TRUE(controls().scrollClockwiseIsUp->is_on());
    EXPECT_FALSE(controls().scrollClockwiseIsDown->is_on());
    // A clockwise-is-up record shows the left ring picture.
    EXPECT_EQ(direction_image(), kScrollRingLeftImage);
    EXPECT_FALSE(controls().scrollSwapAxis->is_on());

    ASSERT_TRUE(controls().scrollingSpeed->user_chose(4).ok());
    // Choosing 4 writes speed 5 and keeps the direction flag, so only the speed byte changes.
    EXPECT_EQ(stored(), std::make_pair(uint8_t{5}, kScrollFlagClockwiseIsUp));

    // The two direction buttons act as a pair: clicking down turns up off, switches the picture
    // and clears the flag, while the speed stays.
    ASSERT_TRUE(controls().scrollClockwiseIsDown->perform_click());
    EXPECT_FALSE(controls().scrollClockwiseIsUp->is_on());
    EXPECT_EQ(direction_image(), kScrollRingRightImage);
    EXPECT_EQ(stored(), std::make_pair(uint8_t{5}, uint16_t{0}));
    ASSERT_TRUE(controls().scrollClockwiseIsUp->perform_click());
    EXPECT_EQ(stored(), std::make_pair(uint8_t{5}, kScrollFlagClockwiseIsUp));

    // The check mark follows the driver on the next reload, not the choice: only one item is marked.
    store(1, 0);
    tab->onReload();
    // A manual choice followed by a reload must leave exactly one item marked, the one the record
    // names.
    int marked = 0;
    for (const auto& item : controls().scrollingSpeed->menu().items())
        marked += item->state() == ui::ControlState::On ? 1 : 0;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(controls().scrollingSpeed->selected_item()->tag(), 1);
    EXPECT_TRUE(controls().scrollClockwiseIsDown->is_on());
}

TEST_F(ScrollingTabTest, AFailedReadWritesNothingAndLeavesTheControls) {
    make_tab();
    store(2, kScrollFlagClockwiseIsUp);
    tab->onReload();
    // Each control action below has its first driver call failed, so none of them may write the
    // record or touch the wheel button.
    fail_next_driver_call();
    ASSERT_TRUE(controls().scrollingSpeed->user_chose(4).ok());
    fail_next_driver_call();
    ASSERT_TRUE(controls().scrollClockwiseIsDown->perform_click());
    fail_next_driver_call();
    ASSERT_TRUE(controls().scrollSwapAxis->perform_click());
    EXPECT_EQ(stored(), std::make_pair(uint8_t{2}, kScrollFlagClockwiseIsUp));
    EXPECT_FALSE(wheel_toggles_horizontal_scrolling()) << "the wheel button is left alone";

    store(4, 0);
    fail_next_driver_call();
    // The reload's read fails too, so the controls stay where the last click left them instead of
    // following the record.
    tab->onReload();
    EXPECT_FALSE(controls().scrollClockwiseIsUp->is_on()) << "as the click left it";
    EXPECT_TRUE(controls().scrollClockwiseIsDown->is_on());
}

TEST_F(ScrollingTabTest, SwappingTheAxisMakesTheWheelButtonToggleAndLocksItsPopUp) {
    make_tab();
    // Starts with a wheel action that is not the toggle, so the swap visibly changes it.
    store_wheel_click();
    store(3, 0);
    tab->onReload();
    EXPECT_FALSE(wheel->locked());

    // Turning swap on sets the swap flag alone, makes the wheel button toggle horizontal
    // scrolling, and locks and disables its pop-up.
    ASSERT_TRUE(controls().scrollSwapAxis->perform_click());
    EXPECT_EQ(stored().second, kScrollFlagSwapAxis);
    EXPECT_TRUE(wheel_toggles_horizontal_scrolling());
    EXPECT_TRUE(wheel->locked());
    EXPECT_FALSE(wheel->is_enabled());

    // Off again: the wheel button keeps toggling, but its pop-up can be changed.
    ASSERT_TRUE(controls().scrollSwapAxis->perform_click());
    EXPECT_EQ(stored().second, 0);
    EXPECT_TRUE(wheel_toggles_horizontal_scrolling());
    EXPECT_FALSE(wheel->locked());

    // A device without a wheel button never locks the wheel's pop-up, and hides the group.
    features.erase("HasWheelButton");
    // The feature set is read again on a device change, so the swap group is moved off.
    tab->onDeviceChange();
    EXPECT_TRUE(controls().scrollSwapAxisSubview->is_moved_off());
    // The click still writes the flag, but without a wheel button the pop-up is never locked.
    ASSERT_TRUE(controls().scrollSwapAxis->perform_click());
    EXPECT_EQ(stored().second, kScrollFlagSwapAxis);
    EXPECT_FALSE(wheel->locked());
}

TEST_F(ScrollingTabTest, ReloadClearsASwappedAxisTheWheelButtonNoLongerSupports) {
    make_tab();
    ASSERT_NO_FATAL_FAILURE(store(3, kScrollFlagSwapAxis | kScrollFlagClockwiseIsUp));
    // The record says swapped and button 17 holds the toggle, so the reload shows swap on and
    // locks the wheel pop-up.
    ASSERT_TRUE(find_kind(pane.kinds, KindId::ToggleHorzScroll)->setToggleHorzScrollResponseForButton(17, 0));
    tab->onReload();
    EXPECT_TRUE(controls().scrollSwapAxis->is_on());
    EXPECT_TRUE(wheel->locked());

    store_wheel_click();
    // Once the wheel button no longer toggles, the reload clears the swap flag but keeps speed and
    // direction, and unlocks the pop-up.
    tab->onReload();
    EXPECT_EQ(stored(), std::make_pair(uint8_t{3}, kScrollFlagClockwiseIsUp));
    EXPECT_FALSE(controls().scrollSwapAxis->is_on());
    EXPECT_FALSE(wheel->locked());
}

TEST_F(ScrollingTabTest, GroupsFollowTheDeviceFeatures) {
    // Set before make_tab, so the first layout already follows it.
    features = {"HasWheel"};
    make_tab();
    // With only a wheel, the ring direction and swap groups are moved off while the menu-bar group
    // stays.
    EXPECT_TRUE(controls().scrollDirectionSubview->is_moved_off());
    EXPECT_TRUE(controls().scrollSwapAxisSubview->is_moved_off());
    EXPECT_FALSE(controls().displayMenuExtraSubview->is_moved_off());
    features = {"HasRing", "HasWheelButton"};
    tab->onDeviceChange();
    EXPECT_FALSE(controls().scrollDirectionSubview->is_moved_off());
    EXPECT_FALSE(controls().scrollSwapAxisSubview->is_moved_off());
}

TEST(ScrollingTabPictures, TheRingsDirectionsAreInThePanesBundle) {
    const auto bundle =
        cf::Bundle::create(std::filesystem::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane");
    ASSERT_TRUE(bundle.ok());
    // Both ring pictures must come from the pane's bundle at 64 points wide.
    const auto images = ui::bundle_images(*bundle);
    for (const char* name : {kScrollRingLeftImage, kScrollRingRightImage}) {
        SCOPED_TRACE(name);
        const ui::ImagePointer image = images(name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size().width, 64);
    }
}

TEST_F(ScrollingTabTest, TheMenuBarBoxKeepsTheChoiceAndTellsTheAgent) {
    struct Case {
        const char* name;
        std::optional<cf::Value> stored;
        bool box_on;
    };
    // The stored value means hide: absent or anything that is not a boolean shows the box on, and
    // only true turns it off.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"hidden", cf::Value::boolean(true), false},
        {"shown", cf::Value::boolean(false), true},
        {"not a boolean", cf::Value::integer(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty preferences and builds a new tab, which reads the key when
        // it is made.
        preferences.clear();
        if (c.stored)
            preferences[kHideMenuExtraKey] = *c.stored;
        make_tab();
        EXPECT_EQ(controls().displayMenuExtra->is_on(), c.box_on);
    }

    sent.clear();
    // The last case left the box on; the first click stores hide true and sends show false, the
    // second reverses both.
    ASSERT_TRUE(controls().displayMenuExtra->perform_click()); // was on: off
    EXPECT_EQ(preferences[kHideMenuExtraKey].as_bool(), std::optional<bool>(true));
    ASSERT_TRUE(controls().displayMenuExtra->perform_click());
    EXPECT_EQ(preferences[kHideMenuExtraKey].as_bool(), std::optional<bool>(false));
    EXPECT_EQ(sent, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace corvane::mouse_pane

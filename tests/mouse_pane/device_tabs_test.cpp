// The pane's reading of the device bundle and the settings tab bar that follows the active device.
#include "mouse_pane/device_nib.h"
#include "mouse_pane/dirt_handler.h"
#include "mouse_pane/settings_tabs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
// The macro gives the directory that holds the shipped device bundle; every test that reads real
// devices loads from it.
const fs::path kMouseResources = CORVANE_MOUSE_RESOURCES;

std::string device_file(const std::string& version_entry, const std::string& name, int unique_id,
                        const std::string& pointing) {
    // Builds a property list whose top dictionary holds an optional Version entry and one device
    // keyed by its name. The device carries UniqueID and a Pointing dictionary with the features
    // passed in.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + version_entry +
           "<key>" + name + "</key><dict><key>UniqueID</key><integer>" + std::to_string(unique_id) +
           "</integer><key>Pointing</key><dict>" + pointing + "</dict></dict></dict></plist>\n";
}

// A device bundle of its own: a file without "Version" (a device with neither wheel nor ring), one of
// another version, a hidden one and one that is not a property list.
fs::path make_support(const test::TempDir& root) {
    // Files go under kDirtBundleFile/Contents/Resources, but the function returns the root,
    // because load_dirt_plists takes the directory that holds the bundle.
    const fs::path resources = root.path() / kDirtBundleFile / "Contents/Resources";
    fs::create_directories(resources);
    std::ofstream(resources / "a.plist") << device_file("", "Plain Mouse", 77, "<key>HasWheel</key><false/>");
    std::ofstream(resources / "b.plist")
        << device_file("<key>Version</key><string>1.0.0</string>", "Old Mouse", 78, "");
    std::ofstream(resources / ".c.plist") << device_file("", "Hidden Mouse", 79, "");
    // This file fails to parse; its path is the one in the stderr line that the loading test
    // expects.
    std::ofstream(resources / "d.plist") << "not a property list";
    return root.path();
}

TEST(DirtHandler, ReadsTheShippedDevices) {
    const DirtPlists plists = load_dirt_plists(kMouseResources);
    // Without a bundle the lookups below would have nothing to search, so the test stops here.
    ASSERT_TRUE(plists.bundle);
    const cf::Dictionary* scout = find_dirt_device(plists, 1003);
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(dirt_device_name(plists, scout), "Corvane Scout Wheel Mouse");
    EXPECT_TRUE(dirt_feature(scout, "HasWheel"));
    EXPECT_FALSE(dirt_feature(scout, "HasRing"));
    // The ASSERT stops the test before the dereference on the next line when the layout key is
    // absent or is not a string.
    ASSERT_NE(find_dirt_key(scout, kButtonLayoutKey).as_string(), nullptr);
    EXPECT_EQ(*find_dirt_key(scout, kButtonLayoutKey).as_string(), "ScoutWheelLayout");
    EXPECT_EQ(find_dirt_device(plists, 4242), nullptr);
    // A null device answers false for any feature, which lets the tab predicates run before a
    // device is chosen.
    EXPECT_FALSE(dirt_feature(nullptr, "HasWheel"));
}

TEST(DirtHandler, KeepsFilesWithoutVersionAndDropsOtherVersions) {
    test::TempDir root;
    const fs::path support = make_support(root);
    // Collects stderr until finish(), so the exact error for d.plist can be compared, including
    // its full path and trailing newline.
    test::CapturedStderr captured;
    const DirtPlists plists = load_dirt_plists(support);
    EXPECT_EQ(captured.finish(), "TrackDeck Preferences: Invalid device property list in file - " +
                                     (support / kDirtBundleFile / "Contents/Resources/d.plist").string() +
                                     "\n");
    // Only a.plist is kept: b.plist has another version, .c.plist is hidden, and d.plist is not a
    // property list. The descriptions are counted per kept file.
    ASSERT_EQ(plists.descriptions.size(), 1u);
    EXPECT_NE(find_dirt_device(plists, 77), nullptr);
    EXPECT_EQ(find_dirt_device(plists, 78), nullptr);
    EXPECT_EQ(find_dirt_device(plists, 79), nullptr);
    EXPECT_EQ(dirt_device_name(plists, find_dirt_device(plists, 77)), "Plain Mouse");

    // A directory that does not exist yields no bundle and no descriptions; the load does not
    // fail.
    const DirtPlists none = load_dirt_plists(root.path() / "nowhere");
    EXPECT_FALSE(none.bundle);
    EXPECT_TRUE(none.descriptions.empty());
}

// The five tabs of the pane, shown by the features of the active device.
struct TabBar : ::testing::Test {
    // Members initialize in declaration order, so root must stay above own, which builds its files
    // through make_support(root).
    DirtPlists shipped = load_dirt_plists(kMouseResources);
    test::TempDir root;
    DirtPlists own = load_dirt_plists(make_support(root));
    // The Scrolling predicate reads this through `this`; show() sets it before rebuilding the tab
    // bar.
    const cf::Dictionary* device = nullptr;

    // The predicates decide which tabs show: DirectLaunch never, Scrolling only for a device with
    // a wheel or a ring, and the rest always.
    TabChain chain = {
        std::make_shared<TDTabView>("keyTabNameButtons", [] { return true; }),
        std::make_shared<TDTabView>("keyTabNameClickSpeed", [] { return true; }),
        std::make_shared<TDTabView>("keyTabNameDirectLaunch", [] { return false; }),
        std::make_shared<TDTabView>(
            "keyTabNameScrolling",
            [this] { return dirt_feature(device, "HasWheel") || dirt_feature(device, "HasRing"); }),
        std::make_shared<TDTabView>("keyTabNameAcceleration", [] { return true; }),
    };
    ui::TabView tabs;

    void show(const cf::Dictionary* active) {
        device = active;
        // Dropping the first 10 characters strips "keyTabName", so "keyTabNameButtons" is labelled
        // "Buttons".
        update_tab_bar(tabs, chain, [](std::string_view key) { return std::string(key.substr(10)); });
    }
    std::string labels() {
        std::string text;
        for (const auto& item : tabs.items())
            text += (text.empty() ? "" : ",") + item->label();
        // The selected tab's label is appended in brackets; this needs the bar to have a selected
        // item.
        return text + " [" + tabs.selected_item()->label() + "]";
    }
};

TEST_F(TabBar, FollowsTheDeviceAndKeepsTheSelectedTab) {
    show(find_dirt_device(shipped, 1003));
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Buttons]");
    // Scrolling is selected before the switch to show that a tab still offered by the next device
    // stays selected.
    tabs.select_item_at(tabs.index_of_item_with_label("Scrolling"));
    show(find_dirt_device(shipped, 2004)); // a ring instead of a wheel
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Scrolling]");
    // tab_of_item maps the selected item back to its chain entry; chain[3] is the Scrolling tab.
    EXPECT_EQ(tab_of_item(tabs.selected_item()), chain[3].get());

    // Device 77 has HasWheel false and no HasRing, so Scrolling drops out, and its selection falls
    // back to the first tab.
    show(find_dirt_device(own, 77)); // neither wheel nor ring
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Acceleration [Buttons]")
        << "the vanished tab falls back to the first";
    // Index 2 is Acceleration in the three-tab bar. Once device 3005 brings Scrolling back,
    // Acceleration sits at index 3 and is still selected.
    tabs.select_item_at(2);
    show(find_dirt_device(shipped, 3005));
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Acceleration]");
}

// Every shipped device's layout loads: its pop-ups are set up for their buttons in order, and the
// callout lines lie behind them, over the picture.
TEST(DeviceNib, ShippedLayoutsLoadWithTheirPopUpsAndLines) {
    const DirtPlists plists = load_dirt_plists(kMouseResources);
    ASSERT_TRUE(plists.bundle);
    const ResponseEnvironment no_driver;
    struct Case {
        int32_t unique_id;
        std::vector<int> buttons;
        std::vector<int> presets;
    };
    // Each case lists its device's button pop-up ids in order and its direct-launch preset ids.
    // Only 2004 has presets, so only it is expected to get a direct-launch view.
    for (const Case& c : std::vector<Case>{{1003, {0, 1, 4, 17}, {}},
                                           {3005, {0, 1, 4, 2, 3, 17}, {}},
                                           {2004, {0, 1, 4, 2, 3, 5}, {18, 19}}}) {
        SCOPED_TRACE(c.unique_id);
        const cf::Dictionary* device = find_dirt_device(plists, c.unique_id);
        const cf::Value layout = find_dirt_key(device, kButtonLayoutKey);
        ASSERT_NE(layout.as_string(), nullptr);
        // The layout is loaded with the default environment and "name" as the picture's tool tip;
        // the test then checks that tool tip on each view.
        auto nib = load_device_nib(*plists.bundle, *layout.as_string(), no_driver, "name", nullptr);
        ASSERT_TRUE(nib.ok()) << nib.error().context();
        ASSERT_TRUE((*nib)->buttons);
        EXPECT_EQ((*nib)->directlaunch != nullptr, !c.presets.empty());
        // The loop checks the buttons view and the direct-launch view alike, and skips the latter
        // when the layout has none.
        for (const auto& [view, expected] :
             {std::pair{(*nib)->buttons, c.buttons}, std::pair{(*nib)->directlaunch, c.presets}}) {
            if (!view)
                continue;
            std::vector<int> ids;
            for (const auto& popup : view->popups()) {
                ids.push_back(popup->buttonID());
                // Only pop-ups with id 18 or above, the preset ids 18 and 19, rebuild their menus
                // on reload.
                EXPECT_EQ(popup->rebuildOnReload(), popup->buttonID() >= 18);
            }
            EXPECT_EQ(ids, expected);
            // From back to front: the picture, the callout lines, then the rest.
            ASSERT_GE(view->subviews().size(), 2u);
            EXPECT_EQ(view->subviews()[0].get(), view->deviceimage());
            EXPECT_EQ(view->subviews()[1].get(), view->calloutDisplay());
            EXPECT_EQ(view->deviceimage()->tool_tip(), "name");
            EXPECT_FALSE(view->calloutDisplay()->calloutLines().elements().empty());
        }
    }
}

TEST(DeviceNib, AMarkerThatIsNotThereFailsWithFileAndPlace) {
    test::TempDir root;
    const fs::path resources = root.path() / "Devices.tddev/Contents/Resources";
    fs::create_directories(resources);
    // A minimal layout with one buttons view and one response pop-up, whose LeftCallout names
    // "nowhere", which matches no marker in the view.
    std::ofstream(resources / "Bad.layout")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>LayoutVersion</key><integer>1</integer><key>Content</key><dict>"
           "<key>Class</key><string>View</string><key>CustomClass</key><string>TDDeviceButtonsView</string>"
           "<key>Name</key><string>buttons</string>"
           "<key>Frame</key><array><integer>0</integer><integer>0</integer><integer>100</integer>"
           "<integer>100</integer></array><key>Subviews</key><array><dict>"
           "<key>Class</key><string>PopUpButton</string><key>CustomClass</key><string>TDDeviceResponse</"
           "string>"
           "<key>Name</key><string>left</string><key>LeftCallout</key><string>nowhere</string>"
           "<key>Frame</key><array><integer>0</integer><integer>0</integer><integer>50</integer>"
           "<integer>20</integer></array></dict></array></dict></dict></plist>\n";
    auto bundle = cf::Bundle::create(root.path() / "Devices.tddev");
    ASSERT_TRUE(bundle.ok());
    const ResponseEnvironment no_driver;
    auto nib = load_device_nib(*bundle, "Bad", no_driver, "", nullptr);
    ASSERT_FALSE(nib.ok());
    // The error context chains the layout file, the pop-up's name and the problem.
    EXPECT_EQ(nib.error().context(), "Bad.layout: left: \"nowhere\" names no marker");
    // A layout name with no file behind it fails as well.
    auto missing = load_device_nib(*bundle, "Missing", no_driver, "", nullptr);
    EXPECT_FALSE(missing.ok());
}

} // namespace
} // namespace corvane::mouse_pane

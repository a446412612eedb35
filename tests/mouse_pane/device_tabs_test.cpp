// The pane's reading of the device bundle and the settings tab bar that follows the active device.
#include "mouse_pane/dirt_handler.h"
#include "mouse_pane/settings_tabs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
const fs::path kMouseResources = CORVANE_MOUSE_RESOURCES;

std::string device_file(const std::string& version_entry, const std::string& name, int unique_id,
                        const std::string& pointing) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + version_entry +
           "<key>" + name + "</key><dict><key>UniqueID</key><integer>" + std::to_string(unique_id) +
           "</integer><key>Pointing</key><dict>" + pointing + "</dict></dict></dict></plist>\n";
}

// A device bundle of its own: a file without "Version" (a device with neither wheel nor ring), one of
// another version, a hidden one and one that is not a property list.
fs::path make_support(const test::TempDir& root) {
    const fs::path resources = root.path() / kDirtBundleFile / "Contents/Resources";
    fs::create_directories(resources);
    std::ofstream(resources / "a.plist") << device_file("", "Plain Mouse", 77, "<key>HasWheel</key><false/>");
    std::ofstream(resources / "b.plist")
        << device_file("<key>Version</key><string>1.0.0</string>", "Old Mouse", 78, "");
    std::ofstream(resources / ".c.plist") << device_file("", "Hidden Mouse", 79, "");
    std::ofstream(resources / "d.plist") << "not a property list";
    return root.path();
}

TEST(DirtHandler, ReadsTheShippedDevices) {
    const DirtPlists plists = load_dirt_plists(kMouseResources);
    ASSERT_TRUE(plists.bundle);
    const cf::Dictionary* scout = find_dirt_device(plists, 1003);
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(dirt_device_name(plists, scout), "Corvane Scout Wheel Mouse");
    EXPECT_TRUE(dirt_feature(scout, "HasWheel"));
    EXPECT_FALSE(dirt_feature(scout, "HasRing"));
    ASSERT_NE(find_dirt_key(scout, kButtonLayoutKey).as_string(), nullptr);
    EXPECT_EQ(*find_dirt_key(scout, kButtonLayoutKey).as_string(), "ScoutWheelLayout");
    EXPECT_EQ(find_dirt_device(plists, 4242), nullptr);
    EXPECT_FALSE(dirt_feature(nullptr, "HasWheel"));
}

TEST(DirtHandler, KeepsFilesWithoutVersionAndDropsOtherVersions) {
    test::TempDir root;
    const fs::path support = make_support(root);
    test::CapturedStderr captured;
    const DirtPlists plists = load_dirt_plists(support);
    EXPECT_EQ(captured.finish(), "TrackDeck Preferences: Invalid device property list in file - " +
                                     (support / kDirtBundleFile / "Contents/Resources/d.plist").string() +
                                     "\n");
    ASSERT_EQ(plists.descriptions.size(), 1u);
    EXPECT_NE(find_dirt_device(plists, 77), nullptr);
    EXPECT_EQ(find_dirt_device(plists, 78), nullptr);
    EXPECT_EQ(find_dirt_device(plists, 79), nullptr);
    EXPECT_EQ(dirt_device_name(plists, find_dirt_device(plists, 77)), "Plain Mouse");

    const DirtPlists none = load_dirt_plists(root.path() / "nowhere");
    EXPECT_FALSE(none.bundle);
    EXPECT_TRUE(none.descriptions.empty());
}

// The five tabs of the pane, shown by the features of the active device.
struct TabBar : ::testing::Test {
    DirtPlists shipped = load_dirt_plists(kMouseResources);
    test::TempDir root;
    DirtPlists own = load_dirt_plists(make_support(root));
    const cf::Dictionary* device = nullptr;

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
        update_tab_bar(tabs, chain, [](std::string_view key) { return std::string(key.substr(10)); });
    }
    std::string labels() {
        std::string text;
        for (const auto& item : tabs.items())
            text += (text.empty() ? "" : ",") + item->label();
        return text + " [" + tabs.selected_item()->label() + "]";
    }
};

TEST_F(TabBar, FollowsTheDeviceAndKeepsTheSelectedTab) {
    show(find_dirt_device(shipped, 1003));
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Buttons]");
    tabs.select_item_at(tabs.index_of_item_with_label("Scrolling"));
    show(find_dirt_device(shipped, 2004)); // a ring instead of a wheel
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Scrolling]");
    EXPECT_EQ(tab_of_item(tabs.selected_item()), chain[3].get());

    show(find_dirt_device(own, 77)); // neither wheel nor ring
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Acceleration [Buttons]")
        << "the vanished tab falls back to the first";
    tabs.select_item_at(2);
    show(find_dirt_device(shipped, 3005));
    EXPECT_EQ(labels(), "Buttons,ClickSpeed,Scrolling,Acceleration [Acceleration]");
}

} // namespace
} // namespace corvane::mouse_pane

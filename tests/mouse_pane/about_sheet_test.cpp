// The mouse pane's about sheet with its credits and device sheets, loaded from the pane's own view files.
#include "mouse_pane/about_sheet.h"
#include "mouse_pane/text_view_with_links.h"
#include "platform/cf/strings_table.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/testing/gestures.h"
#include "test_support.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
using corvane::test::TempDir;

// Every fixture loads its string table, layouts and images from this bundle under the test
// resources directory.
const fs::path kPaneBundle = fs::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane";

// Stands in for the workspace launcher: opening a URL or file succeeds and does nothing, while
// each launched executable is kept in order so a test can check which program was started.
class KeptLaunches final : public workspace::Launcher {
public:
    std::vector<fs::path> launched;

protected:
    base::Status do_open_url(std::string_view) override { return base::Status(); }
    base::Status do_open_file(const fs::path&) override { return base::Status(); }
    base::Status do_launch_application(const fs::path& executable, const std::vector<std::string>&) override {
        launched.push_back(executable);
        return base::Status();
    }
};

// Texts from the pane's own strings table.
class PaneTextHost final : public sheets::SheetHost {
public:
    // Both references are kept, not copied, so the application and the bundle must outlive the
    // host; the fixture declares the bundle before the host, so the host is destroyed first.
    PaneTextHost(ui::Application& application, const cf::Bundle& bundle)
        : application_(application), bundle_(bundle) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override {
        // Every key is looked up in the bundle's "TrackDeck" table, the same table the layouts are
        // localized with.
        return bundle_.localized_string(key, "TrackDeck");
    }
    void open_help_book(std::string_view, std::string_view) override {}

private:
    ui::Application& application_;
    const cf::Bundle& bundle_;
};

// Builds a driver report whose count is the number of ids and whose slots 0, 1, 2… take the ids in
// order; the list must not be longer than the mice array or than an int8_t can count.
driverapi::mouse_version_info mice(std::initializer_list<uint32_t> ids) {
    driverapi::mouse_version_info info;
    info.num_mice = static_cast<int8_t>(ids.size());
    std::size_t slot = 0;
    for (uint32_t id : ids)
        info.mice[slot++].unique_id = id;
    return info;
}

class AboutSheetTest : public ::testing::Test {
protected:
    // The bundle has to be loaded before the host is emplaced, because the host keeps a reference
    // to *bundle.
    void SetUp() override {
        auto loaded = cf::Bundle::create(kPaneBundle);
        ASSERT_TRUE(loaded.ok());
        bundle.emplace(std::move(*loaded));
        host.emplace(ui.application, *bundle);
    }

    // Loads the named layout with the sheet class table, localizes its text through the TrackDeck
    // table, then builds a sheet of type Sheet from it, forwarding any extra arguments; a failed
    // sheet records its error context and yields nullptr, which callers check.
    template <typename Sheet, typename... Args>
    std::shared_ptr<Sheet> load(std::string_view name, Args&&... args) {
        const ui::LayoutClassTable classes = sheet_layout_classes(ui::bundle_images(*bundle));
        ui::LayoutOptions options;
        // The options keep only a pointer to the local class table, which stays alive until
        // load_layout returns.
        options.classes = &classes;
        options.localize = [this](std::string_view text) {
            return bundle->localized_string(text, "TrackDeck");
        };
        options.images = ui::bundle_images(*bundle);
        auto layout = ui::load_layout(*bundle, name, options);
        EXPECT_TRUE(layout.ok()) << layout.error().context();
        auto sheet = sheets::load_sheet<Sheet>(*host, std::move(*layout), std::forward<Args>(args)...);
        EXPECT_TRUE(sheet.ok()) << sheet.error().context();
        return sheet.ok() ? *sheet : nullptr;
    }

    // Wires the device sheet to fixed answers: id 1003 is named Scout and has a 200 x 260
    // ScoutWheel icon, 2004 is named Drift with no icon, and any other id has neither; the author
    // and device sheets are loaded first because the about sheet's services hold them.
    void open_about() {
        DeviceSheetServices devices;
        devices.localize = [this](std::string_view key) {
            return bundle->localized_string(key, "TrackDeck");
        };
        // Reads reported at each call rather than copying it now, so a test can change or reset it
        // after the sheet is open.
        devices.mouse_info = [this] { return reported; };
        devices.device_name = [](uint32_t id) -> std::optional<std::string> {
            if (id == 1003)
                return "Scout";
            if (id == 2004)
                return "Drift";
            return std::nullopt;
        };
        devices.device_icon = [](uint32_t id) -> ui::ImagePointer {
            return id == 1003 ? std::make_shared<ui::Image>("ScoutWheel", ui::Size{200, 260}) : nullptr;
        };
        AboutSheetServices services;
        services.preferences = &preferences;
        services.launcher = &launcher;
        // This path exists only after install_updater; the update button's visibility follows it.
        services.updater = updater;
        services.bundle_identifier = "com.corvane.trackdeck.prefpane";
        services.author_sheet = load<ComCorvaneTDAuthorSheet>(kAuthorSheetLayout);
        services.device_sheet = load<ComCorvaneTDDeviceSheet>(kDeviceSheetLayout, std::move(devices));
        about = load<ComCorvaneTDAboutSheet>(kAboutSheetLayout, std::move(services));
        ASSERT_TRUE(about);
        // Every end of the about sheet appends its return value to ends, so a test can count ends
        // and see their codes.
        about->start_sheet_and_respond(
            sheets::SheetCompletion([this](int32_t value, sheets::SheetObject) { ends.push_back(value); }));
        ASSERT_EQ(window->attached_sheet(), about.get());
    }
    // The name must belong to a button in the about layout; the found pointer is dereferenced
    // without a check.
    ui::Button& about_button(std::string_view name) { return *about->content_view()->find<ui::Button>(name); }
    // Builds the smallest application bundle: an Info.plist naming corvane-live-update as the
    // executable, and that file as an owner-executable shell script, so the update path has
    // something to launch.
    void install_updater() {
        fs::create_directories(updater / "Contents/MacOS");
        corvane::test::write_text_file(
            updater / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>corvane-live-update</string>"
            "</dict></plist>");
        corvane::test::write_text_file(updater / "Contents/MacOS/corvane-live-update", "#!/bin/sh\n");
        fs::permissions(updater / "Contents/MacOS/corvane-live-update", fs::perms::owner_all);
    }

    // Declared first because the preference locations and the updater path are built from it.
    TempDir work;
    corvane::test::UiFixture ui;
    std::shared_ptr<ui::Window> window = ui.make_window({595, 448});
    std::optional<cf::Bundle> bundle;
    std::optional<PaneTextHost> host;
    // All preference locations lie under this test's temporary directory.
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    KeptLaunches launcher;
    fs::path updater = work / "Corvane Live Update.app";
    // Empty by default, which the device sheet sees as no driver report.
    std::optional<driverapi::mouse_version_info> reported;
    std::shared_ptr<ComCorvaneTDAboutSheet> about;
    std::vector<int32_t> ends;
};

TEST_F(AboutSheetTest, TheVersionButtonTogglesTheReleaseNumber) {
    open_about();
    EXPECT_EQ(about_button("version").title(), "Version 3.0");
    ASSERT_TRUE(ui::testing::click(about_button("version")).ok());
    EXPECT_EQ(about_button("version").title(), "Version 3.0r1");
    ASSERT_TRUE(ui::testing::click(about_button("version")).ok());
    EXPECT_EQ(about_button("version").title(), "Version 3.0");
    EXPECT_EQ(about->copyrightView()->string(), "© 2026 Corvane. Updates and help: www.corvane.com.");
    // The link, and only the link, shows the finger.
    about->copyrightView()->reset_cursor_rects(ui.metrics);
    const auto& cursors = about->copyrightView()->cursor_rects();
    const auto links = about->copyrightView()->link_areas(ui.metrics);
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(cursors.size(), links[0].rects.size());
    EXPECT_EQ(cursors[0].rect, links[0].rects[0]);
    ASSERT_NE(cursors[0].cursor, nullptr);
    EXPECT_EQ(cursors[0].cursor->name(), kFingerCursorImage);
    // install_updater is not called in this test, so the update button has to stay hidden.
    EXPECT_TRUE(about_button("updateButton").is_hidden()) << "no updater installed";
    ASSERT_TRUE(ui::testing::click(about_button("okButton")).ok());
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(window->attached_sheet(), nullptr);
}

// The update button stores the pane's bundle identifier under BundleInfo in the updater's domain
// for the current user on any host, launches Contents/MacOS plus the plist's executable name, and
// ends the about sheet with 1.
TEST_F(AboutSheetTest, UpdateLeavesThePanesIdentifierAndStartsTheUpdater) {
    install_updater();
    open_about();
    ASSERT_FALSE(about_button("updateButton").is_hidden());
    ASSERT_TRUE(ui::testing::click(about_button("updateButton")).ok());
    const cf::Value caller = preferences.copy_value("BundleInfo", "com.corvane.liveupdate.updater",
                                                    cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    ASSERT_NE(caller.as_string(), nullptr);
    EXPECT_EQ(*caller.as_string(), "com.corvane.trackdeck.prefpane");
    EXPECT_EQ(launcher.launched, std::vector<fs::path>{updater / "Contents/MacOS/corvane-live-update"});
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(window->attached_sheet(), nullptr);
}

TEST_F(AboutSheetTest, TheDeviceSheetShowsTheFirstFourMiceInTheirSlotsThenEndsTheAboutSheet) {
    // Five mice are reported, one more than the four slots the expected lists below hold; id 77
    // has no name and no icon.
    reported = mice({1003, 2004, 77, 1003, 2004});
    open_about();
    ASSERT_TRUE(ui::testing::click(about_button("devicesButton")).ok());
    ComCorvaneTDDeviceSheet& devices = *about->deviceSheet();
    // Opening the device sheet detaches the about sheet, so only one sheet is attached at a time.
    ASSERT_EQ(window->attached_sheet(), &devices) << "the about sheet makes room for the device sheet";
    std::vector<std::string> names;
    std::vector<std::string> icons;
    for (std::size_t slot = 0; slot < kDeviceSheetSlots; ++slot) {
        names.push_back(devices.deviceName(slot).string_value());
        // "-" marks a slot that shows no picture.
        icons.push_back(devices.deviceIcon(slot).image() ? devices.deviceIcon(slot).image()->name() : "-");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Scout", "Drift", "", "Scout"}))
        << "an unknown device stays blank";
    EXPECT_EQ(icons, (std::vector<std::string>{"ScoutWheel", "-", "-", "ScoutWheel"}));

    ASSERT_TRUE(ui::testing::click(*devices.content_view()->find<ui::Button>("okButton")).ok());
    EXPECT_EQ(ends, std::vector<int32_t>{1}) << "the device sheet's end ends the about sheet";
    EXPECT_EQ(window->attached_sheet(), nullptr);

    // Run again without a driver: only the first slot speaks, and the old pictures are gone.
    reported.reset();
    // Restarted with an empty completion and opened straight through onDevices, so ends stays at
    // one entry.
    about->start_sheet_and_respond({});
    about->onDevices();
    // With reported empty, only slot 0 carries the message, the later slots are blank, and the
    // ScoutWheel icon from the first run is cleared.
    EXPECT_EQ(devices.deviceName(0).string_value(), "No Corvane pointing device was found.");
    EXPECT_EQ(devices.deviceName(3).string_value(), "");
    EXPECT_EQ(devices.deviceIcon(0).image(), nullptr);
    devices.onOK();
    EXPECT_EQ(window->attached_sheet(), nullptr);
}

TEST_F(AboutSheetTest, ThePictureShowsTheCreditsAndTheirEndEndsTheAboutSheet) {
    open_about();
    // The picture is found as a plain view and clicked to bring up the credits sheet in place of
    // the about sheet.
    ASSERT_TRUE(ui::testing::click(*about->content_view()->find_view("iconButton")).ok());
    ASSERT_EQ(window->attached_sheet(), about->authorSheet().get());
    ASSERT_TRUE(ui::testing::click(*about->authorSheet()->content_view()->find<ui::Button>("okButton")).ok());
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(window->attached_sheet(), nullptr);
}

// For each id in the list, the dirt plists must name an icon path that is an existing regular
// file, while the unlisted id 4242 must yield no path at all.
TEST(DeviceSheetPictures, EveryShippedDeviceNamesAPictureOfTheBundle) {
    const DirtPlists plists = load_dirt_plists(CORVANE_MOUSE_RESOURCES);
    for (const uint32_t id : {1003u, 2004u, 3005u}) {
        SCOPED_TRACE(id);
        const auto path = device_icon_path(plists, id);
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(fs::is_regular_file(*path));
    }
    EXPECT_FALSE(device_icon_path(plists, 4242).has_value());
}

} // namespace
} // namespace corvane::mouse_pane

// The application-set selector over the in-process simulated mouse driver: the list and its selection,
// adding a set for a running application or a chosen file, switching, and removing after the alert.
#include "driverapi/requests.h"
#include "mouse_pane/appsets_view.h"
#include "platform/ae/fake_process_source.h"
#include "platform/cf/bundle.h"
#include "platform/iokit_host/in_process_backend.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;

using Titles = std::vector<std::string>;

// Concatenates piece times times; a count of zero or less gives an empty string.
std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Mode 0 sets no flags, so the process counts as an ordinary application; kModeOnlyBackground
// marks one to skip.
ae::ProcessInfo process(std::string name, uint32_t mode = 0) {
    ae::ProcessInfo info;
    info.name = std::move(name);
    info.mode = mode;
    return info;
}

TEST(AppsetNames, CutOnCharacterBoundariesAndLastMatchIsSelected) {
    // 16 two-byte characters: the 16th would end at byte 32, so only 15 fit in 31 bytes.
    const std::string long_label = repeated("é", 16);
    const std::string long_name = repeated("ab", 40) + repeated("€", 20); // 80 + 60 bytes
    const AppsetName cut = bounded_appset_name(long_label, long_name);
    EXPECT_EQ(cut.label, repeated("é", 15));
    EXPECT_EQ(cut.appname, repeated("ab", 40) + repeated("€", 15)); // 125 bytes: the 16th € would split
    EXPECT_EQ(bounded_appset_name("Mail", "Mail"), (AppsetName{"Mail", "Mail"}));

    // The selected index is 1-based and points to the last set whose appname matches, so
    // "firefox", found at 1 and 3, gives 3; no match or an empty list gives 0, the default item.
    const std::vector<AppsetName> sets{{"Web", "firefox"}, {"Mail", "mail"}, {"Web too", "firefox"}};
    EXPECT_EQ(selected_appset_index(sets, "firefox"), 3);
    EXPECT_EQ(selected_appset_index(sets, "mail"), 2);
    EXPECT_EQ(selected_appset_index(sets, "Default"), 0);
    EXPECT_EQ(selected_appset_index({}, "mail"), 0);
}

TEST(AppsetNames, RunningApplicationsAreNamedAsTheFrontApplicationIsReported) {
    ae::FakeProcessSource processes;
    const std::string very_long = repeated("x", 254) + "é"; // 256 bytes: the é does not fit in 255
    processes.add(process("firefox"));
    processes.add(process("indexer", ae::kModeOnlyBackground));
    processes.add(process(very_long));
    // The background-only indexer is left out, and the 256-byte name is cut at the character
    // boundary to its 254 x's.
    EXPECT_EQ(running_application_names(processes), (Titles{"firefox", repeated("x", 254)}));
    processes.fail_with(-1);
    // A failing process source yields an empty list instead of an error.
    EXPECT_TRUE(running_application_names(processes).empty());
}

class AppsetsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        // The driver must accept that the control panel is open before the view can read or change
        // sets.
        ASSERT_EQ(driver.driverInControlPanel(true), 1);
    }

    void make_view() {
        view_area = std::make_shared<ui::View>(ui::Rect{0, 0, 555, 330});
        AppsetsServices services;
        services.driver = &driver;
        services.localize = [this](std::string_view key) {
            return bundle.localized_string(key, "TrackDeck");
        };
        // Each switch is recorded before it reaches the driver, so tests can check both what the
        // view asked for and what the driver now edits.
        services.change_current_edit_app = [this](const std::string& label, const std::string& appname) {
            edits.push_back({label, appname});
            driver.driverCurrentEditApp(label, appname);
        };
        services.notify_reload = [this] {
            // Counts the request, then reloads the view inside the callback, so the list is
            // rebuilt before the view's own action returns.
            ++reloads;
            view->onReload();
        };
        services.processes = &processes;
        services.applications_folder = "/usr/share/applications";
        // The open panel and the alert only keep their completions; a test answers later by
        // calling open_done or alert_done.
        services.run_open_panel = [this](const std::string& directory, auto done) {
            panel_directory = directory;
            open_done = std::move(done);
        };
        services.run_alert = [this](const std::string& message, const std::string& info,
                                    const std::string& ok, auto done) {
            alert = Titles{message, info, ok};
            alert_done = std::move(done);
        };
        // std::move only casts, so the controls are built with services.localize before the
        // services are moved into the view.
        view.emplace(make_appsets_controls(*view_area, services.localize), std::move(services));
    }

    void create_set(std::string_view label, std::string_view appname) {
        // Making an unknown label and appname the edited set adds it to the driver, as driver_sets
        // later shows.
        ASSERT_EQ(driver.driverCurrentEditApp(label, appname), 1);
    }
    std::vector<AppsetName> driver_sets() {
        std::vector<AppsetName> sets;
        AppsetName set;
        // Reads sets from index 1 upward and stops at the first index the driver does not answer
        // with 1.
        for (int16_t index = 1; driver.driverGetAppName(index, set.label, set.appname) == 1; ++index)
            sets.push_back(set);
        return sets;
    }
    std::string edited_appname() {
        AppsetName edited;
        EXPECT_EQ(driver.driverQueryEditApp(edited.label, edited.appname), 1);
        return edited.appname;
    }
    ui::PopUpButton& list() { return *view->controls().appsetsList; }
    ui::PopUpButton& add() { return *view->controls().addButton; }
    bool remove_enabled() { return view->controls().removeButton->is_enabled(); }
    // Opening the pull-down rebuilds its items first; the index must be above 0 because item 0 is
    // the "Add…" title.
    void choose_in_add_menu(std::string_view title) {
        add().user_will_open();
        const int64_t index = add().index_of_item_with_title(title);
        ASSERT_GT(index, 0) << title;
        ASSERT_TRUE(add().user_chose(index).ok());
    }

    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    cf::Bundle bundle{
        *cf::Bundle::create(std::filesystem::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane")};
    ae::FakeProcessSource processes;
    std::shared_ptr<ui::View> view_area;
    std::optional<TDAppsetsView> view;
    std::vector<AppsetName> edits;
    int reloads = 0;
    std::string panel_directory;
    std::function<void(int32_t, const std::vector<std::string>&)> open_done;
    Titles alert;
    std::function<void(int32_t)> alert_done;
};

TEST_F(AppsetsViewTest, ListShowsEverySetAndSwitchingSelectsItForEditing) {
    create_set("Web", "firefox");
    create_set("Mail", "thunderbird");
    make_view();
    EXPECT_EQ(list().item_titles(), (Titles{"All Applications", "", "Web", "Mail"}));
    // Item tags are set numbers counted from 1, with 0 for the default item; Mail, the set
    // create_set made current last, is set 2.
    EXPECT_EQ(list().selected_item()->tag(), 2);
    EXPECT_TRUE(remove_enabled());

    ASSERT_TRUE(list().user_chose(list().index_of_item_with_title("Web")).ok());
    EXPECT_EQ(edits.back(), (AppsetName{"Web", "firefox"}));
    EXPECT_EQ(edited_appname(), "firefox");
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(list().title_of_selected_item(), "Web");

    ASSERT_TRUE(list().user_chose(0).ok());
    EXPECT_EQ(edits.back(), (AppsetName{"Default", "Default"}));
    EXPECT_EQ(edited_appname(), "Default");
    EXPECT_EQ(list().selected_item()->tag(), 0);
    EXPECT_FALSE(remove_enabled()) << "the default set cannot be removed";
    // Choosing existing sets only changes which one is edited; the driver still holds both.
    EXPECT_EQ(driver_sets().size(), 2U) << "switching creates and removes nothing";
}

TEST_F(AppsetsViewTest, SetsWithOneLabelAllAppear) {
    create_set("Web", "firefox");
    create_set("Web", "chromium");
    make_view();
    EXPECT_EQ(list().item_titles(), (Titles{"All Applications", "", "Web", "Web"}));
    // Of two sets labelled Web, the one made current last (chromium) is selected, yet choosing
    // item 2 edits firefox: items match sets by position, not by label.
    EXPECT_EQ(list().selected_item()->tag(), 2);
    ASSERT_TRUE(list().user_chose(2).ok());
    EXPECT_EQ(edits.back(), (AppsetName{"Web", "firefox"}));
}

TEST_F(AppsetsViewTest, AFailedDriverReadLeavesOnlyTheDefaultItem) {
    create_set("Web", "firefox");
    make_view();
    simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 1,
                                  iokit::kIOReturnError, 0);
    view->onReload();
    // After the failed read, only the default item and the separator remain, and the default is
    // selected.
    EXPECT_EQ(list().item_titles(), (Titles{"All Applications", ""}));
    EXPECT_EQ(list().selected_item()->tag(), 0);
}

TEST_F(AppsetsViewTest, AddingARunningApplicationCreatesItsSetWithinTheDriversBounds) {
    const std::string long_name = repeated("é", 70); // 140 bytes
    processes.add(process("firefox"));
    processes.add(process("indexer", ae::kModeOnlyBackground));
    processes.add(process(long_name));
    make_view();

    add().user_will_open();
    // The add menu lists foreground applications between its title and a separator, then "Other…";
    // the background indexer is left out.
    EXPECT_EQ(add().item_titles(), (Titles{"Add…", "firefox", long_name, "", "Other…"}));
    add().user_will_open(); // rebuilt, not appended to
    EXPECT_EQ(add().item_count(), 5U);

    choose_in_add_menu("firefox");
    EXPECT_EQ(add().index_of_selected_item(), 0) << "the pull-down goes back to its title";
    choose_in_add_menu(long_name);
    // The 140-byte name becomes a 15-character label (30 bytes) and an appname of 63 characters
    // (126 bytes); a 64th would make 128.
    const std::vector<AppsetName> expected{{"firefox", "firefox"}, {repeated("é", 15), repeated("é", 63)}};
    EXPECT_EQ(driver_sets(), expected);
    EXPECT_EQ(edited_appname(), repeated("é", 63));
    EXPECT_EQ(list().item_titles(), (Titles{"All Applications", "", "firefox", repeated("é", 15)}));
    EXPECT_EQ(list().selected_item()->tag(), 2);
    EXPECT_TRUE(remove_enabled());
}

TEST_F(AppsetsViewTest, BrowsingTakesTheChosenFilesNameWithoutItsExtension) {
    make_view();
    choose_in_add_menu("Other…");
    // The panel opens in the services' applications folder.
    EXPECT_EQ(panel_directory, "/usr/share/applications");
    ASSERT_TRUE(open_done);
    open_done(0, {});
    open_done(1, {});
    // A result of 0 counts as cancel, and a result of 1 with no paths is ignored; neither reloads.
    EXPECT_TRUE(driver_sets().empty()) << "a cancelled or empty answer adds nothing";
    EXPECT_EQ(reloads, 0);

    // Only the first path is used, and its name without directory or extension becomes both label
    // and appname.
    open_done(1, {"/usr/share/applications/gimp.desktop", "/opt/other.desktop"});
    EXPECT_EQ(driver_sets(), (std::vector<AppsetName>{{"gimp", "gimp"}}));
    EXPECT_EQ(list().title_of_selected_item(), "gimp");
}

TEST_F(AppsetsViewTest, RemovingAsksFirstAndDeletesOnlyTheEditedSet) {
    create_set("Web", "firefox");
    create_set("Mail", "thunderbird");
    make_view();

    view->controls().removeButton->perform_click();
    ASSERT_TRUE(alert_done);
    // The alert names the set being edited, Mail, and offers Remove as its confirming button.
    EXPECT_EQ(alert[0], "Remove this application’s settings?");
    EXPECT_NE(alert[1].find("“Mail”"), std::string::npos) << alert[1];
    EXPECT_EQ(alert[2], "Remove");
    alert_done(0);
    EXPECT_EQ(driver_sets().size(), 2U) << "cancel keeps the set";

    // Answering 1 deletes only Mail, switches editing to Default, rebuilds the list without Mail,
    // selects the default item and disables Remove.
    alert_done(1);
    EXPECT_EQ(driver_sets(), (std::vector<AppsetName>{{"Web", "firefox"}}));
    EXPECT_EQ(edits.back(), (AppsetName{"Default", "Default"}));
    EXPECT_EQ(edited_appname(), "Default");
    EXPECT_EQ(list().item_titles(), (Titles{"All Applications", "", "Web"}));
    EXPECT_EQ(list().selected_item()->tag(), 0);
    EXPECT_FALSE(remove_enabled());

    alert_done(1); // a second answer while the default set is edited
    // With the default set edited, a further confirmation removes nothing, so Web survives.
    EXPECT_EQ(driver_sets().size(), 1U);
}

} // namespace
} // namespace corvane::mouse_pane

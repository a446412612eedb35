// The keyboard pane's core against an agent stand-in in this process (a second Apple-event process
// registered as 'KXBK' whose answers the test sets): the version record's size and version checks, the
// refusal of every event but 'gkdi' for a wrong agent, the active keyboard, the launch watch on a manual
// clock, the warning texts and the requests' fallbacks. The real agent is in the process tests.
#include "keyboard_pane/kbd_device_view.h"
#include "keyboard_pane/kbd_prefs_pane.h"
#include "loop_fixture.h"
#include "platform/ae/transport.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/recording_painter.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"
#include "protocols/keyboard_events.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace corvane::keyboard_pane {
namespace {

namespace fs = std::filesystem;
namespace kbd = protocols::keyboard;
using ae::AppleEvent;
using ae::Descriptor;

// The folder holding the pane bundle and KXDevices.kxdev, as set for the build.
const fs::path kResources = CORVANE_KEYBOARD_RESOURCES;

// Starts nothing: what it was asked to start stays in `launched`.
class ListLauncher final : public workspace::Launcher {
public:
    // The executables asked for, in launch order. Nothing is ever run.
    std::vector<fs::path> launched;
    // When set, every application launch fails with kIoErr and nothing is recorded.
    bool fail = false;

protected:
    base::Status do_open_url(std::string_view) override { return base::Status(); }
    base::Status do_open_file(const fs::path&) override { return base::Status(); }
    base::Status do_launch_application(const fs::path& executable, const std::vector<std::string>&) override {
        if (fail)
            return base::Error(base::kIoErr, "refused");
        launched.push_back(executable);
        return base::Status();
    }
};

// The pane's bundle with the device bundle and executables standing in for the agent and the helper.
fs::path make_pane_bundle(const fs::path& folder) {
    // Builds a fresh copy of the pane bundle in `folder`. It adds the device file and two stub
    // apps, each with an Info.plist naming "run" as its executable and a shebang-only script. The
    // launch paths the pane builds from the bundle therefore exist.
    const fs::path bundle = folder / "KeyDeck.prefPane";
    fs::create_directories(bundle);
    fs::copy(kResources / "KeyDeck.prefPane", bundle, fs::copy_options::recursive);
    const fs::path support = bundle / "Contents/Resources/Support";
    fs::create_directories(support);
    fs::copy(kResources / "KXDevices.kxdev", support / "KXDevices.kxdev", fs::copy_options::recursive);
    for (const char* app : {"KeyDeck Background", "AddLoginItem"}) {
        const fs::path contents = support / (std::string(app) + ".app") / "Contents";
        fs::create_directories(contents / "MacOS");
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>run</string></dict></plist>\n";
        std::ofstream(contents / "MacOS/run") << "#!/bin/sh\n";
        fs::permissions(contents / "MacOS/run", fs::perms::owner_all);
    }
    return bundle;
}

// A count of -1 means "as many as listed". An explicit count lets a case claim more or fewer
// keyboards than listed. IDs past the size of kbd_id_list are dropped. With a beta version of 1,
// version 0x0180 reads "1.8r1".
kbd::keyboard_version_info agent_record(uint16_t version, std::vector<uint32_t> ids, int16_t count = -1) {
    kbd::keyboard_version_info info;
    info.bkgd_version = version;
    info.bkgd_beta_version = 1;
    info.num_kybds = count >= 0 ? count : static_cast<int16_t>(ids.size());
    for (std::size_t i = 0; i < ids.size() && i < info.kbd_id_list.size(); ++i)
        info.kbd_id_list[i] = ids[i];
    return info;
}

class KbdPaneCoreTest : public ::testing::Test {
protected:
    // The pane's own process is registered as 'sprf'. A failure leaves transport or bundle empty
    // and fails the test.
    KbdPaneCoreTest() {
        auto host = ae::Transport::create(
            loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
        EXPECT_TRUE(host.ok()) << host.error().context();
        if (host.ok())
            transport = std::move(*host);
        auto opened = cf::Bundle::create(make_pane_bundle(root.path()));
        EXPECT_TRUE(opened.ok());
        if (opened.ok())
            bundle.emplace(std::move(*opened));
    }
    // The pane is destroyed first, then the agent, then the transport. This happens in the
    // destructor body, before any member is destroyed, because the pane's context points at the
    // transport.
    ~KbdPaneCoreTest() override {
        pane.reset();
        agent.reset();
        transport.reset();
    }

    // The agent stand-in: answers 'gkdi' with `kinf` (absent when null) and every other request with
    // result 0 and the values below; records the IDs of what it got.
    void start_agent() {
        // Registered under kAgentSignature, so the events the pane sends to the agent land here.
        auto created = ae::Transport::create(
            loop,
            ae::ProcessIdentity{kbd::kAgentSignature, base::fourcc("APPL"), "KeyDeck Background", 0, {}});
        ASSERT_TRUE(created.ok()) << created.error().context();
        agent = std::move(*created);
        // Installs one handler for each event the protocol lists. Each handler records the event
        // ID and answers with direct object 0, plus the fixed value for the few get events handled
        // below.
        for (const auto& entry : kbd::events()) {
            const ae::AEEventID id = entry.event_id;
            (void)agent->handlers().install(
                kbd::kEventClass, id, [this, id](const AppleEvent&, AppleEvent& reply) {
                    received.push_back(id);
                    (void)reply.put_param(ae::kKeyDirectObject, Descriptor::int16(0));
                    // With kinf null the reply has no 'kinf' parameter at all, which the first
                    // test treats as a missing record.
                    if (id == kbd::kGetKeyboardInfoEvent && kinf)
                        (void)reply.put_param(kbd::kKeyboardInfoKeyword, Descriptor::raw(*kinf));
                    if (id == kbd::kGetKeyTypeEvent)
                        (void)reply.put_param(kbd::kActionTypeKeyword, Descriptor::int16(2));
                    if (id == kbd::kGetScrollSpeedEvent)
                        (void)reply.put_param(kbd::kScrollSpeedKeyword, Descriptor::int32(3));
                    if (id == kbd::kGetFLockAtStartupEvent)
                        (void)reply.put_param(kbd::kFLockKeyword, Descriptor::int16(0));
                    return 0;
                });
        }
    }

    // Each call builds a new pane in place of the old one. It resets device_changes and replaces
    // the observation, so the count belongs to this pane only; tests call it once per case in
    // their loops.
    KDPrefsPane& make_pane() {
        PaneContext context;
        context.loop = &loop;
        context.transport = transport.get();
        context.launcher = &launcher;
        context.bundle = bundle ? &*bundle : nullptr;
        context.preferences = &preferences;
        context.notifications = &notifications;
        pane.emplace(context);
        device_changes = 0;
        // A nullptr sender means notifications from any sender are counted.
        observation = notifications.add_observer(kDeviceChangeNotification, nullptr,
                                                 [this](const ui::Notification&) { ++device_changes; });
        return *pane;
    }

    corvane::test::PrivateRoot root;
    runloop::test::Watchdog watchdog;
    runloop::ManualClock clock;
    // The loop runs on the manual clock, so timers fire only when a test advances it. That makes
    // the tick counts in the launch-watch tests exact.
    runloop::RunLoop loop{clock};
    std::unique_ptr<ae::Transport> transport;
    std::unique_ptr<ae::Transport> agent;
    // By default the record is version 0x0180 with one keyboard, 100, which the tests below show
    // the pane accepts.
    std::optional<std::vector<uint8_t>> kinf = agent_record(0x0180, {100}).encode();
    std::vector<ae::AEEventID> received;
    // The stand-in's result for each request (0 unless set).
    std::map<ae::AEEventID, int16_t> results;
    std::optional<cf::Bundle> bundle;
    ListLauncher launcher;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    ui::NotificationCenter notifications;
    ui::Observation observation;
    int device_changes = 0;
    // Kept in an optional so make_pane can rebuild it in place.
    std::optional<KDPrefsPane> pane;
};

// Each case cuts the encoded record down, or pads it with 0xEE, to the given size. The cases
// bracket 68 bytes: 67 bytes and shorter are not copied, while 68 and 80 are. Trailing bytes past
// what the pane needs are therefore ignored.
TEST_F(KbdPaneCoreTest, AVersionRecordShorterThanItsSizeCountsAsAbsent) {
    start_agent();
    struct Case {
        std::optional<std::size_t> size; // nothing: no 'kinf' at all
        bool copied;
    };
    const std::vector<uint8_t> full = agent_record(0x0180, {100}).encode();
    for (const Case& c : {Case{std::nullopt, false}, Case{0, false}, Case{20, false}, Case{67, false},
                          Case{68, true}, Case{80, true}}) {
        SCOPED_TRACE(c.size ? std::to_string(*c.size) : "absent");
        if (c.size) {
            std::vector<uint8_t> bytes = full;
            bytes.resize(*c.size, 0xEE);
            kinf = bytes;
        } else {
            kinf.reset();
        }
        KDPrefsPane& p = make_pane();
        p.mainViewDidLoad();
        // The connection holds even when the record is not copied.
        EXPECT_TRUE(p.isConnected());
        if (c.copied) {
            EXPECT_EQ(p.warningFlags(), 0);
            EXPECT_EQ(p.activeDevice(), 100);
            EXPECT_EQ(p.versionString(2), "1.8r1");
        } else {
            // The record stays as it was (all zero), which is no agent version this pane works with.
            EXPECT_EQ(p.warningFlags(), WarningIncorrectVersion | WarningNoKeyboardDevice);
            EXPECT_EQ(p.activeDevice(), 0);
        }
    }
}

// Version 0x0181 differs from the pane's 0x0180, so every request but 'gkdi' is answered locally.
// Setters return -1, and getters give the same fallbacks as with no agent: type -1, speed 1,
// F-lock true, no URL.
TEST_F(KbdPaneCoreTest, AnAgentOfAnotherVersionIsRefusedEverythingButItsVersionRecord) {
    kinf = agent_record(0x0181, {100}).encode();
    start_agent();
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    EXPECT_TRUE(p.isConnected()) << "a wrong version does not end the connection";
    EXPECT_EQ(p.warningFlags(), WarningIncorrectVersion | WarningNoKeyboardDevice);
    EXPECT_EQ(p.activeDevice(), 0);
    const WarningTexts texts = p.warningTexts();
    EXPECT_EQ(texts.title, "KeyDeck Background does not match this pane.");
    EXPECT_NE(
        texts.info.find("This pane (version 1.8r1) needs KeyDeck Background of the same version, but the "
                        "one running is version 1.8.1r1."),
        std::string::npos)
        << texts.info;

    // Cleared so that only what the requests below send is counted.
    received.clear();
    EXPECT_EQ(p.setKeyActionURL("https://example.com/", 0), -1);
    EXPECT_EQ(p.setKeyActionType(0, 0), -1);
    EXPECT_EQ(p.setScrollSpeed(3), -1);
    EXPECT_EQ(p.setFLockEnabledAtStart(false), -1);
    EXPECT_EQ(p.getKeyActionType(0), -1);
    EXPECT_EQ(p.getKeyActionURL(0), std::nullopt);
    EXPECT_EQ(p.getScrollSpeed(), 1);
    EXPECT_TRUE(p.getFLockEnabledAtStart());
    EXPECT_TRUE(received.empty()) << "nothing but 'gkdi' reaches the agent";
    kbd::keyboard_version_info info;
    EXPECT_TRUE(p.getKeyboardInfo(info));
    EXPECT_EQ(received, std::vector<ae::AEEventID>{kbd::kGetKeyboardInfoEvent});
}

// The pane looks at the first num_kybds IDs, at most ten, and takes the largest. With {300, 200}
// and a count of 1, only 300 is seen. With {200, 300, 0xFFFFFFFF} and a count of 2, the third ID
// is never looked at, so the answer is 300. An ID with no device file still becomes active but
// raises WarningNoKeyboardDevice.
TEST_F(KbdPaneCoreTest, TheActiveKeyboardIsTheLargestOfTheListedIdentifiers) {
    start_agent();
    struct Case {
        kbd::keyboard_version_info record;
        int32_t active;
        int32_t warnings;
    };
    const Case cases[] = {
        // Only the first ten of twelve are looked at.
        {agent_record(0x0180, {7, 100, 9, 1, 2, 3, 4, 5, 6, 8}, 12), 100, 0},
        {agent_record(0x0180, {300, 200}, 1), 300, 0},
        {agent_record(0x0180, {200, 300, 0xFFFFFFFF}, 2), 300, 0},
        {agent_record(0x0180, {}), 0, WarningNoKeyboardDevice},
        // An identifier no device file names, and one with the top bit set (negative).
        {agent_record(0x0180, {555}), 555, WarningNoKeyboardDevice},
        {agent_record(0x0180, {0x80000064}), static_cast<int32_t>(0x80000064), WarningNoKeyboardDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        kinf = c.record.encode();
        KDPrefsPane& p = make_pane();
        p.mainViewDidLoad();
        EXPECT_EQ(p.activeDevice(), c.active);
        EXPECT_EQ(p.warningFlags(), c.warnings);
        // Each mainViewDidLoad sends exactly one device-change notification.
        EXPECT_EQ(device_changes, 1);
        if (c.warnings == 0) {
            ASSERT_TRUE(p.deviceNib().has_value());
            EXPECT_EQ(p.getDirtDeviceName(),
                      c.active == 100 ? "Corvane KX-100 Keyboard" : "Corvane KX-300 Wireless Keyboard");
        }
        // The same keyboard again changes nothing and tells nobody.
        p.handleUpdateKeyboardEvent();
        EXPECT_EQ(device_changes, c.active != 0 ? 1 : 2);
    }

    // "OverrideKeyboardID" replaces a keyboard that was found, never none.
    preferences.set_value("OverrideKeyboardID", cf::Value::integer(200), kPaneDomain,
                          cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    kinf = agent_record(0x0180, {100}).encode();
    make_pane().mainViewDidLoad();
    EXPECT_EQ(pane->activeDevice(), 200);
    EXPECT_EQ(pane->getDirtDeviceName(), "Corvane KX-200 Keyboard");
    kinf = agent_record(0x0180, {}).encode();
    make_pane().mainViewDidLoad();
    EXPECT_EQ(pane->activeDevice(), 0);
}

// No agent is started. Loading launches AddLoginItem and then KeyDeck Background, and shows the
// waiting warning at once. The watch stays on through 21 one-second ticks. The 22nd tick gives up,
// and nothing is launched again after that.
TEST_F(KbdPaneCoreTest, TheLaunchWatchWaitsTwentyOneTicksForAnAgentThatNeverStarts) {
    corvane::test::CapturedStderr errors;
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    EXPECT_EQ(errors.finish(), "");
    ASSERT_EQ(launcher.launched.size(), 2u);
    EXPECT_NE(launcher.launched[0].string().find("/Support/AddLoginItem.app/"), std::string::npos);
    EXPECT_NE(launcher.launched[1].string().find("/Support/KeyDeck Background.app/"), std::string::npos);
    EXPECT_EQ(p.warningFlags(), WarningWaitingForBackground | WarningNoKeyboardDevice);
    EXPECT_EQ(p.warningTexts().title, "Starting KeyDeck Background…");
    EXPECT_EQ(device_changes, 1) << "the warning is shown at once";
    EXPECT_TRUE(p.backgroundAppTimerIsRunning());

    for (int tick = 1; tick <= 21; ++tick) {
        runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
        ASSERT_TRUE(p.isWarning(WarningWaitingForBackground)) << "tick " << tick;
        ASSERT_TRUE(p.backgroundAppTimerIsRunning()) << "tick " << tick;
    }
    // The 22nd second: waiting turns into WarningNoBackgroundApp and the timer stops.
    runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
    EXPECT_EQ(p.warningFlags(), WarningNoBackgroundApp | WarningNoKeyboardDevice);
    EXPECT_FALSE(p.backgroundAppTimerIsRunning());
    EXPECT_EQ(p.warningTexts().title, "KeyDeck Background is not running.");
    runloop::advance_and_run(loop, clock, std::chrono::seconds(5));
    EXPECT_EQ(launcher.launched.size(), 2u) << "no further try";
}

// With launches failing, the first launch (AddLoginItem) writes its failure to stderr. The pane
// skips the wait and goes straight to WarningNoBackgroundApp.
TEST_F(KbdPaneCoreTest, AnAgentThatCannotBeLaunchedLeavesNoAgent) {
    launcher.fail = true;
    corvane::test::CapturedStderr errors;
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    EXPECT_EQ(errors.finish(), "KeyDeck.prefPane - Launch of AddLoginItem.app Failed\n");
    EXPECT_EQ(p.warningFlags(), WarningNoBackgroundApp | WarningNoKeyboardDevice);
    EXPECT_FALSE(p.backgroundAppTimerIsRunning());
}

// An agent that appears after the first tick is found on the next one. The warnings clear, the
// timer stops, and the default record makes 100 active.
TEST_F(KbdPaneCoreTest, AnAgentThatStartsDuringTheWatchConnects) {
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
    EXPECT_TRUE(p.isWarning(WarningWaitingForBackground));
    start_agent();
    runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
    EXPECT_EQ(p.warningFlags(), 0);
    EXPECT_FALSE(p.backgroundAppTimerIsRunning());
    EXPECT_EQ(p.activeDevice(), 100);
}

TEST_F(KbdPaneCoreTest, RequestsFallBackWhenTheAgentIsGone) {
    start_agent();
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    // These are the fake agent's fixed answers: type 2, speed 3, and F-lock 0, read as false.
    EXPECT_EQ(p.getKeyActionType(3), 2);
    EXPECT_EQ(p.getScrollSpeed(), 3);
    EXPECT_FALSE(p.getFLockEnabledAtStart());
    // With the agent gone, getters fall back to -1, 1, true and no URL. A setter returns
    // kProcNotFound, unlike the -1 given to an agent of the wrong version.
    agent.reset();
    EXPECT_EQ(p.getKeyActionType(3), -1);
    EXPECT_EQ(p.getScrollSpeed(), 1);
    EXPECT_TRUE(p.getFLockEnabledAtStart());
    EXPECT_EQ(p.getKeyActionURL(0), std::nullopt);
    EXPECT_EQ(p.setScrollSpeed(2), ae::kProcNotFound);
}

// The device views against the stand-in: what a key shows after a refused change, and a chain of key
// pop-ups that loops.
class KbdDeviceViewTest : public KbdPaneCoreTest {
protected:
    // The window is brought to the front and made the application's main window so sheets have
    // somewhere to attach. The URL sheet is loaded from the bundle's "URLSheet" layout on first
    // use and then reused, so the test can reach the same fields the view uses.
    KbdDeviceViewTest() {
        window->order_front();
        application.set_main_window(window.get());
        environment.application = &application;
        environment.url_sheet = [this]() -> std::shared_ptr<ComCorvaneKbdURLSheet> {
            if (!url_sheet) {
                auto layout = ui::load_layout(*bundle, "URLSheet");
                EXPECT_TRUE(layout.ok());
                auto loaded = ComCorvaneKbdURLSheet::load(application, std::move(*layout));
                EXPECT_TRUE(loaded.ok());
                url_sheet = *loaded;
            }
            return url_sheet;
        };
    }

    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(application, ui::Rect{0, 0, 595, 448});
    std::shared_ptr<ComCorvaneKbdURLSheet> url_sheet;
    ResponseEnvironment environment;
};

TEST_F(KbdDeviceViewTest, AURLTheAgentTakesWithARefusedTypeChangeLeavesTheKeyAsItWas) {
    start_agent();
    results[kbd::kSetKeyTypeEvent] = 1;
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    environment.pane = &p;
    auto loaded = load_device_view(environment, *bundle, "KX300Layout");
    ASSERT_TRUE(loaded.ok()) << loaded.error().context();
    auto responses = (*loaded)->responses();
    // KX300Layout has seven key pop-ups. The one tagged 16 offers only a web page or a file.
    ASSERT_EQ(responses.size(), 7u);
    EXPECT_EQ(responses[1]->tag(), 16);
    EXPECT_EQ(responses[1]->item_titles(),
              (std::vector<std::string>{"Open a Web Page…", "Open a File or Application…"}));
    auto* scroll_key = dynamic_cast<ComCorvaneKbdDeviceResponse*>((*loaded)->view()->view_with_tag(68));
    ASSERT_NE(scroll_key, nullptr);
    EXPECT_EQ(scroll_key->item_titles(),
              (std::vector<std::string>{"Open a Web Page…", "Open a File or Application…", "Eject",
                                        "Reverse Scrolling", "Middle Click"}));
    // The stand-in says every key ejects; the pop-up's face shows what the key does, once.
    EXPECT_EQ(scroll_key->tool_tip(), "Eject");
    EXPECT_EQ(scroll_key->selected_item()->tag(), kActionEject);
    ui::RecordingPainter painter;
    ui::DrawContext context{painter, metrics};
    // Drawing paints only the selected item's title, once.
    scroll_key->draw(context);
    EXPECT_EQ(painter.texts(), (std::vector<std::string>{"Eject"}));

    received.clear();
    // Choosing "Open a Web Page…" attaches the URL sheet to the window. Its field starts empty
    // because the key is of another type, and OK stays disabled until text is entered.
    ASSERT_TRUE(scroll_key->user_chose(scroll_key->index_of_item_with_tag(kActionLaunchURL)).ok());
    ASSERT_NE(window->attached_sheet(), nullptr);
    EXPECT_EQ(url_sheet->urlField()->string_value(), "") << "a key of another type starts empty";
    EXPECT_FALSE(url_sheet->okButton()->is_enabled());
    url_sheet->urlField()->select_text();
    ASSERT_TRUE(url_sheet->urlField()->insert_text("https://example.com/"));
    // OK sends both the URL event and the type event and closes the sheet. The key still shows
    // Eject afterwards.
    EXPECT_TRUE(url_sheet->okButton()->perform_click());
    EXPECT_EQ(window->attached_sheet(), nullptr);
    EXPECT_NE(std::find(received.begin(), received.end(), kbd::kSetKeyURLEvent), received.end());
    EXPECT_NE(std::find(received.begin(), received.end(), kbd::kSetKeyTypeEvent), received.end());
    EXPECT_EQ(scroll_key->tool_tip(), "Eject");
    EXPECT_EQ(scroll_key->selected_item()->tag(), kActionEject);

    // Cancel sends nothing.
    received.clear();
    ASSERT_TRUE(scroll_key->user_chose(scroll_key->index_of_item_with_tag(kActionLaunchURL)).ok());
    ASSERT_NE(window->attached_sheet(), nullptr);
    url_sheet->onCancel();
    EXPECT_EQ(std::find(received.begin(), received.end(), kbd::kSetKeyURLEvent), received.end());
}

// The layout holds two pop-ups: the first links to "second", and "second" links to `next`. A link
// back to the first, or to a name that does not exist, writes one line to stderr. Loading still
// succeeds with both pop-ups, and with no F-lock control the view has none.
TEST_F(KbdDeviceViewTest, AChainOfKeyPopUpsThatLoopsOrLinksToNothingEndsWithAMessage) {
    start_agent();
    KDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    environment.pane = &p;
    const std::string popup = "<dict><key>Class</key><string>PopUpButton</string><key>CustomClass</key>"
                              "<string>ComCorvaneKbdDeviceResponse</string>";
    // Two pop-ups; the second links to `next`.
    const auto write_layout = [&](const std::string& next) {
        corvane::test::write_text_file(
            bundle->resources_dir() / "Chain.layout",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>LayoutVersion</key>"
            "<integer>1</integer><key>Content</key><dict><key>Class</key><string>View</string><key>Frame</"
            "key>"
            "<array><integer>0</integer><integer>0</integer><integer>300</integer><integer>100</integer></"
            "array>"
            "<key>Subviews</key><array>" +
                popup +
                "<key>Name</key><string>firstKbdResponse</string><key>Tag</key><integer>22</integer>"
                "<key>Frame</key><array><integer>0</integer><integer>0</integer><integer>90</"
                "integer><integer>26"
                "</integer></array><key>NextKbdResponse</key><string>second</string></dict>" +
                popup +
                "<key>Name</key><string>second</string><key>Tag</key><integer>16</integer><key>Frame</"
                "key><array>"
                "<integer>100</integer><integer>0</integer><integer>90</integer><integer>26</integer></array>"
                "<key>NextKbdResponse</key><string>" +
                next + "</string></dict></array></dict></dict></plist>\n");
    };
    struct Case {
        const char* next;
        const char* message;
    };
    for (const Case& c :
         {Case{"firstKbdResponse", "KeyDeck.prefPane: Chain.layout: the key pop-ups' chain loops at "
                                   "\"firstKbdResponse\"\n"},
          Case{"nowhere", "KeyDeck.prefPane: Chain.layout: \"second\" links to \"nowhere\", which is no key "
                          "pop-up\n"}}) {
        // Chain.layout in the bundle is rewritten for each case, and load_device_view reads it
        // anew.
        write_layout(c.next);
        corvane::test::CapturedStderr errors;
        auto loaded = load_device_view(environment, *bundle, "Chain");
        EXPECT_EQ(errors.finish(), c.message);
        ASSERT_TRUE(loaded.ok()) << loaded.error().context();
        EXPECT_EQ((*loaded)->responses().size(), 2u);
        EXPECT_EQ((*loaded)->fLockEnabledAtStart(), nullptr);
    }
}

// In these two cases the low hex digit of the version appears as a third part only when it is
// nonzero: 0x0180 gives "1.8r1" and 0x0181 gives "1.8.1r1".
TEST(KbdPaneVersionString, WhichVersionAndThePanesOwn) {
    EXPECT_EQ(KDPrefsPane::versionString(0x0180, 1, true), "1.8r1");
    EXPECT_EQ(KDPrefsPane::versionString(0x0181, 1, true), "1.8.1r1");
}

// Each pop-up tag maps to a key identifier and to its menu entries' tags in menu order. Tags 5 and
// kScrollSpeedTag map to no key (-1), and the scroll-speed menu lists speeds 1 to 5.
TEST(KbdKeyTable, PopUpTagsNameTheirKeysAndEntries) {
    struct Case {
        int64_t tag;
        int16_t key;
        std::vector<int16_t> entries;
    };
    const Case cases[] = {
        {12, 2, {0, 1}},    {16, 1, {0, 1}},    {22, 0, {0, 1}},    {68, 5, {0, 1, 2, 4, 3}},
        {69, 3, {0, 1, 2}}, {70, 4, {0, 1, 2}}, {5, -1, {0, 1, 2}}, {kScrollSpeedTag, -1, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_identifier_for_tag(c.tag), c.key) << c.tag;
        std::vector<int16_t> tags;
        for (const MenuEntry& entry : menu_entries_for_tag(c.tag))
            tags.push_back(entry.tag);
        EXPECT_EQ(tags, c.entries) << c.tag;
    }
}

} // namespace
} // namespace corvane::keyboard_pane

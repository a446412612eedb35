/*
 * Runs the keyboard agent's state in this process against fakes kept under a private root. The
 * constructor builds the preferences and a workspace whose launcher and key poster write one
 * record file, plus an overlay and alerts that write one display file. It then builds the
 * KbdState, which points at all of them. Tests publish keyboards into the in-process registry,
 * call start() to run the agent's setup, and post messages. Each of start() and post() pumps the
 * run loop, so the agent has acted before a test reads recorded(), display_lines() or pref().
 */
#include "kbd_fixture.h"

#include "platform/workspace/internet_config.h"
#include "platform/workspace/recording_backends.h"
#include "protocols/keyboard_records.h"

namespace corvane::keyboard_agent::test {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;

KbdAgentTest::KbdAgentTest() {
    cf::PreferenceLocations locations;
    locations.user_dir = root.path() / "prefs/user";
    locations.by_host_dir = root.path() / "prefs/byhost";
    locations.any_user_dir = root.path() / "prefs/anyuser";
    locations.machine_id = "testmachine";
    preferences = std::make_unique<cf::Preferences>(locations);
    record_file = root.path() / "workspace-record.log";
    display_file = root.path() / "display.log";
    // The launcher and the key poster are both built from this record, so launches and posted keys
    // land in the one file that recorded() reads back.
    const workspace::WorkspaceRecord record(record_file);
    workspace.launcher = std::make_unique<workspace::RecordingLauncher>(record);
    workspace.internet_config =
        std::make_unique<workspace::InternetConfig>(*preferences, *workspace.launcher);
    workspace.keys = std::make_unique<workspace::RecordingKeyPoster>(record);
    // The raw pointer is taken before ownership moves into the workspace, so tests can script the
    // process list the agent sees.
    auto fake = std::make_unique<ae::FakeProcessSource>();
    processes = fake.get();
    workspace.processes = std::move(fake);
    overlay = std::make_unique<RecordingOverlay>(clock, display_file);
    alerts = std::make_unique<RecordingAlerts>(display_file);

    auto bundle =
        cf::Bundle::create(std::filesystem::path(CORVANE_KEYBOARD_RESOURCES) / "KeyDeck Background.app");
    // A missing bundle fails the test, but construction goes on and the state is given no bundle.
    EXPECT_TRUE(bundle.ok());
    state = std::make_unique<KbdState>(
        loop, services, *preferences, bundle ? std::optional<cf::Bundle>(std::move(*bundle)) : std::nullopt,
        [this]() -> std::optional<timespec> {
            // Wall time is wall_start plus the manual clock's time since its epoch. At 2.5 s this
            // gives 1'000'000'002 seconds and the leftover half second, counted in the clock's
            // duration.
            const auto since = clock.now().time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            return timespec{static_cast<time_t>(wall_start + seconds.count()),
                            static_cast<long>((since - seconds).count())};
        });
    state->log.set_sink([this](std::string_view text) { messages.append(text); });
    // These pointers do not own their targets. state is declared after all of them, so it is
    // destroyed first.
    state->workspace = &workspace;
    state->media_player = &player;
    state->overlay = overlay.get();
    state->alerts = alerts.get();
    state->support_folder = CORVANE_KEYBOARD_RESOURCES;
}

KbdAgentTest::~KbdAgentTest() {
    // Cleanup runs while the state still exists, so the agent can remove what it added to the
    // loop. The check below then expects no sources left.
    if (state)
        cleanup_backgroundapp(*state);
    state.reset();
    EXPECT_EQ(loop.source_count(), 0u);
}

std::shared_ptr<TestKeyboardState> KbdAgentTest::publish(std::size_t class_index, uint32_t keyboard_id,
                                                         uint8_t type, uint16_t driver_version,
                                                         uint16_t interface_version) {
    // The shared state is returned so a test can change what the fake keyboard reports. The beta
    // and hardware versions are fixed.
    auto keyboard = std::make_shared<TestKeyboardState>();
    keyboard->info.interface_version = interface_version;
    keyboard->info.driver_version = driver_version;
    keyboard->info.driver_beta_version = 3;
    keyboard->info.hardware_version = 0x0200;
    keyboard->info.keybd_type = type;
    keyboard->info.keyboardID = keyboard_id;
    auto service = registry.publish(std::string(dkbd::kServiceClasses.at(class_index).name),
                                    std::make_shared<TestKeyboard>(keyboard));
    EXPECT_TRUE(service.ok());
    // Only a successful publish is remembered for service_of().
    if (service)
        published.emplace_back(keyboard_id, service->registry_id);
    return keyboard;
}

iokit::Service KbdAgentTest::service_of(uint32_t keyboard_id) const {
    // This is a linear search. With a repeated keyboard ID the first one published wins, and an
    // unknown ID gives a default Service.
    for (const auto& [id, registry_id] : published)
        if (id == keyboard_id)
            return *registry.find_service(registry_id);
    return {};
}

int32_t KbdAgentTest::start() {
    const int32_t result = setup_backgroundapp(*state);
    pump();
    return result;
}

void KbdAgentTest::post(uint32_t keyboard_id, uint32_t message) {
    // The message goes out with a zero argument, and the loop is pumped so the agent has handled
    // it by the time post() returns.
    EXPECT_TRUE(registry.post_message(service_of(keyboard_id).registry_id, message, 0).ok());
    pump();
}

void KbdAgentTest::key_down(uint32_t keyboard_id, uint8_t code) {
    post(keyboard_id, dkbd::keyboard_message(dkbd::kCommandKeyDown, code));
}

void KbdAgentTest::key_up(uint32_t keyboard_id, uint8_t code) {
    post(keyboard_id, dkbd::keyboard_message(dkbd::kCommandKeyUp, code));
}

std::vector<workspace::RecordedAction> KbdAgentTest::recorded() const {
    auto actions = workspace::read_record(record_file);
    EXPECT_TRUE(actions.ok());
    return actions ? *actions : std::vector<workspace::RecordedAction>{};
}

std::vector<std::string> KbdAgentTest::display_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(corvane::test::read_text_file(display_file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

cf::Value KbdAgentTest::pref(const std::string& key) {
    (void)preferences->reload(kKeyboardDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    return preferences->copy_value(key, kKeyboardDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

void KbdAgentTest::set_pref(const std::string& key, cf::Value value) {
    // Synchronizing writes the value out, and a failed synchronize fails the test.
    preferences->set_value(key, std::move(value), kKeyboardDomain, cf::UserScope::CurrentUser,
                           cf::HostScope::AnyHost);
    EXPECT_TRUE(
        preferences->synchronize(kKeyboardDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
}

} // namespace corvane::keyboard_agent::test

/*
 * Turns the key codes the driver reports into actions. A key down either acts directly (browser,
 * media player, launch and log-out keys) or goes through kbd_handle_programmable_key to the key's
 * stored type in state.keys. A key up acts only for the programmable keys and for fast forward and
 * rewind; other codes are only logged. Browser commands pick a running browser from kBrowsers,
 * bring it to the front and post its key sequence. Play/pause can open the player and then retry
 * through a MediaRetry entry in state.media_retries. The entry's repeating timer runs until the
 * command is taken or the ticks run out, or until cleanup_iTunes_timer_events cancels it.
 */
#include "keyboard_agent/keys/key_actions.h"

#include "keyboard_agent/keys/key_data.h"
#include "platform/base/paths.h"
#include "platform/workspace/finder.h"

#include <cstdlib>
#include <string>

namespace corvane::keyboard_agent {
namespace {

using workspace::KeyDirection;

// Creator code given when starting an Internet Config instance, both for URL launches and for
// reading the home page.
constexpr ae::FourCharCode kURLCreator = base::fourcc("KXBK");
// Capacity requested from get_pref for the home-page value; launch_home_page still bounds the
// length by the bytes actually returned.
constexpr std::size_t kHomePageBufferBytes = 1024;

// The service's registry ID, widened to fill the "0x%lx" fields of the log messages.
unsigned long service_text(const iokit::Service& service) {
    return static_cast<unsigned long>(service.registry_id);
}

// One entry of a keystroke sequence.
struct Keystroke {
    // character is 0 for modifier strokes; send_kbd_keystroke posts a press for a nonzero key_down
    // and a release for zero.
    uint16_t character;
    uint16_t key_code;
    uint32_t key_down;
};

// Key codes posted for the modifiers, used only as the first and last strokes of a sequence.
constexpr uint16_t kCommand = 55;
constexpr uint16_t kOption = 58;

// Command (and Option) down, the key down and up, the modifiers up in reverse order.
template <std::size_t N>
struct Sequence {
    // A plain array keeps each sequence constexpr, and it converts to the spans stored in
    // kBrowsers.
    Keystroke strokes[N];
};
constexpr Sequence<4> command_chord(uint16_t character, uint16_t key_code) {
    return {{{0, kCommand, 1}, {character, key_code, 1}, {character, key_code, 0}, {0, kCommand, 0}}};
}

struct Browser {
    const char* name;
    // Indexed by the BrowserCommand value, so this order must match the enum: Forward, Back,
    // Refresh, Favorites, Stop.
    std::span<const Keystroke> sequences[5]; // forward, back, refresh, favorites, stop
};

constexpr auto kForward = command_chord(']', 30);
constexpr auto kBack = command_chord('[', 33);
constexpr auto kRefresh = command_chord('R', 15);
constexpr auto kStop = command_chord('.', 47);
constexpr auto kFavoritesIE = command_chord('2', 19);
// This Favorites command also holds Option, so it is six strokes and is not built with
// command_chord.
constexpr Sequence<6> kFavoritesSafari{
    {{0, kCommand, 1}, {0, kOption, 1}, {'B', 11, 1}, {'B', 11, 0}, {0, kOption, 0}, {0, kCommand, 0}}};

// Searched in order, so a process name that contains both names matches the first entry.
const Browser kBrowsers[] = {
    {"Safari", {kForward.strokes, kBack.strokes, kRefresh.strokes, kFavoritesSafari.strokes, kStop.strokes}},
    {"Internet Explorer",
     {kForward.strokes, kBack.strokes, kRefresh.strokes, kFavoritesIE.strokes, kStop.strokes}},
};

// A substring match: any process whose name contains a browser's name counts. The pointer is into
// kBrowsers, which lives for the whole program.
const Browser* match_running_browser(const std::string& process_name) {
    for (const Browser& browser : kBrowsers)
        if (process_name.find(browser.name) != std::string::npos)
            return &browser;
    return nullptr;
}

struct FoundBrowser {
    ae::ProcessSerialNumber psn;
    const Browser* browser = nullptr;
};

// Two passes over one process list. The front process wins if it is a browser; otherwise the first
// browser in list order is used. If front_process gives nothing, only the second pass runs.
// Returns nothing when the list cannot be read or no browser runs.
std::optional<FoundBrowser> find_running_browser(KbdState& state) {
    ae::ProcessSource& source = *state.workspace->processes;
    auto processes = source.processes();
    if (!processes)
        return std::nullopt;
    if (auto front = source.front_process()) {
        for (const auto& process : *processes)
            if (process.psn == *front)
                if (const Browser* browser = match_running_browser(process.name))
                    return FoundBrowser{process.psn, browser};
    }
    for (const auto& process : *processes)
        if (const Browser* browser = match_running_browser(process.name))
            return FoundBrowser{process.psn, browser};
    return std::nullopt;
}

// Every key is posted whatever happened to the one before, so that no modifier is left down.
void send_kbd_keystroke(KbdState& state, std::span<const Keystroke> sequence) {
    for (const Keystroke& stroke : sequence)
        (void)state.workspace->keys->post_keyboard_event(
            stroke.character, stroke.key_code, stroke.key_down ? KeyDirection::Down : KeyDirection::Up);
}

void launch_calculator(KbdState& state) {
    // A missing string and an empty one are both treated as "not set".
    const auto path = state.localized("keyCalculatorPath");
    if (!path || path->empty()) {
        state.log.KbdInfo("Calculator key pressed but not set\n");
        return;
    }
    (void)state.workspace->launcher->launch_application(*path);
}

void open_desktop_folder(KbdState& state) {
    // Without HOME or without a Desktop directory, the log message is the only effect. The
    // error_code overload keeps is_directory from throwing.
    const char* home = std::getenv("HOME");
    std::error_code error;
    const std::filesystem::path desktop =
        home != nullptr ? std::filesystem::path(home) / "Desktop" : std::filesystem::path();
    if (desktop.empty() || !std::filesystem::is_directory(desktop, error)) {
        // The message has always named the home page.
        state.log.KbdInfo("Unable to get reference for the user's home page\n");
        return;
    }
    (void)state.workspace->launcher->open_file(desktop);
}

void log_out(KbdState& state) {
    if (!state.transport)
        return;
    // Nothing is sent without a transport, and the send's result is ignored.
    const ae::AppleEvent event = ae::AppleEvent::make(ae::kCoreEventClass, ae::kAELogOut, ae::kSystemProcess);
    (void)state.transport->send(event, ae::SendOptions{});
}

// The same codes as the cases of kbd_notify_keydown. kbd_notify_keyup uses it only to choose a
// verbose log over an error log for codes it does not act on.
bool is_known_key_code(uint8_t code) {
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 19:
    case 21:
    case 22:
    case 24:
    case 33:
    case 34:
    case 35:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
        return true;
    default:
        return false;
    }
}

// Runs on each timer tick, every kMediaRetryInterval. Each tick counts an attempt and transmits
// again. The timer stops and the entry is removed once the command is taken or after
// kMediaRetryTicks attempts: 26 ticks of 0.2 s, about 5.2 s. The entry is found by its address,
// which is the pointer the timer's lambda holds.
void audio_event_timer_handler(KbdState& state, MediaRetry* retry) {
    ++retry->attempts;
    const bool taken = state.media_player != nullptr && state.media_player->transmit(retry->event_id);
    // A missing player counts as not taken, so the timer runs out its ticks.
    if (!taken && retry->attempts < kMediaRetryTicks)
        return;
    retry->timer.invalidate();
    state.media_retries.remove_if([retry](const MediaRetry& item) { return &item == retry; });
}

} // namespace

// Codes 1, 3, 9 and 18 only log here. The programmable keys map as 22→0, 16→1, 12→2, 69→3, 70→4
// and 68→5. Only play/pause passes launch=true, so it is the one player command that can open the
// player.
void kbd_notify_keydown(KbdState& state, const iokit::Service& service, uint8_t code) {
    switch (code) {
    case 1:
    case 3:
    case 9:
    case 18:
        state.log.KbdVerbose("Got volume or eject key down message from driver (0x%lx) with keycode 0x%lx\n",
                             service_text(service), static_cast<unsigned long>(code));
        break;
    case 2:
        send_browser_event(state, BrowserCommand::Back);
        break;
    case 5:
        send_browser_event(state, BrowserCommand::Favorites);
        break;
    case 6:
        send_browser_event(state, BrowserCommand::Refresh);
        break;
    case 7:
        send_iTunes_simple_event(state, kStopEvent, false);
        break;
    case 11:
        launch_home_page(state);
        break;
    case 12:
        kbd_handle_programmable_key(state, service, 2, true);
        break;
    case 13:
        send_iTunes_simple_event(state, kPlayPauseEvent, true);
        break;
    case 14:
        send_browser_event(state, BrowserCommand::Forward);
        break;
    case 15:
        send_iTunes_simple_event(state, kPreviousEvent, false);
        break;
    case 16:
        kbd_handle_programmable_key(state, service, 1, true);
        break;
    case 19:
        launch_calculator(state);
        break;
    case 21:
        launch_email(state);
        break;
    case 22:
        kbd_handle_programmable_key(state, service, 0, true);
        break;
    case 24:
        send_iTunes_simple_event(state, kNextEvent, false);
        break;
    case 33:
        send_browser_event(state, BrowserCommand::Stop);
        break;
    case 34:
        send_iTunes_simple_event(state, kFastForwardEvent, false);
        break;
    case 35:
        send_iTunes_simple_event(state, kRewindEvent, false);
        break;
    case 64:
        launch_iTunes(state);
        break;
    case 65:
        open_desktop_folder(state);
        break;
    case 66:
        log_out(state);
        break;
    case 67:
        state.log.KbdVerbose("Function Key Pressed");
        break;
    case 68:
        kbd_handle_programmable_key(state, service, 5, true);
        break;
    case 69:
        kbd_handle_programmable_key(state, service, 3, true);
        break;
    case 70:
        kbd_handle_programmable_key(state, service, 4, true);
        break;
    // Any code outside the cases above is logged as an error and otherwise ignored.
    default:
        state.log.KbdError("Got Key Down message from driver (0x%lx) with unknown keycode 0x%lx\n",
                           service_text(service), static_cast<unsigned long>(code));
        break;
    }
}

// Only the programmable keys (with down=false) and fast forward and rewind act on release. Every
// other code falls through to a log line after the switch.
void kbd_notify_keyup(KbdState& state, const iokit::Service& service, uint8_t code) {
    switch (code) {
    case 12:
        kbd_handle_programmable_key(state, service, 2, false);
        return;
    case 16:
        kbd_handle_programmable_key(state, service, 1, false);
        return;
    case 22:
        kbd_handle_programmable_key(state, service, 0, false);
        return;
    case 68:
        kbd_handle_programmable_key(state, service, 5, false);
        return;
    case 69:
        kbd_handle_programmable_key(state, service, 3, false);
        return;
    case 70:
        kbd_handle_programmable_key(state, service, 4, false);
        return;
    // Releasing fast forward or rewind sends the resume command, which ends the seek started on
    // key down.
    case 34:
    case 35:
        send_iTunes_simple_event(state, kResumeEvent, false);
        return;
    case 67:
        state.log.KbdVerbose("Function Key Released");
        return;
    default:
        break;
    }
    // Reached by known codes with no key-up action and by unknown codes.
    if (is_known_key_code(code))
        state.log.KbdVerbose("Got Key Up message from driver (0x%lx) with known keycode 0x%lx\n",
                             service_text(service), static_cast<unsigned long>(code));
    else
        state.log.KbdError("Got Key Up message from driver (0x%lx) with unknown keycode 0x%lx\n",
                           service_text(service), static_cast<unsigned long>(code));
}

// key_id is not checked here; the callers pass only 0 to 5. URL, file and swap-scroll keys act
// only on key down. Eject and middle-click keys are sent to the driver as their own behaviours by
// key_behaviour, so a report for them is only logged.
void kbd_handle_programmable_key(KbdState& state, const iokit::Service& service, int key_id, bool down) {
    const keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    switch (key.type) {
    case kKeyTypeURL:
        // A URL key whose text was not ASCII has no url and does nothing.
        if (down && key.url)
            launch_url(state, *key.url);
        break;
    case kKeyTypeFile:
        if (down && key.alias)
            launch_application(state, *key.alias);
        break;
    case kKeyTypeEject:
    case kKeyTypeMiddleClick:
        state.log.KbdInfo("%s Key ID (%d) from service (refcon=0x%lx) received with Eject or Middle Button "
                          "programmed\n",
                          down ? "Down" : "Up", key_id, service_text(service));
        break;
    case kKeyTypeSwapScroll:
        if (down)
            swap_scroll_direction(state);
        break;
    default:
        state.log.KbdPrint(
            kLevelError, true,
            "%s Key ID (%d) from service (refcon=0x%lx) received with unrecognized action: %d\n",
            down ? "Down" : "Up", key_id, service_text(service), static_cast<int>(key.type));
        break;
    }
}

// The whole string goes out as raw bytes, with the selection running from 0 to its size. It
// returns quietly without a workspace or when the instance fails to start.
void launch_url(KbdState& state, std::string_view url) {
    const std::string text(url);
    state.log.KbdVerbose("Launching URL - %s\n", text.c_str());
    if (state.workspace == nullptr)
        return;
    workspace::ICInstance instance = state.workspace->internet_config->start(kURLCreator);
    if (instance.stopped())
        return;
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    (void)instance.launch_url("", data, 0, data.size());
}

// The Finder is brought to the front before the open-documents event carrying the alias bytes is
// sent to it. Both results are ignored.
void launch_application(KbdState& state, std::span<const uint8_t> alias) {
    state.log.KbdInfo("Launching Application\n");
    if (state.workspace == nullptr || !state.transport)
        return;
    const auto finder = state.workspace->find_finder();
    if (!finder)
        return;
    (void)state.workspace->processes->set_front_process(*finder);
    (void)state.transport->send(workspace::build_odoc_event(alias, *finder), ae::SendOptions{});
}

// The preference is read between begin_read and end, and end is called before the launch.
void launch_home_page(KbdState& state) {
    state.log.KbdInfo("Launching Home Page\n");
    if (state.workspace == nullptr)
        return;
    workspace::ICInstance instance = state.workspace->internet_config->start(kURLCreator);
    if (instance.stopped() || !instance.begin_read())
        return;
    const auto value = instance.get_pref(workspace::kICWebHomePageKey, kHomePageBufferBytes);
    (void)instance.end();
    if (!value || value->empty())
        return;
    // A counted string, read within the bytes actually returned.
    const std::size_t length = std::min<std::size_t>((*value)[0], value->size() - 1);
    (void)instance.launch_url("", std::span<const uint8_t>(value->data() + 1, length), 0, length);
}

void launch_email(KbdState& state) {
    state.log.KbdInfo("Launching Email\n");
    if (state.workspace == nullptr)
        return;
    // The desktop's handler for mailto: is the user's e-mail application.
    (void)state.workspace->launcher->open_url("mailto:");
}

void launch_iTunes(KbdState& state) {
    if (state.media_player != nullptr)
        (void)state.media_player->launch();
}

// Transmits first. Only a command that is not taken, with launch set and the player opened, gets a
// retry entry. The entry is added before the timer so the lambda can hold its address. If the
// timer cannot be made, the entry is dropped again. The entry must stay at that address until the
// handler or cleanup removes it.
void send_iTunes_simple_event(KbdState& state, ae::AEEventID event_id, bool launch) {
    if (state.media_player == nullptr)
        return;
    if (state.media_player->transmit(event_id) || !launch)
        return;
    if (!state.media_player->launch())
        return;
    MediaRetry& retry = state.media_retries.emplace_back();
    retry.event_id = event_id;
    MediaRetry* pointer = &retry;
    auto timer = state.loop.add_timer(kMediaRetryInterval, kMediaRetryInterval,
                                      [&state, pointer] { audio_event_timer_handler(state, pointer); });
    if (!timer) {
        state.media_retries.pop_back();
        return;
    }
    // The timer lives in its entry so the handler and cleanup can invalidate it.
    retry.timer = std::move(*timer);
}

// Every timer is invalidated before the entries are cleared, so no tick runs on a removed entry.
void cleanup_iTunes_timer_events(KbdState& state) {
    for (MediaRetry& retry : state.media_retries)
        retry.timer.invalidate();
    state.media_retries.clear();
}

// kMessages and a browser's sequences share the command's index. The message is logged even when
// no browser is found. The browser is brought to the front so the posted keys reach it.
void send_browser_event(KbdState& state, BrowserCommand command) {
    static constexpr const char* kMessages[] = {
        "Sending Browser Forward event\n", "Sending Browser Back event\n", "Sending Browser Refresh event\n",
        "Sending Browser Favorites event\n", "Sending Browser Stop event\n"};
    const auto index = static_cast<std::size_t>(command);
    state.log.KbdVerbose("%s", kMessages[index]);
    if (state.workspace == nullptr)
        return;
    const auto found = find_running_browser(state);
    if (!found)
        return;
    (void)state.workspace->processes->set_front_process(found->psn);
    send_kbd_keystroke(state, found->browser->sequences[index]);
}

} // namespace corvane::keyboard_agent

/*
 * Carries out what a button opens or pastes: a file, a URL, the home page or text. A file goes as
 * an open-document Apple event, built from the alias record, to the process find_finder returns,
 * and that process is brought to the front first. URLs and the home page go through an Internet
 * Config instance's launch_url. Text is put on the clipboard in two flavours, and then a Command-V
 * chord is posted through the workspace's key poster. Failures end an action quietly; only keys
 * that cannot be posted leave a diagnostic line.
 */
#include "mouse_agent/launch/agent_launching.h"

#include "platform/ae/codes.h"
#include "platform/base/macroman.h"
#include "platform/workspace/finder.h"

#include <string>
#include <vector>

namespace corvane::mouse_agent {
namespace {

// Every key is posted whatever happened to the one before, so that Command is never left down.
void post_paste_chord(workspace::KeyPoster& keys, agent_services::DiagLog& diag) {
    using workspace::KeyDirection;
    // One keyboard event of the chord; the Command events carry character 0 because Command types
    // no character.
    struct Key {
        uint16_t character;
        uint16_t virtual_key;
        KeyDirection direction;
    };
    // The order matters: Command goes down before V and comes up after it, so the target sees
    // Command-V and not a bare V.
    const Key chord[] = {{0, workspace::kVirtualKeyCommand, KeyDirection::Down},
                         {kPasteCharacterCode, workspace::kVirtualKeyV, KeyDirection::Down},
                         {kPasteCharacterCode, workspace::kVirtualKeyV, KeyDirection::Up},
                         {0, workspace::kVirtualKeyCommand, KeyDirection::Up}};
    // Counts the posts that failed; for example, if only Command-up fails, the log reads "1 of the
    // paste keys".
    int failures = 0;
    for (const Key& key : chord)
        if (!keys.post_keyboard_event(key.character, key.virtual_key, key.direction).ok())
            ++failures;
    if (failures > 0)
        diag.diag_printf("%s:TrackDeck Background: %d of the paste keys could not be posted\n",
                         diag.timestamp().c_str(), failures);
}

} // namespace

// Does nothing when no such process is running or before the transport exists; the results of
// bringing the process to the front and of sending are ignored.
void AgentLaunching::open_file(const Payload& alias_record) {
    const auto finder = workspace_.find_finder();
    if (!finder || !transport_)
        return;
    (void)workspace_.processes->set_front_process(*finder);
    const ae::AppleEvent event = workspace::build_odoc_event(alias_record, *finder);
    (void)transport_->send(event, ae::SendOptions{});
}

void AgentLaunching::open_url(const Payload& url_text) {
    std::string_view bytes(reinterpret_cast<const char*>(url_text.data()), url_text.size());
    // Drops one trailing zero byte only; for example, a 20-byte payload ending in zero becomes a
    // 19-byte URL.
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.remove_suffix(1);
    // The driver holds URLs in its 8-bit encoding; the desktop's handlers take UTF-8.
    const std::string url = base::macroman::to_utf8(bytes);
    // A stopped instance means the service could not be started under kUrlLaunchCreator, and the
    // URL is dropped.
    workspace::ICInstance instance = workspace_.internet_config->start(kUrlLaunchCreator);
    if (instance.stopped())
        return;
    // launch_url takes the bytes and a selection range; 0 to size selects the whole URL.
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(url.data()), url.size());
    (void)instance.launch_url("", data, 0, data.size());
}

// end runs before the value is checked, so once begin_read has succeeded the read is closed on
// every path.
void AgentLaunching::open_home_page() {
    workspace::ICInstance instance = workspace_.internet_config->start(kHomePageCreator);
    if (instance.stopped() || !instance.begin_read())
        return;
    const auto value = instance.get_pref(workspace::kICWebHomePageKey, kHomePageBufferBytes);
    (void)instance.end();
    if (!value || value->empty())
        return;
    // Byte 0 is the length, clamped to the bytes that follow; for example, a 10-byte value whose
    // first byte is 200 gives 9 characters.
    const std::size_t length = std::min<std::size_t>((*value)[0], value->size() - 1);
    const std::span<const uint8_t> characters(value->data() + 1, length);
    (void)instance.launch_url("", characters, 0, length);
}

// Text that is empty once the zero byte is dropped, or that cannot be made into the UTF-16
// flavour, leaves the clipboard untouched; after a successful clear, Command-V is posted only if
// 'utxt' was stored, while the 'TEXT' result is ignored.
void AgentLaunching::paste_text(const Payload& text) {
    std::string_view utf8(reinterpret_cast<const char*>(text.data()), text.size());
    if (!utf8.empty() && utf8.back() == '\0')
        utf8.remove_suffix(1);
    if (utf8.empty())
        return;
    // Converted before the clipboard is cleared, so undecodable text leaves the user's clipboard
    // as it was.
    const auto unicode = workspace::unicode_flavor_data(utf8);
    if (!unicode)
        return;
    workspace::Clipboard& clipboard = *workspace_.clipboard;
    if (!clipboard.clear())
        return;
    (void)clipboard.put_flavor(workspace::kScrapFlavorTypeText, workspace::text_flavor_data(utf8));
    if (!clipboard.put_flavor(workspace::kScrapFlavorTypeUnicode, *unicode))
        return;
    post_paste_chord(*workspace_.keys, diag_);
}

} // namespace corvane::mouse_agent

/*
 * Turns each request into one text line appended to the workspace record. These formats must stay
 * in step with parse_line, which reads the lines back, so changing one side needs the other.
 */
#include "platform/workspace/recording_backends.h"

#include <string>

namespace corvane::workspace {

using base::Status;

Status RecordingClipboard::do_clear() {
    return record_.append("clipboard clear");
}

Status RecordingClipboard::do_put_flavor(FourCharCode flavor, std::span<const uint8_t> data) {
    // The bytes are copied into a vector only because record_hex takes one; empty data is written
    // as "-".
    return record_.append("clipboard put " + record_flavor(flavor) + " " +
                          record_hex(std::vector<uint8_t>(data.begin(), data.end())));
}

Status RecordingKeyPoster::do_post_keyboard_event(uint16_t character_code, uint16_t virtual_key,
                                                  KeyDirection direction) {
    // Written as, for example, "key down 9 0": the direction, the virtual key, then the character
    // code, both in decimal.
    return record_.append(std::string("key ") + (direction == KeyDirection::Down ? "down " : "up ") +
                          std::to_string(virtual_key) + " " + std::to_string(character_code));
}

Status RecordingBeeper::sys_beep(int16_t duration_ticks) {
    return record_.append("beep " + std::to_string(duration_ticks));
}

Status RecordingLauncher::do_open_url(std::string_view url) {
    return record_.append("launch url " + record_escape(url));
}

Status RecordingLauncher::do_open_file(const std::filesystem::path& file) {
    return record_.append("launch file " + record_escape(file.native()));
}

Status RecordingLauncher::do_launch_application(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments) {
    // Each argument is escaped into its own word, so an empty argument still shows as "\x". A line
    // holds three words plus one per argument.
    std::string line = "launch application " + record_escape(executable.native());
    for (const auto& argument : arguments)
        line += " " + record_escape(argument);
    return record_.append(line);
}

} // namespace corvane::workspace

// The keystroke field's model: the list of recorded keystrokes (the storage buffer), the scan that turns
// key-state snapshots into new keystrokes, and the capture that polls the keyboard on the run loop.
//
// Scan. Every 10 ms, while the field has the focus, the capture takes a snapshot; the five modifier
// keys (Command, Shift, Caps Lock, Option, Control) only set the modifier byte, and every other key that
// is down now and was not down in the previous snapshot becomes one keystroke carrying the modifiers
// held at that moment. So a key held across scans counts once and a modifier alone records nothing.
// Every 0.2 s the new keystrokes go to the owner in one batch.
//
// Privacy. Keys are recorded only while the owner's `may_record` says so (the host is the active
// application and the field's window is the key window). While it does not, the keyboard is not read;
// the first scan after it does again only takes the keys held then as its starting point, so a key
// pressed in another application and still held is never recorded.
//
// Buffer. Keystrokes are edited whole: a text selection becomes a range of entries by the entries'
// middles; inserting replaces the selected entries; at most 512 entries (more are dropped silently);
// an unforced Tab (with no modifier, Shift, Control, Command or a pair of them) is ignored and an
// unforced plain Delete deletes instead of being recorded. The response form is one keystroke action
// per entry, or the empty marker (key code 0xFFFF) for an empty list.
//
// Callbacks: the capture's drain callback runs from its run-loop timer, never after `stop` or
// destruction. Single-threaded.
#pragma once

#include "mouse_pane/key_state_source.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/text_field.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

class TDResponse;

inline constexpr std::size_t kMaxKeystrokes = 512;
inline constexpr uint16_t kEmptyMarkerKeycode = 0xFFFF;
// Longest label, in its 8-bit form, before it is cut.
inline constexpr std::size_t kKeystrokeLabelLimit = 30;

// Modifier bits of a keystroke.
inline constexpr uint8_t kModShift = 0x01;
inline constexpr uint8_t kModControl = 0x02;
inline constexpr uint8_t kModOption = 0x04;
inline constexpr uint8_t kModCommand = 0x08;
inline constexpr uint8_t kModCapsLock = 0x10;

// One keystroke (or, in the system's format, one character; the pane makes keystrokes only).
struct TextStorageEntry {
    uint32_t data = 0;
    ui::TextRange textRange;
    bool isKeystroke = true;

    static TextStorageEntry withKeycode(uint16_t code, uint8_t modifiers);
    static TextStorageEntry withUnicodeChar(uint16_t character);
    // False for a character entry.
    bool keycode(uint16_t& code, uint8_t& modifiers) const;
    // False for a keystroke.
    bool unicodeChar(uint16_t& character) const;
    bool operator==(const TextStorageEntry& other) const {
        return data == other.data && isKeystroke == other.isKeystroke;
    }
};

// A range of entries.
struct BufferRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const BufferRange&) const = default;
};

using Localize = std::function<std::string(std::string_view key)>;

// The display text of one entry: the modifier prefix (Caps Lock, Command, Option, Control, Shift, from
// "keyTextMods..." or, for a label, "keyTextLabelMods...") then "keyCodeName<code>" and
// "keyCodeSeparator". `prefix_length` gets the prefix's byte length. Empty for a character entry.
std::string buildDisplayString(const TextStorageEntry& entry, const Localize& localize, bool for_label,
                               std::size_t* prefix_length = nullptr);

class KeystrokeBuffer {
public:
    [[nodiscard]] const std::vector<TextStorageEntry>& entries() const { return entries_; }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

    // Replaces the entries of `range` with `entry` (see the header comment); answers the empty range
    // after what was inserted.
    BufferRange insertKeystroke(const TextStorageEntry& entry, BufferRange range, bool force);

    // Text selection (byte offsets into the display text) to entries and back; `normalize` does both.
    [[nodiscard]] BufferRange selectionRangeForStorageBuffer(ui::TextRange text) const;
    [[nodiscard]] ui::TextRange storageBufferRangeToTextViewRange(BufferRange range) const;
    [[nodiscard]] ui::TextRange normalizeSelectionRange(ui::TextRange text) const;

    // The display text, recording every entry's text range; `prefixes` gets each modifier prefix's range.
    std::string displayText(const Localize& localize, std::vector<ui::TextRange>* prefixes = nullptr);
    // "keyTextLabelStart", the entries' label texts, then "keyTextLabelEnd"; cut before the entry that
    // would take it past 30 characters, ending in "keyTextLabelTruncated" instead.
    [[nodiscard]] std::string generateLabel(const Localize& localize) const;

    // Reads keystroke actions; false for an empty list or one holding another action (the keystrokes
    // among them are still read). The empty marker gives an empty buffer and true.
    bool fromResponse(const TDResponse& response);
    // Replaces the response's actions with the keystrokes, or the empty marker.
    void toResponse(TDResponse& response) const;

private:
    std::vector<TextStorageEntry> entries_;
};

// Turns snapshots into new keystrokes.
class KeystrokeScanner {
public:
    // Appends the keys newly down to `queue`; nothing unless watching.
    void scan(const KeySnapshot& snapshot, std::vector<TextStorageEntry>& queue);
    // Takes the snapshot as the keys already held, recording nothing.
    void rebaseline(const KeySnapshot& snapshot);
    void reset();
    void setWatchForKeystrokes(bool watch) { watch_ = watch; }
    [[nodiscard]] bool watchForKeystrokes() const { return watch_; }
    [[nodiscard]] uint8_t currentMods() const { return current_mods_; }

private:
    // Sets the modifier byte from the snapshot and clears the modifier keys in it.
    void take_modifiers(KeySnapshot& snapshot);

    uint8_t current_mods_ = 0;
    KeySnapshot current_keys_{};
    bool watch_ = false;
};

// Polls the keyboard on the run loop while started.
class KeystrokeCapture {
public:
    using Drain = std::function<void(std::vector<TextStorageEntry> keystrokes)>;

    // `loop` and `source` may be null (no keyboard to read: starting fails).
    KeystrokeCapture(runloop::RunLoop* loop, const KeyStateSource* source, std::function<bool()> may_record,
                     Drain drain);
    ~KeystrokeCapture() { stop(); }
    KeystrokeCapture(const KeystrokeCapture&) = delete;
    KeystrokeCapture& operator=(const KeystrokeCapture&) = delete;

    // True when running (also when it already ran); false without a keyboard or timers.
    bool start();
    // Drops keystrokes not yet drained.
    void stop();
    [[nodiscard]] bool running() const { return scan_timer_.is_registered(); }
    [[nodiscard]] KeystrokeScanner& scanner() { return scanner_; }

    static constexpr runloop::Duration kScanInterval = std::chrono::milliseconds(10);
    static constexpr runloop::Duration kDrainInterval = std::chrono::milliseconds(200);

private:
    void scan();
    void drain();

    runloop::RunLoop* loop_;
    const KeyStateSource* source_;
    std::function<bool()> may_record_;
    Drain drain_;
    KeystrokeScanner scanner_;
    std::vector<TextStorageEntry> incoming_;
    bool suspended_ = true;
    runloop::Timer scan_timer_;
    runloop::Timer drain_timer_;
};

} // namespace corvane::mouse_pane

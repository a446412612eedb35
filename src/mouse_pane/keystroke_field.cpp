/*
 * Implements the keystroke field's model. A `KeystrokeCapture` runs two run-loop timers. The scan
 * timer feeds snapshots from its source to a `KeystrokeScanner`, which queues newly pressed keys
 * as `TextStorageEntry` values, and the drain timer hands the queued batch to the owner. The owner
 * edits a `KeystrokeBuffer` with those entries and renders it with `displayText`, which also
 * records each entry's text range for the selection mappings. The buffer also converts to and from
 * a response's keystroke actions.
 */
#include "mouse_pane/keystroke_field.h"

#include "driverapi/action_records.h"
#include "driverapi/response_block.h"
#include "mouse_pane/response.h"
#include "platform/base/macroman.h"

#include <algorithm>
#include <utility>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

struct ModifierKey {
    uint8_t key;
    uint8_t bit;
};
// The physical modifier keys and the bit each one sets; `take_modifiers` walks all of them on
// every scan.
constexpr ModifierKey kModifierKeys[] = {
    {kKeyCommand, kModCommand}, {kKeyShift, kModShift},     {kKeyCapsLock, kModCapsLock},
    {kKeyOption, kModOption},   {kKeyControl, kModControl},
};

// The prefix order: Caps Lock, Command, Option, Control, Shift.
struct ModifierText {
    uint8_t bit;
    const char* view_key;
    const char* label_key;
};
constexpr ModifierText kModifierTexts[] = {
    {kModCapsLock, "keyTextModsCapsLock", "keyTextLabelModsCapsLock"},
    {kModCommand, "keyTextModsCommand", "keyTextLabelModsCommand"},
    {kModOption, "keyTextModsOption", "keyTextLabelModsOption"},
    {kModControl, "keyTextModsControl", "keyTextLabelModsControl"},
    {kModShift, "keyTextModsShift", "keyTextLabelModsShift"},
};

// Counts MacRoman bytes, because the label limit is measured in 8-bit characters. Characters
// without a MacRoman form are converted lossily, and if conversion still fails the UTF-8 byte
// count is used.
std::size_t eight_bit_length(std::string_view text) {
    auto converted = base::macroman::from_utf8(text, base::macroman::Conversion::Lossy);
    return converted.ok() ? converted->size() : text.size();
}

// Only these six modifier sets make Tab ignored; Option+Tab or Shift+Option+Tab, for instance,
// fall to the default and are recorded.
bool is_ignored_tab(uint16_t code, uint8_t modifiers) {
    if (code != kKeyTab)
        return false;
    switch (modifiers) {
    case 0:
    case kModShift:
    case kModControl:
    case kModShift | kModControl:
    case kModCommand:
    case kModShift | kModCommand:
        return true;
    default:
        return false;
    }
}

// An entry's midpoint decides which side of a selection edge the entry falls on.
std::size_t middle(const ui::TextRange& range) {
    return range.location + range.length / 2;
}

} // namespace

TextStorageEntry TextStorageEntry::withKeycode(uint16_t code, uint8_t modifiers) {
    TextStorageEntry entry;
    // The key code goes in the low 16 bits and the modifiers in bits 16 to 23. For example, key 36
    // with Command (0x08) packs to 0x00080024.
    entry.data = static_cast<uint32_t>(code) | (static_cast<uint32_t>(modifiers) << 16);
    entry.isKeystroke = true;
    return entry;
}

TextStorageEntry TextStorageEntry::withUnicodeChar(uint16_t character) {
    TextStorageEntry entry;
    entry.data = character;
    entry.isKeystroke = false;
    return entry;
}

bool TextStorageEntry::keycode(uint16_t& code, uint8_t& modifiers) const {
    if (!isKeystroke)
        return false;
    code = static_cast<uint16_t>(data & 0xFFFF);
    modifiers = static_cast<uint8_t>((data >> 16) & 0xFF);
    return true;
}

bool TextStorageEntry::unicodeChar(uint16_t& character) const {
    if (isKeystroke)
        return false;
    character = static_cast<uint16_t>(data & 0xFFFF);
    return true;
}

std::string buildDisplayString(const TextStorageEntry& entry, const Localize& localize, bool for_label,
                               std::size_t* prefix_length) {
    if (prefix_length != nullptr)
        *prefix_length = 0;
    uint16_t code = 0;
    uint8_t modifiers = 0;
    if (!localize || !entry.keycode(code, modifiers))
        return {};
    std::string text;
    // The table order, not the bit order, sets the prefix order, so Shift plus Command renders the
    // Command text before the Shift text.
    for (const ModifierText& modifier : kModifierTexts)
        if ((modifiers & modifier.bit) != 0)
            text += localize(for_label ? modifier.label_key : modifier.view_key);
    if (prefix_length != nullptr)
        *prefix_length = text.size();
    text += localize("keyCodeName" + std::to_string(code));
    text += localize("keyCodeSeparator");
    return text;
}

BufferRange KeystrokeBuffer::insertKeystroke(const TextStorageEntry& entry, BufferRange range, bool force) {
    uint16_t code = 0;
    uint8_t modifiers = 0;
    const bool keystroke = entry.keycode(code, modifiers);
    // These rules apply only to unforced input. An ignored Tab leaves the buffer and range
    // untouched. A plain Delete with an empty caret widens to the entry before it, acting as a
    // backspace; at location 0 it deletes nothing.
    const bool plain_delete = keystroke && code == kKeyDelete && modifiers == 0;
    if (!force && keystroke) {
        if (is_ignored_tab(code, modifiers))
            return range;
        if (plain_delete && range.length == 0 && range.location > 0)
            range = {range.location - 1, 1};
    }
    // Clamping keeps a stale range inside the buffer; a range starting past the end becomes the
    // empty range at the end.
    range.location = std::min(range.location, entries_.size());
    range.length = std::min(range.length, entries_.size() - range.location);
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(range.location);
    entries_.erase(first, first + static_cast<std::ptrdiff_t>(range.length));
    // The erase happens before the capacity check, so a full buffer still loses the selected
    // entries. The new entry goes in only while fewer than 512 entries remain, and an unforced
    // plain Delete is never inserted; a forced one is recorded like any key.
    if (entries_.size() < kMaxKeystrokes && (force || !plain_delete)) {
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(range.location), entry);
        ++range.location;
    }
    return {range.location, 0};
}

// Relies on the `textRange` values set by the last `displayText`. Example: ranges {0,4}, {4,4} and
// {8,4} have middles 2, 6 and 10. Selection {5,3} spans 5 to 8, so the first entry whose middle is
// not below 5 is entry 1, and only entry 1 has its middle below 8, giving {1,1}.
BufferRange KeystrokeBuffer::selectionRangeForStorageBuffer(ui::TextRange text) const {
    const std::size_t start = text.location;
    const std::size_t end = text.location + text.length;
    std::size_t first = 0;
    while (first < entries_.size() && middle(entries_[first].textRange) < start)
        ++first;
    if (first == entries_.size())
        return {entries_.size(), 0};
    std::size_t last = first;
    while (last < entries_.size() && middle(entries_[last].textRange) < end)
        ++last;
    return {first, last - first};
}

ui::TextRange KeystrokeBuffer::storageBufferRangeToTextViewRange(BufferRange range) const {
    if (entries_.empty())
        return {0, 0};
    // A location past the last entry maps to a caret after the last entry's text.
    if (range.location >= entries_.size()) {
        const ui::TextRange& last = entries_.back().textRange;
        return {last.location + last.length, 0};
    }
    const ui::TextRange& first = entries_[range.location].textRange;
    if (range.length == 0)
        return {first.location, 0};
    // Clamping makes a range that runs past the end stop at the last entry.
    const std::size_t end_index = std::min(range.location + range.length, entries_.size()) - 1;
    const ui::TextRange& last = entries_[end_index].textRange;
    return {first.location, last.location + last.length - first.location};
}

ui::TextRange KeystrokeBuffer::normalizeSelectionRange(ui::TextRange text) const {
    return storageBufferRangeToTextViewRange(selectionRangeForStorageBuffer(text));
}

std::string KeystrokeBuffer::displayText(const Localize& localize, std::vector<ui::TextRange>* prefixes) {
    std::string text;
    if (prefixes != nullptr)
        prefixes->clear();
    for (TextStorageEntry& entry : entries_) {
        std::size_t prefix = 0;
        const std::string shown = buildDisplayString(entry, localize, false, &prefix);
        // Ranges are rebuilt in order as byte offsets into the returned text, so this must run
        // after every change and before selections are mapped.
        entry.textRange = {text.size(), shown.size()};
        if (prefixes != nullptr && prefix > 0)
            prefixes->push_back({text.size(), prefix});
        text += shown;
    }
    return text;
}

std::string KeystrokeBuffer::generateLabel(const Localize& localize) const {
    if (!localize)
        return {};
    const std::string truncated = localize("keyTextLabelTruncated");
    std::string text = localize("keyTextLabelStart");
    std::string before_last = text;
    for (const TextStorageEntry& entry : entries_) {
        // The check runs before each entry is added. Once the text so far plus the truncation mark
        // exceeds the limit, the result is `before_last` (the text before the entry that pushed it
        // over) plus the mark.
        if (eight_bit_length(text + truncated) > kKeystrokeLabelLimit)
            return before_last + truncated;
        before_last = text;
        text += buildDisplayString(entry, localize, true);
    }
    // The last entry is held to the same limit, so a label that runs past it always ends in the
    // truncation text rather than being cut mid-entry by the driver's 31 bytes.
    const std::string ended = text + localize("keyTextLabelEnd");
    if (!entries_.empty() && eight_bit_length(ended) > kKeystrokeLabelLimit)
        return before_last + truncated;
    return ended;
}

bool KeystrokeBuffer::fromResponse(const TDResponse& response) {
    entries_.clear();
    const auto& actions = response.actions();
    if (actions.empty())
        return false;
    // A single keystroke carrying the empty marker code is what `toResponse` writes for an empty
    // buffer, so it reads back as empty and valid.
    if (actions.size() == 1 && actions[0].act == dr::ACT_KEYSTROKE && actions[0].ch12 == kEmptyMarkerKeycode)
        return true;
    bool all_keystrokes = true;
    for (const dr::act_item& item : actions) {
        if (item.act != dr::ACT_KEYSTROKE) {
            all_keystrokes = false;
            continue;
        }
        // Only the low byte of the modifiers is kept, since an entry stores eight modifier bits.
        entries_.push_back(TextStorageEntry::withKeycode(item.ch12, static_cast<uint8_t>(item.mods & 0xFF)));
    }
    return all_keystrokes;
}

void KeystrokeBuffer::toResponse(TDResponse& response) const {
    // Old actions are cleared first; character entries have no key code and are skipped.
    response.setActionCount(0);
    if (entries_.empty()) {
        response.appendActionItem(dr::make_act_item(dr::ACT_KEYSTROKE, kEmptyMarkerKeycode, 2));
        return;
    }
    for (const TextStorageEntry& entry : entries_) {
        uint16_t code = 0;
        uint8_t modifiers = 0;
        if (entry.keycode(code, modifiers))
            response.appendActionItem(dr::make_act_item(dr::ACT_KEYSTROKE, code, 2, modifiers));
    }
}

void KeystrokeScanner::take_modifiers(KeySnapshot& snapshot) {
    for (const ModifierKey& modifier : kModifierKeys) {
        // The modifier byte follows the current snapshot each time rather than latching. Clearing
        // the modifier keys from the snapshot keeps them from being recorded as keystrokes
        // themselves.
        if (is_keycode_pressed(snapshot, modifier.key))
            current_mods_ |= modifier.bit;
        else
            current_mods_ &= static_cast<uint8_t>(~modifier.bit);
        set_keycode_pressed(snapshot, modifier.key, false);
    }
}

void KeystrokeScanner::scan(const KeySnapshot& state, std::vector<TextStorageEntry>& queue) {
    if (!watch_)
        return;
    KeySnapshot snapshot = state;
    take_modifiers(snapshot);
    // Edge detection queues only a key that is down now and was not down in the previous snapshot,
    // so holding a key yields one entry.
    for (uint8_t code = 0; code < 128; ++code)
        if (is_keycode_pressed(snapshot, code) && !is_keycode_pressed(current_keys_, code))
            queue.push_back(TextStorageEntry::withKeycode(code, current_mods_));
    current_keys_ = snapshot;
}

// Used when recording resumes, so keys already held at that moment are never queued.
void KeystrokeScanner::rebaseline(const KeySnapshot& state) {
    KeySnapshot snapshot = state;
    take_modifiers(snapshot);
    current_keys_ = snapshot;
}

void KeystrokeScanner::reset() {
    current_mods_ = 0;
    current_keys_ = {};
}

KeystrokeCapture::KeystrokeCapture(runloop::RunLoop* loop, const KeyStateSource* source,
                                   std::function<bool()> may_record, Drain drain)
    : loop_(loop), source_(source), may_record_(std::move(may_record)), drain_(std::move(drain)) {}

bool KeystrokeCapture::start() {
    if (running())
        return true;
    // Discards any leftover timers and queued keystrokes before the new timers are made.
    stop();
    if (loop_ == nullptr || source_ == nullptr)
        return false;
    auto scan_timer = loop_->add_timer(kScanInterval, kScanInterval, [this] { scan(); });
    auto drain_timer = loop_->add_timer(kDrainInterval, kDrainInterval, [this] { drain(); });
    if (!scan_timer.ok() || !drain_timer.ok())
        return false;
    scan_timer_ = std::move(*scan_timer);
    drain_timer_ = std::move(*drain_timer);
    // The first scan then only rebaselines instead of reporting keys held at start.
    suspended_ = true;
    return true;
}

void KeystrokeCapture::stop() {
    scan_timer_.invalidate();
    drain_timer_.invalidate();
    incoming_.clear();
}

void KeystrokeCapture::scan() {
    if (!scanner_.watchForKeystrokes())
        return;
    // While recording is not allowed, the source is not read, and the flag makes the next allowed
    // scan rebaseline.
    if (may_record_ && !may_record_()) {
        suspended_ = true;
        return;
    }
    const KeySnapshot snapshot = source_->snapshot();
    if (suspended_) {
        scanner_.rebaseline(snapshot);
        suspended_ = false;
        return;
    }
    scanner_.scan(snapshot, incoming_);
}

void KeystrokeCapture::drain() {
    if (incoming_.empty() || !drain_)
        return;
    std::vector<TextStorageEntry> batch;
    // Swapping empties the queue before the callback runs, so keystrokes scanned later start a
    // fresh batch.
    batch.swap(incoming_);
    drain_(std::move(batch));
}

} // namespace corvane::mouse_pane

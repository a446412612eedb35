// The keystroke field's model: the scan over key-state snapshots, the capture's polling and its privacy
// gate, the buffer's insert, delete and selection rules, its response form and label, and the paste
// text's cut and dataspace reading.
#include "driverapi/response_block.h"
#include "mouse_pane/keystroke_field.h"
#include "mouse_pane/paste_text.h"
#include "mouse_pane/response.h"
#include "platform/runloop/run_loop.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;

constexpr uint8_t kA = 0;
constexpr uint8_t kB = 11;
constexpr uint8_t kZ = 6;

TextStorageEntry key(uint16_t code, uint8_t modifiers = 0) {
    return TextStorageEntry::withKeycode(code, modifiers);
}

// Scans the source once, as the capture does every 10 ms.
std::vector<TextStorageEntry> scan(KeystrokeScanner& scanner, const ScriptedKeyState& keys) {
    std::vector<TextStorageEntry> queue;
    scanner.scan(keys.snapshot(), queue);
    return queue;
}

TEST(KeystrokeScan, RecordsEachPressOnceWithTheModifiersHeld) {
    KeystrokeScanner scanner;
    scanner.setWatchForKeystrokes(true);
    ScriptedKeyState keys;

    // Shift alone records nothing; A then B under Shift record two keystrokes with modifier 1.
    keys.press(kKeyShift);
    EXPECT_TRUE(scan(scanner, keys).empty());
    keys.press(kA);
    EXPECT_EQ(scan(scanner, keys), std::vector{key(kA, kModShift)});
    // Held across scans: once.
    EXPECT_TRUE(scan(scanner, keys).empty());
    EXPECT_TRUE(scan(scanner, keys).empty());
    keys.release(kA);
    keys.press(kB);
    EXPECT_EQ(scan(scanner, keys), std::vector{key(kB, kModShift)});
    keys.release(kB);
    keys.release(kKeyShift);
    EXPECT_TRUE(scan(scanner, keys).empty());
    // Released and pressed again: twice; every modifier key sets its bit.
    keys.press(kKeyCommand);
    keys.press(kKeyOption);
    keys.press(kKeyControl);
    keys.press(kKeyCapsLock);
    keys.press(kB);
    EXPECT_EQ(scan(scanner, keys),
              std::vector{key(kB, kModCommand | kModOption | kModControl | kModCapsLock)});
    keys.release_all();
    EXPECT_TRUE(scan(scanner, keys).empty());
    EXPECT_EQ(scanner.currentMods(), 0);

    // Two keys down in one scan come in key-code order; nothing at all while not watching.
    keys.press(kB);
    keys.press(kZ);
    EXPECT_EQ(scan(scanner, keys), (std::vector{key(kZ), key(kB)}));
    keys.release_all();
    (void)scan(scanner, keys);
    scanner.setWatchForKeystrokes(false);
    keys.press(kA);
    EXPECT_TRUE(scan(scanner, keys).empty());
}

TEST(KeystrokeScan, SnapshotBitsFollowTheKeyCode) {
    ScriptedKeyState keys{kKeyCommand, kKeyShift, 127};
    const KeySnapshot snapshot = keys.snapshot();
    EXPECT_EQ(snapshot[6], 0x80);
    EXPECT_EQ(snapshot[7], 0x01);
    EXPECT_EQ(snapshot[15], 0x80);
    EXPECT_TRUE(is_keycode_pressed(snapshot, 56));
    EXPECT_FALSE(is_keycode_pressed(snapshot, 57));
    EXPECT_FALSE(is_keycode_pressed(snapshot, 200));
    // The X11 backend's key places: A, Backspace (Delete), left and right Shift, Super (Command).
    EXPECT_EQ(virtual_key_of_input_code(30), 0);
    EXPECT_EQ(virtual_key_of_input_code(14), 51);
    EXPECT_EQ(virtual_key_of_input_code(42), 56);
    EXPECT_EQ(virtual_key_of_input_code(54), 56);
    EXPECT_EQ(virtual_key_of_input_code(125), 55);
    EXPECT_EQ(virtual_key_of_input_code(240), -1);
}

// The capture on a stepped clock: polling, batching, and recording only while allowed.
TEST(KeystrokeCaptureTest, RecordsOnlyWhileAllowedAndNeverAKeyHeldFromElsewhere) {
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    ScriptedKeyState keys;
    bool allowed = true;
    std::vector<std::vector<TextStorageEntry>> batches;
    {
        KeystrokeCapture capture(
            &loop, &keys, [&] { return allowed; },
            [&](std::vector<TextStorageEntry> batch) { batches.push_back(std::move(batch)); });
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(capture.start());
        capture.scanner().setWatchForKeystrokes(true);
        const auto step = [&](int ms) {
            runloop::advance_and_run(loop, clock, std::chrono::milliseconds(ms));
        };

        // A key already held when recording starts is not recorded.
        keys.press(kZ);
        step(10);
        keys.release(kZ);
        step(10);
        keys.press(kA);
        step(10);
        keys.release(kA);
        step(10);
        EXPECT_TRUE(batches.empty()) << "drained before 0.2 s";
        step(200);
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0], std::vector{key(kA)});

        // Not allowed (the host went to the back): keys pressed then are never recorded, nor a key
        // still held from then when recording resumes.
        allowed = false;
        keys.press(kB);
        step(10);
        keys.release(kB);
        keys.press(kZ);
        step(10);
        allowed = true;
        step(10);
        step(10);
        keys.release(kZ);
        step(10);
        keys.press(kB);
        step(10);
        step(200);
        ASSERT_EQ(batches.size(), 2u);
        EXPECT_EQ(batches[1], std::vector{key(kB)});

        capture.stop();
        EXPECT_FALSE(capture.running());
    }
    EXPECT_EQ(loop.source_count(), 0u);

    KeystrokeCapture no_keyboard(&loop, nullptr, {}, {});
    EXPECT_FALSE(no_keyboard.start());
}

// Buffers are written as the key names of the entries, "|" marking the selection's ends.
std::string keys_of(const KeystrokeBuffer& buffer) {
    std::string text;
    for (const TextStorageEntry& entry : buffer.entries()) {
        uint16_t code = 0;
        uint8_t modifiers = 0;
        entry.keycode(code, modifiers);
        text += (modifiers != 0 ? std::to_string(modifiers) + "+" : "") + std::to_string(code) + " ";
    }
    return text;
}

KeystrokeBuffer buffer_of(std::initializer_list<TextStorageEntry> entries) {
    KeystrokeBuffer buffer;
    BufferRange at;
    for (const TextStorageEntry& entry : entries)
        at = buffer.insertKeystroke(entry, at, true);
    return buffer;
}

TEST(KeystrokeBufferTest, InsertAndDeleteRules) {
    struct Case {
        const char* what;
        TextStorageEntry entry;
        BufferRange range;
        bool force;
        std::string expected;
        BufferRange answer;
    };
    const Case cases[] = {
        {"delete after the third removes it", key(kKeyDelete), {3, 0}, false, "0 11 ", {2, 0}},
        {"delete over two removes both", key(kKeyDelete), {1, 2}, false, "0 ", {1, 0}},
        {"delete at the start does nothing", key(kKeyDelete), {0, 0}, false, "0 11 6 ", {0, 0}},
        {"shift-delete is recorded", key(kKeyDelete, kModShift), {3, 0}, false, "0 11 6 1+51 ", {4, 0}},
        {"forced delete is recorded", key(kKeyDelete), {1, 0}, true, "0 51 11 6 ", {2, 0}},
        {"tab is ignored", key(kKeyTab), {1, 1}, false, "0 11 6 ", {1, 1}},
        {"shift-command tab is ignored",
         key(kKeyTab, kModShift | kModCommand),
         {0, 0},
         false,
         "0 11 6 ",
         {0, 0}},
        {"option-tab is recorded", key(kKeyTab, kModOption), {0, 0}, false, "4+48 0 11 6 ", {1, 0}},
        {"forced tab is recorded", key(kKeyTab), {3, 0}, true, "0 11 6 48 ", {4, 0}},
        {"a key replaces the selection", key(kZ, kModCommand), {0, 2}, false, "8+6 6 ", {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeystrokeBuffer buffer = buffer_of({key(kA), key(kB), key(kZ)});
        EXPECT_EQ(buffer.insertKeystroke(c.entry, c.range, c.force), c.answer);
        EXPECT_EQ(keys_of(buffer), c.expected);
    }
}

TEST(KeystrokeBufferTest, TheFiveHundredThirteenthKeyIsDropped) {
    KeystrokeBuffer buffer;
    BufferRange at;
    for (std::size_t i = 0; i < kMaxKeystrokes; ++i)
        at = buffer.insertKeystroke(key(kA), at, false);
    ASSERT_EQ(buffer.size(), 512u);
    EXPECT_EQ(buffer.insertKeystroke(key(kB), at, false), at);
    EXPECT_EQ(buffer.size(), 512u);
    EXPECT_EQ(keys_of(buffer).find("11"), std::string::npos);
    // A full buffer still deletes, and replacing a selection keeps its size.
    EXPECT_EQ(buffer.insertKeystroke(key(kKeyDelete), at, false), (BufferRange{511, 0}));
    EXPECT_EQ(buffer.size(), 511u);
}

std::map<std::string, std::string> kTexts = {
    {"keyTextModsShift", "Shift-"},
    {"keyTextModsCommand", "Cmd-"},
    {"keyTextModsCapsLock", "Caps-"},
    {"keyTextLabelModsShift", "S-"},
    {"keyTextLabelModsCommand", "C-"},
    {"keyCodeSeparator", " "},
    {"keyCodeName0", "A"},
    {"keyCodeName11", "B"},
    {"keyCodeName6", "Z"},
    {"keyTextLabelStart", "Keys: "},
    {"keyTextLabelEnd", "!"},
    {"keyTextLabelTruncated", "..."},
};
const Localize kLocalize = [](std::string_view text) {
    auto found = kTexts.find(std::string(text));
    return found != kTexts.end() ? found->second : std::string(text);
};

TEST(KeystrokeBufferTest, DisplayTextAndWholeEntrySelections) {
    KeystrokeBuffer buffer = buffer_of({key(kA, kModShift), key(kB), key(kZ, kModCommand | kModCapsLock)});
    std::vector<ui::TextRange> prefixes;
    // "Shift-A B Caps-Cmd-Z ": entries at 0 (8 bytes), 8 (2), 10 (11).
    EXPECT_EQ(buffer.displayText(kLocalize, &prefixes), "Shift-A B Caps-Cmd-Z ");
    EXPECT_EQ(prefixes, (std::vector<ui::TextRange>{{0, 6}, {10, 9}}));
    EXPECT_EQ(buffer.entries()[2].textRange, (ui::TextRange{10, 11}));

    struct Case {
        ui::TextRange text;
        BufferRange entries;
        ui::TextRange normalized;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, {0, 0}},   // caret at the start
        {{2, 3}, {0, 1}, {0, 8}},   // half of the first entry selects it whole
        {{5, 0}, {1, 0}, {8, 0}},   // a caret past the first entry's middle goes after it
        {{6, 9}, {1, 1}, {8, 2}},   // ends on the third entry's middle (15): not selected
        {{6, 10}, {1, 2}, {8, 13}}, // ends past it: selected
        {{21, 0}, {3, 0}, {21, 0}}, // at the end
        {{40, 2}, {3, 0}, {21, 0}}, // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.location) + "," + std::to_string(c.text.length));
        EXPECT_EQ(buffer.selectionRangeForStorageBuffer(c.text), c.entries);
        EXPECT_EQ(buffer.normalizeSelectionRange(c.text), c.normalized);
    }
    EXPECT_EQ(KeystrokeBuffer().storageBufferRangeToTextViewRange({0, 0}), (ui::TextRange{0, 0}));
}

TEST(KeystrokeBufferTest, LabelIsCutBeforeTheEntryThatWouldPassThirtyCharacters) {
    EXPECT_EQ(buffer_of({key(kA, kModShift), key(kB)}).generateLabel(kLocalize), "Keys: S-A B !");
    EXPECT_EQ(buffer_of({}).generateLabel(kLocalize), "Keys: !");
    // "Keys: " + 8 × "C-Z " = 38 characters: the entry that starts past 27 (30 less "...") is cut.
    KeystrokeBuffer many;
    BufferRange at;
    for (int i = 0; i < 8; ++i)
        at = many.insertKeystroke(key(kZ, kModCommand), at, false);
    const std::string label = many.generateLabel(kLocalize);
    EXPECT_EQ(label, "Keys: C-Z C-Z C-Z C-Z C-Z ...");
    // The last entry too: "Keys: " + 10 × "A " + "S-C-Z " + "!" is 33 characters.
    KeystrokeBuffer last;
    for (int i = 0; i < 10; ++i)
        at = last.insertKeystroke(key(kA), {last.size(), 0}, false);
    (void)last.insertKeystroke(key(kZ, kModShift | kModCommand), {last.size(), 0}, false);
    EXPECT_EQ(last.generateLabel(kLocalize), "Keys: A A A A A A A A A A ...");
    EXPECT_EQ(KeystrokeBuffer().generateLabel({}), "");
}

TEST(KeystrokeBufferTest, ResponseFormAndEmptyMarker) {
    ResponseEnvironment environment;
    TDResponse response(environment, 3);
    KeystrokeBuffer buffer = buffer_of({key(kZ, kModShift | kModCommand), key(kA)});
    buffer.toResponse(response);
    EXPECT_EQ(response.actions(), (std::vector{dr::make_act_item(dr::ACT_KEYSTROKE, kZ, 2, 0x09),
                                               dr::make_act_item(dr::ACT_KEYSTROKE, kA, 2)}));
    KeystrokeBuffer read;
    EXPECT_TRUE(read.fromResponse(response));
    EXPECT_EQ(read.entries(), buffer.entries());

    KeystrokeBuffer().toResponse(response);
    EXPECT_EQ(response.actions(), std::vector{dr::make_act_item(dr::ACT_KEYSTROKE, 0xFFFF, 2)});
    EXPECT_TRUE(read.fromResponse(response));
    EXPECT_EQ(read.size(), 0u);

    // A click is not a keystroke list; keystrokes mixed with other actions are read but refused.
    TDResponse click(environment, 3);
    click.appendActionItem(dr::make_act_item(1, 0, 1));
    click.appendActionItem(dr::make_act_item(2, 0, 2));
    EXPECT_FALSE(read.fromResponse(click));
    EXPECT_EQ(read.size(), 0u);
    click.appendActionItem(dr::make_act_item(dr::ACT_KEYSTROKE, kB, 2));
    EXPECT_FALSE(read.fromResponse(click));
    EXPECT_EQ(read.size(), 1u);
    TDResponse empty(environment, 3);
    EXPECT_FALSE(read.fromResponse(empty));
}

TEST(PasteText, CutKeepsWholeCharactersWithinTheLimit) {
    const std::string as(40000, 'a');
    const std::vector<uint8_t> data = paste_text_dataspace(as);
    ASSERT_EQ(data.size(), 32001u);
    EXPECT_EQ(data.back(), 0);
    EXPECT_EQ(data[31999], 'a');

    // 31999 one-byte characters then "é" (2 bytes): the cut falls before it, not through it.
    std::string mixed(31999, 'b');
    mixed += "\xC3\xA9"
             "cc";
    EXPECT_EQ(cut_paste_text(mixed).size(), 31999u);
    // Three-byte characters only: 10666 of them fit (31998 bytes).
    std::string wide;
    for (int i = 0; i < 12000; ++i)
        wide += "\xE2\x82\xAC";
    EXPECT_EQ(cut_paste_text(wide).size(), 31998u);
    // Exactly at the limit, and short texts, stay whole.
    EXPECT_EQ(cut_paste_text(std::string(32000, 'c')).size(), 32000u);
    EXPECT_EQ(paste_text_dataspace(""), std::vector<uint8_t>{0});
    EXPECT_EQ(first_characters("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(PasteText, DataspaceTextIsReadWithinItsLengthAndDecodedWithReplacement) {
    const auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    EXPECT_EQ(read_dataspace_text(bytes(std::string("hi\0there", 8))), "hi");
    // No zero: the whole dataspace, and not a byte more.
    EXPECT_EQ(read_dataspace_text(bytes("abc")), "abc");
    EXPECT_EQ(read_dataspace_text({}), "");
    // Broken UTF-8: a stray continuation byte, a cut sequence at the end, an over-long form.
    EXPECT_EQ(read_dataspace_text(bytes("a\x80z")), "a\xEF\xBF\xBDz");
    EXPECT_EQ(read_dataspace_text(bytes("ok\xE2\x82")), "ok\xEF\xBF\xBD");
    EXPECT_EQ(read_dataspace_text(bytes("\xC0\xAF!")), "\xEF\xBF\xBD!");
    EXPECT_EQ(read_dataspace_text(bytes("\xC3\xA9\xF0\x9F\x98\x80")), "\xC3\xA9\xF0\x9F\x98\x80");
}

} // namespace
} // namespace corvane::mouse_pane

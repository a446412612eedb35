/*
 * Drives the keystroke-recording panel. The field reports focus changes to the subview, which
 * switches the capture's watching on and off. The capture hands each batch of keys to
 * processNewKeystrokes. Every edit, whether recorded or chosen from the insert pop-up, goes into
 * buffer_ at the current selection; then updateLabel and updateControls redraw the field and the
 * info text, and the range that comes back becomes the new selection. Nothing can be recorded
 * until configure runs, because before that the capture has no run loop or keyboard and its
 * recorder refuses every key.
 */
#include "mouse_pane/keystrokes_sheet.h"

#include "mouse_pane/response_sheets.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

#include <utility>

namespace corvane::mouse_pane {

namespace {

// The keystroke each insert item stands for, by tag.
struct InsertItem {
    int64_t tag;
    uint16_t code;
    uint8_t modifiers;
};
// onInsert finds an entry by scanning for its tag; a tag that is not listed here is ignored.
constexpr InsertItem kInsertItems[] = {
    {1, kKeyDelete, 0},
    {2, kKeyTab, 0},
    {3, kKeyTab, kModShift},
    {4, kKeyTab, kModControl},
    {5, kKeyTab, kModCommand},
    {6, kKeyTab, kModShift | kModControl},
    {7, kKeyTab, kModShift | kModCommand},
};

// Replaces only the first "%d" with the count, e.g. "%d keys" with 3 gives "3 keys"; a format
// without "%d" comes back unchanged.
std::string replace_count(std::string format, std::size_t count) {
    const std::size_t at = format.find("%d");
    if (at != std::string::npos)
        format.replace(at, 2, std::to_string(count));
    return format;
}

} // namespace

// ---- The field ----

TDKeystrokesTextView::TDKeystrokesTextView(ui::Rect frame) : ui::TextView(frame) {
    // The field is read-only but selectable, so the user can place the selection that inserts go
    // into, while the text itself comes only from displayStorageBuffer.
    set_editable(false);
    set_selectable(true);
}

// Returning false leaves the key to the window and returning true swallows it, so Control-Tab and
// Command-Tab stay in the field.
bool TDKeystrokesTextView::key_down(const ui::KeyEvent& event) {
    // Only plain Tab and Shift-Tab leave the field; everything else is being recorded.
    if (event.key == ui::Key::BackTab)
        return false;
    if (event.key == ui::Key::Tab &&
        (event.modifiers == ui::Modifiers::None || event.modifiers == ui::Modifiers::Shift))
        return false;
    return true;
}

void TDKeystrokesTextView::mouse_down(const ui::MouseEvent& event) {
    ui::TextView::mouse_down(event);
    // After the base class places the selection, the buffer widens it to whole keystrokes, so a
    // selection never splits one key's text.
    if (text_subview_ != nullptr)
        set_selection(text_subview_->storageBuffer().normalizeSelectionRange(selection()));
}

void TDKeystrokesTextView::did_become_first_responder() {
    // The subview pointer stays null until connectOutlets links it, and focus changes before that
    // have no effect.
    if (text_subview_ != nullptr)
        text_subview_->setWatchForKeystrokes(true);
}

void TDKeystrokesTextView::did_resign_first_responder() {
    if (text_subview_ != nullptr)
        text_subview_->setWatchForKeystrokes(false);
}

// ---- The subview ----

TDTextSubview::TDTextSubview(ui::Rect frame) : TDSubview(frame) {
    // capture_ holds a value from construction on: no loop or keyboard, a recorder that always
    // refuses and a sink that drops keys. The destructor and other methods can therefore
    // dereference it before configure.
    capture_.emplace(
        nullptr, nullptr, [] { return false; }, [](std::vector<TextStorageEntry>) {});
}

TDTextSubview::~TDTextSubview() {
    // The capture is stopped before the field is unlinked, because the callbacks from configure
    // point at this; unlinking means the field keeps no pointer to a destroyed subview.
    capture_->stop();
    if (text_)
        text_->setTextSubview(nullptr);
}

void TDTextSubview::addLayoutClasses(ui::LayoutClassTable& classes) {
    classes["TDKeystrokesTextView"] = {
        [](const cf::Dictionary&) -> ui::ViewPointer { return std::make_shared<TDKeystrokesTextView>(); },
        {}};
}

Localize TDTextSubview::localizer() const {
    if (pane() == nullptr)
        return {};
    // The returned callable holds this and must not be used after the subview is gone.
    return [this](std::string_view key) { return string(key); };
}

base::Status TDTextSubview::connectOutlets(const ui::Layout& layout) {
    // Every outlet is checked before any member here is set, so a missing one returns its error
    // with info_, insert_, text_ and scroll_view_ unchanged; "label" is only checked here.
    auto info = layout.require<ui::TextField>("info");
    CORVANE_TRY(info);
    auto insert = layout.require<ui::PopUpButton>("insert");
    CORVANE_TRY(insert);
    CORVANE_TRY(layout.require<ui::TextField>("label"));
    auto text = layout.require<TDKeystrokesTextView>("text");
    CORVANE_TRY(text);
    auto scroll = layout.require<ui::ScrollView>("scrollView");
    CORVANE_TRY(scroll);
    CORVANE_TRY(TDSubview::connectOutlets(layout));
    info_ = *info;
    insert_ = *insert;
    text_ = *text;
    scroll_view_ = *scroll;
    text_->setTextSubview(this);
    // Each item whose action is named "onInsert:" is rebound to a closure that carries that item's
    // tag, which onInsert matches against kInsertItems.
    for (std::size_t i = 0; i < insert_->item_count(); ++i) {
        ui::MenuItem* item = insert_->item_at(static_cast<int64_t>(i));
        if (item != nullptr && item->action().name == "onInsert:")
            item->set_action([this, tag = item->tag()](ui::ActionSender&) { onInsert(tag); }, "onInsert:");
    }
    return {};
}

void TDTextSubview::configure(const ResponseSheetContext& context) {
    // The old capture is stopped before it is replaced, and host_active_ is set before the new
    // recorder that reads it through may_record.
    capture_->stop();
    host_active_ = context.host_active;
    capture_.emplace(
        context.loop, context.keys, [this] { return may_record(); },
        [this](std::vector<TextStorageEntry> keystrokes) { processNewKeystrokes(keystrokes); });
    // Without a font callback the modifier and key-name runs keep the field's typing font.
    if (context.font) {
        modifier_font_ = context.font("keyTextModsFont");
        keycode_font_ = context.font("keyCodeNameFont");
    }
}

bool TDTextSubview::may_record() const {
    // When host_active_ is unset the host check is skipped, and recording depends only on the
    // window being key.
    if (host_active_ && !host_active_())
        return false;
    const ui::Window* window = this->window();
    return window != nullptr && window->is_key();
}

std::string TDTextSubview::generateLabel() const {
    if (pane() == nullptr)
        return {};
    return buffer_.generateLabel(localizer());
}

void TDTextSubview::displayStorageBuffer() {
    if (!text_)
        return;
    const ui::TextAttributes base = text_->typing_attributes();
    ui::TextAttributes modifiers = base;
    if (modifier_font_)
        modifiers.font = *modifier_font_;
    ui::TextAttributes names = base;
    if (keycode_font_)
        names.font = *keycode_font_;
    std::vector<ui::TextRange> prefixes;
    // displayText fills prefixes with the modifier-text ranges in entry order. Each entry's text
    // is split at its prefix length, e.g. an entry of length 5 with a prefix of 2 gives 2
    // characters in the modifier font and 3 in the key-name font.
    const std::string shown = buffer_.displayText(localizer(), &prefixes);
    ui::AttributedString text;
    std::size_t at = 0;
    std::size_t prefix = 0;
    for (const TextStorageEntry& entry : buffer_.entries()) {
        std::size_t prefix_length = 0;
        // A prefix is used only when it starts where the entry starts, so an entry without
        // modifiers is all key-name font; at is the sum of the earlier entries' lengths.
        if (prefix < prefixes.size() && prefixes[prefix].location == entry.textRange.location)
            prefix_length = prefixes[prefix++].length;
        text.append(std::string_view(shown).substr(at, prefix_length), modifiers);
        text.append(
            std::string_view(shown).substr(at + prefix_length, entry.textRange.length - prefix_length),
            names);
        at += entry.textRange.length;
    }
    text_->set_attributed_string(std::move(text));
}

void TDTextSubview::updateControls() {
    displayStorageBuffer();
    if (const auto& label = labelField()) {
        TDResponse::Pointer response = activeResponse();
        label->set_string_value(response ? response->label() : std::string());
        // The label's text is selected only while the field is not recording.
        if (response && !watchForKeystrokes())
            label->select_text();
    }
    if (info_)
        info_->set_string_value(
            replace_count(pane() != nullptr ? string("keyTextInfo") : "keyTextInfo", buffer_.size()));
}

void TDTextSubview::updateWithResponse(TDResponse::Pointer response) {
    // Everything is cleared, the scanner is reset and watching stops before loading, so no keys
    // from the previous response carry over.
    buffer_.clear();
    if (text_)
        text_->set_string({});
    if (labelField())
        labelField()->set_string_value({});
    capture_->scanner().reset();
    setWatchForKeystrokes(false);
    // A response the buffer cannot read is rewritten as the empty buffer and handed back; a null
    // response leaves the buffer empty.
    if (response && !buffer_.fromResponse(*response)) {
        // Not a keystroke list: start from the empty marker.
        response->emptyActionList();
        buffer_.clear();
        buffer_.toResponse(*response);
        handBack(response);
    }
    clearLabelIfDefault();
    updateLabel();
    updateControls();
    // Places the caret after the last keystroke.
    selectBufferRange({buffer_.size(), 0});
}

void TDTextSubview::synchronizeResponse() {
    updateLabel();
    TDResponse::Pointer response = activeResponse();
    if (!response)
        return;
    buffer_.toResponse(*response);
    handBack(response);
}

void TDTextSubview::onShowSubview() {
    // The capture starts after the base class shows the subview; a failed start is ignored, and
    // capturing() reports whether it runs.
    TDSubview::onShowSubview();
    (void)capture_->start();
}

void TDTextSubview::onHideSubview() {
    // The capture and watching stop before the base class hides the subview, so nothing is
    // recorded while it is hidden.
    capture_->stop();
    setWatchForKeystrokes(false);
    TDSubview::onHideSubview();
}

void TDTextSubview::setWatchForKeystrokes(bool watch) {
    capture_->scanner().setWatchForKeystrokes(watch);
}

BufferRange TDTextSubview::selectedBufferRange() const {
    // Without the field, the selection counts as a caret at the end of the buffer.
    if (!text_)
        return {buffer_.size(), 0};
    return buffer_.selectionRangeForStorageBuffer(text_->selection());
}

void TDTextSubview::selectBufferRange(BufferRange range) {
    if (text_)
        text_->set_selection(buffer_.storageBufferRangeToTextViewRange(range));
}

void TDTextSubview::onInsert(int64_t tag) {
    for (const InsertItem& item : kInsertItems) {
        if (item.tag != tag)
            continue;
        clearLabelIfDefault();
        const BufferRange range = buffer_.insertKeystroke(
            TextStorageEntry::withKeycode(item.code, item.modifiers), selectedBufferRange(), true);
        updateLabel();
        updateControls();
        selectBufferRange(range);
        return;
    }
}

void TDTextSubview::processNewKeystrokes(const std::vector<TextStorageEntry>& keystrokes) {
    if (keystrokes.empty())
        return;
    clearLabelIfDefault();
    BufferRange range = selectedBufferRange();
    // Each insertion's returned range is the target of the next one, so the whole batch lands in
    // order at the original selection.
    for (const TextStorageEntry& entry : keystrokes)
        range = buffer_.insertKeystroke(entry, range, false);
    updateLabel();
    updateControls();
    selectBufferRange(range);
}

} // namespace corvane::mouse_pane

// The keystrokes subview (`TDTextSubview`) and its field (`TDKeystrokesTextView`): the panel that records
// a button's keystroke sequence. While the field has the focus, the subview's capture polls the
// keyboard (keystroke_field.h) and each batch of new keys goes into the buffer at the selection; the
// insert pop-up adds the keys that cannot be typed into the field (Delete, and Tab with modifiers).
//
// Focus and keys: the field watches while it is first responder, and swallows every key it gets, so no
// shortcut or default button fires while keys are recorded; only Tab and Shift-Tab leave it (the window
// moves the focus). Keys are recorded only while the host is active and the field's window is the key
// window. A selection the user makes covers whole keystrokes.
//
// The view file "TextSubview.layout" has a content view of CustomClass "TDTextSubview" with the outlets
// "info", "label" (text fields), "insert" (pop-up, items tagged 1 to 7 with the action "onInsert:"),
// "scrollView" and "text" (a TextView of CustomClass "TDKeystrokesTextView"). The keyboard, the run loop
// and the fonts come from the pane's context (`configure`).
//
// Single-threaded; the capture runs from the run loop while the subview is shown.
#pragma once

#include "mouse_pane/keystroke_field.h"
#include "mouse_pane/response_subview.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"

#include <memory>
#include <optional>

namespace corvane::mouse_pane {

class TDTextSubview;

class TDKeystrokesTextView final : public ui::TextView {
public:
    explicit TDKeystrokesTextView(ui::Rect frame = {});
    [[nodiscard]] std::string_view class_name() const override { return "TDKeystrokesTextView"; }

    void setTextSubview(TDTextSubview* subview) { text_subview_ = subview; }
    [[nodiscard]] bool accepts_first_responder() const override { return true; }
    bool key_down(const ui::KeyEvent& event) override;
    void mouse_down(const ui::MouseEvent& event) override;
    void did_become_first_responder() override;
    void did_resign_first_responder() override;

private:
    TDTextSubview* text_subview_ = nullptr;
};

class TDTextSubview final : public TDSubview {
public:
    static constexpr std::string_view kClassName = "TDTextSubview";

    explicit TDTextSubview(ui::Rect frame = {});
    ~TDTextSubview() override;

    [[nodiscard]] std::string_view class_name() const override { return kClassName; }
    // The field's class, for `loadSubview`.
    static void addLayoutClasses(ui::LayoutClassTable& classes);

    // Takes the outlets from the loaded file and binds "onInsert:"; kLayoutMissingOutlet when one lacks.
    base::Status connectOutlets(const ui::Layout& layout) override;
    // The keyboard, the run loop, whether the host is active, and the fonts.
    void configure(const ResponseSheetContext& context) override;

    [[nodiscard]] std::string generateLabel() const override;
    void updateControls() override;
    void updateWithResponse(TDResponse::Pointer response) override;
    void synchronizeResponse() override;
    [[nodiscard]] bool isResponseValid() const override { return buffer_.size() >= 1; }
    void onShowSubview() override;
    void onHideSubview() override;
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return text_.get(); }

    // The insert pop-up's item with this tag was chosen (1 Delete, 2 Tab, 3 Shift-Tab, 4 Control-Tab,
    // 5 Command-Tab, 6 Shift-Control-Tab, 7 Shift-Command-Tab).
    void onInsert(int64_t tag);
    // A batch of new keystrokes from the capture.
    void processNewKeystrokes(const std::vector<TextStorageEntry>& keystrokes);
    void setWatchForKeystrokes(bool watch);
    [[nodiscard]] bool watchForKeystrokes() { return capture_->scanner().watchForKeystrokes(); }
    // The capture runs (the subview is shown and a keyboard can be read).
    [[nodiscard]] bool capturing() const { return capture_->running(); }
    void displayStorageBuffer();
    [[nodiscard]] BufferRange selectedBufferRange() const;
    void selectBufferRange(BufferRange range);

    [[nodiscard]] const KeystrokeBuffer& storageBuffer() const { return buffer_; }
    [[nodiscard]] TDKeystrokesTextView& text() const { return *text_; }
    [[nodiscard]] ui::TextField& label() const { return *labelField(); }
    [[nodiscard]] ui::TextField& info() const { return *info_; }
    [[nodiscard]] ui::PopUpButton& insert() const { return *insert_; }

private:
    [[nodiscard]] bool may_record() const;
    // Key names and the info text, through the pane's strings ("" without a pane).
    [[nodiscard]] Localize localizer() const;

    std::function<bool()> host_active_;
    std::shared_ptr<ui::TextField> info_;
    std::shared_ptr<ui::PopUpButton> insert_;
    std::shared_ptr<TDKeystrokesTextView> text_;
    std::shared_ptr<ui::ScrollView> scroll_view_;
    KeystrokeBuffer buffer_;
    std::optional<ui::Font> modifier_font_;
    std::optional<ui::Font> keycode_font_;
    // Made again by `configure` with the pane's keyboard; until then it has none.
    std::optional<KeystrokeCapture> capture_;
};

} // namespace corvane::mouse_pane

/*
 * Builds the keystrokes and paste-text sheets from the bundle and attaches them to their kinds.
 * Each kind gets two separate subviews of the same type: one is owned by its sheet and the other
 * serves the pop-up-menu sheet, so the two never share a response sheet. Any load failure returns
 * at once, before any kind is changed.
 */
#include "mouse_pane/text_sheets.h"

namespace corvane::mouse_pane {

base::Result<TextResponseSheets> install_text_response_sheets(const std::vector<TDResponse::Pointer>& kinds,
                                                              sheets::SheetHost& host,
                                                              const cf::Bundle& bundle,
                                                              const SubviewServices& services,
                                                              const ResponseEnvironment& environment) {
    TextResponseSheets made;
    auto sheet_subview = load_text_subview(bundle, services);
    CORVANE_TRY(sheet_subview);
    auto text_sheet =
        load_subview_sheet(host, bundle, "TextSheet", *sheet_subview, environment, kTextSheetKind);
    CORVANE_TRY(text_sheet);
    auto keystrokes_subview = load_text_subview(bundle, services);
    CORVANE_TRY(keystrokes_subview);

    auto paste_subview = load_paste_text_subview(bundle, services);
    CORVANE_TRY(paste_subview);
    auto paste_sheet =
        load_subview_sheet(host, bundle, "PasteTextSheet", *paste_subview, environment, kPasteTextSheetKind);
    CORVANE_TRY(paste_sheet);
    auto paste_text_subview = load_paste_text_subview(bundle, services);
    CORVANE_TRY(paste_text_subview);

    // The results are filled in only after every load has succeeded.
    made.textSheet = *text_sheet;
    made.pasteTextSheet = *paste_sheet;
    made.keystrokesSubview = *keystrokes_subview;
    made.pasteTextSubview = *paste_text_subview;
    // A kind missing from kinds is skipped; its sheet and subview are still returned in made.
    if (TDResponseKind* text = find_kind(kinds, KindId::Text)) {
        text->setSheet(made.textSheet);
        text->setPopupSubview(made.keystrokesSubview);
    }
    if (TDResponseKind* paste = find_kind(kinds, KindId::PasteText)) {
        paste->setSheet(made.pasteTextSheet);
        paste->setPopupSubview(made.pasteTextSubview);
    }
    return made;
}

} // namespace corvane::mouse_pane

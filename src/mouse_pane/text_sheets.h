// The keystrokes and paste-text response sheets, made from the pane's bundle and given to their kinds:
// each kind gets its sheet (a subview in a `TDSubviewSheet`) and a second subview of its own that the
// pop-up-menu sheet shows for a menu entry of that kind.
//
// View files: "TextSheet", "PasteTextSheet" (subview_sheet.h), "TextSubview" (keystrokes_sheet.h),
// "PasteTextSubview" (paste_text_sheet.h). Errors: the loader's, naming the file.
#pragma once

#include "mouse_pane/keystrokes_sheet.h"
#include "mouse_pane/paste_text_sheet.h"
#include "mouse_pane/subview_sheet.h"

#include <memory>
#include <vector>

namespace corvane::mouse_pane {

struct TextResponseSheets {
    std::shared_ptr<TDSubviewSheet> textSheet;
    std::shared_ptr<TDSubviewSheet> pasteTextSheet;
    std::shared_ptr<TDTextSubview> keystrokesSubview;
    std::shared_ptr<TDPasteTextSubview> pasteTextSubview;
};

// Makes the sheets and subviews and hands them to the kinds in `kinds` (the Text and PasteText ones).
// `environment` and `host` must outlive the sheets.
base::Result<TextResponseSheets> install_text_response_sheets(const std::vector<TDResponse::Pointer>& kinds,
                                                              sheets::SheetHost& host,
                                                              const cf::Bundle& bundle,
                                                              const SubviewServices& services,
                                                              const ResponseEnvironment& environment);

} // namespace corvane::mouse_pane

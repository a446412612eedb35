/*
 * Wires each sheet-backed kind to its sheet and subviews when the pane is set up. Each attach call
 * finds its kind in the list and, if any file fails to load, leaves that kind without a sheet. The
 * launch-file and launch-URL sheets are also given to the edit kind, so the same sheet objects
 * serve both new actions and preset edits. The pop-up-menu sheet is made last, after the earlier
 * calls have set the kinds' pop-up subviews.
 */
#include "mouse_pane/response_sheets.h"

#include "mouse_pane/keystrokes_sheet.h"
#include "mouse_pane/launch_file_sheet.h"
#include "mouse_pane/launch_url_sheet.h"
#include "mouse_pane/more_clicks_sheet.h"
#include "mouse_pane/paste_text_sheet.h"
#include "mouse_pane/popup_menu_sheet.h"

namespace corvane::mouse_pane {

std::function<std::string(std::string_view)> response_sheet_localizer(const ResponseSheetContext& context) {
    // Without a pane, each text stays as its key, so view files still load, just untranslated.
    return [pane = context.pane](std::string_view text) {
        return pane != nullptr ? pane->loadTDString(text) : std::string(text);
    };
}

void attach_response_sheets(const ResponseSheetContext& context,
                            const std::vector<TDResponse::Pointer>& kinds) {
    (void)attach_response_sheet<TDResponseSheetBase, TDMoreClicksSubview>(
        context, kinds, KindId::MoreClicks, "MoreClicksSheet", "MoreClicksSubview",
        std::string("keyHelpMoreClicksSheetAnchor"), EditMode::None);
    auto url = attach_response_sheet<TDResponseSheetBase, TDLaunchURLSubview>(
        context, kinds, KindId::LaunchURL, "LaunchURLSheet", "LaunchURLSubview",
        std::string("keyHelpLaunchURLSheetAnchor"), EditMode::Supported);
    auto file = attach_response_sheet<TDLaunchFileSheet, TDLaunchFileSubview>(
        context, kinds, KindId::LaunchFile, "LaunchFileSheet", "LaunchFileSubview");
    // A preset's "Edit…" opens the launch-file or the launch-URL sheet in edit mode.
    if (TDResponseKind* edit = find_kind(kinds, KindId::Edit)) {
        // The edit kind gets the launch-file sheet as its first sheet and the launch-URL sheet as
        // its second; a sheet that failed to load leaves its slot empty.
        if (file)
            edit->setSheet(file);
        if (url)
            edit->setLaunchURLSheet(url);
    }

    (void)attach_response_sheet<TDResponseSheetBase, TDTextSubview>(
        context, kinds, KindId::Text, "TextSheet", "TextSubview", std::string("keyHelpTextSheetAnchor"),
        EditMode::None);
    (void)attach_response_sheet<TDResponseSheetBase, TDPasteTextSubview>(
        context, kinds, KindId::PasteText, "PasteTextSheet", "PasteTextSubview",
        std::string("keyHelpPasteTextSheetAnchor"), EditMode::Supported);

    // Last: it collects the pop-up subviews the kinds above were given.
    if (TDResponseKind* popup_kind = find_kind(kinds, KindId::PopUpMenu); popup_kind && context.host) {
        auto sheet = TDPopUpMenuSheet::create(context);
        // On failure the pop-up-menu kind keeps no sheet; the reason goes to standard error like
        // the other load failures.
        if (!sheet.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", sheet.error().context().c_str());
            return;
        }
        (*sheet)->initSubviews();
        popup_kind->setSheet(*sheet);
    }
}

} // namespace corvane::mouse_pane

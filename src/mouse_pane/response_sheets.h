// Where the response kinds get their sheets and subviews: `attach_response_sheets` loads each sheet and
// its subview from the pane bundle's view files and gives them to the kind (and its second subview, for
// the pop-up-menu sheet, to the kind's `popupSubview`). A kind whose sheet cannot be loaded keeps none:
// its entry then does nothing, and the reason (the file and the place in it) goes to standard error.
//
// The pop-up-menu sheet is attached last: it collects the kinds' pop-up subviews when it is made.
//
// Ownership: the kinds own their sheets and subviews; the context's members must outlive the kinds.
#pragma once

#include "mouse_pane/response_kinds.h"
#include "mouse_pane/response_sheet.h"
#include "mouse_pane/response_subview.h"
#include "platform/cf/bundle.h"
#include "sheets/sheet_host.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::runloop {
class RunLoop;
}
namespace corvane::ui {
struct Font;
}

namespace corvane::mouse_pane {

class KeyStateSource;

struct ResponseSheetContext {
    sheets::SheetHost* host = nullptr;
    const cf::Bundle* bundle = nullptr;
    ResponsePane* pane = nullptr;
    // What the pop-up-menu sheet's kind pop-up reaches the driver through.
    const ResponseEnvironment* environment = nullptr;
    // Where the launch-file subview's open panel starts.
    std::string applications_folder;
    // What the keystroke field polls the keyboard with; without either, keys come only from its pop-up.
    runloop::RunLoop* loop = nullptr;
    const KeyStateSource* keys = nullptr;
    // Whether the host is the active application now (keys are recorded only then); unset: always.
    std::function<bool()> host_active;
    // The font a strings-table key describes, or none.
    std::function<std::optional<ui::Font>(std::string_view key)> font;
};

// Gives every kind that has a sheet its sheet and subviews.
void attach_response_sheets(const ResponseSheetContext& context,
                            const std::vector<TDResponse::Pointer>& kinds);

// The view-file texts, localized through the pane's strings.
std::function<std::string(std::string_view)> response_sheet_localizer(const ResponseSheetContext& context);

// Reads a sheet of class SheetT from "<sheet_layout>.layout" (constructed from the host and `args`).
template <typename SheetT, typename... Args>
base::Result<std::shared_ptr<SheetT>> load_response_sheet(const ResponseSheetContext& context,
                                                          std::string_view sheet_layout, Args&&... args) {
    ui::LayoutOptions options;
    options.localize = response_sheet_localizer(context);
    options.images = ui::bundle_images(*context.bundle);
    auto layout = ui::load_layout(*context.bundle, sheet_layout, options);
    CORVANE_TRY(layout);
    return sheets::load_sheet<SheetT>(*context.host, std::move(layout).value(), std::forward<Args>(args)...);
}

// One kind's response sheet with its subview from "<subview_layout>.layout", and a second subview of the
// same file for the pop-up-menu sheet. Null (and a message) when a file cannot be loaded.
template <typename SheetT, typename SubviewT, typename... Args>
std::shared_ptr<SheetT> attach_response_sheet(const ResponseSheetContext& context,
                                              const std::vector<TDResponse::Pointer>& kinds, KindId id,
                                              std::string_view sheet_layout, std::string_view subview_layout,
                                              Args&&... args) {
    TDResponseKind* kind = find_kind(kinds, id);
    if (kind == nullptr || context.host == nullptr || context.bundle == nullptr)
        return nullptr;
    auto sheet = load_response_sheet<SheetT>(context, sheet_layout, std::forward<Args>(args)...);
    auto subview = loadSubview<SubviewT>(*context.bundle, subview_layout, response_sheet_localizer(context));
    auto popup_subview =
        loadSubview<SubviewT>(*context.bundle, subview_layout, response_sheet_localizer(context));
    for (const base::Error* failed :
         {sheet.ok() ? nullptr : &sheet.error(), subview.ok() ? nullptr : &subview.error(),
          popup_subview.ok() ? nullptr : &popup_subview.error()})
        if (failed != nullptr) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", failed->context().c_str());
            return nullptr;
        }
    for (const auto& made : {*subview, *popup_subview}) {
        made->setPane(context.pane);
        made->configure(context);
    }
    (*sheet)->setSubview(*subview);
    kind->setSheet(*sheet);
    kind->setPopupSubview(*popup_subview);
    return *sheet;
}

} // namespace corvane::mouse_pane

#include "mouse_pane/response_sheets.h"

namespace corvane::mouse_pane {

std::function<std::string(std::string_view)> response_sheet_localizer(const ResponseSheetContext& context) {
    return [pane = context.pane](std::string_view text) {
        return pane != nullptr ? pane->loadTDString(text) : std::string(text);
    };
}

void attach_response_sheets(const ResponseSheetContext& context,
                            const std::vector<TDResponse::Pointer>& kinds) {
    (void)context;
    (void)kinds;
}

} // namespace corvane::mouse_pane

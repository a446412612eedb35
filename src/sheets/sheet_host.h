// What a program gives its sheets: the application they are shown in, the font of help buttons, its
// localized strings and its help book. The panes, the updater and the installer each implement this
// once (they differ only in whom the sheets ask for texts and fonts). Calls never fail.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/font.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::sheets {

class SheetHost {
public:
    virtual ~SheetHost() = default;

    [[nodiscard]] virtual ui::Application& application() = 0;
    // The font help buttons take (the pane's helpButtonFont, the updater window's), or none.
    [[nodiscard]] virtual std::optional<ui::Font> help_button_font() = 0;
    // The program's text for a key; the key itself when its table has none.
    [[nodiscard]] virtual std::string localized_string(std::string_view key) = 0;
    // Opens the named help book at an anchor (its start page for an empty anchor).
    virtual void open_help_book(std::string_view book, std::string_view anchor) = 0;
};

} // namespace corvane::sheets

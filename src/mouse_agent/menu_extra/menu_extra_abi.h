// What the agent and its status-item plug-in, TDMenuExtra.bundle, agree on: the plug-in's exported
// functions and the codes its callback takes.
//
// The agent loads the plug-in, hands it the status bar to show its item on ("setStatusBar", before
// anything else; a plug-in never handed one shows nothing), then calls "initializeBundle" with the
// callback. The plug-in calls back with a menu item's tag or a query code and uses the integer returned.
// Every entry point returns 0. All calls come from the agent's run-loop thread.
#pragma once

#include "platform/ui/status_bar.h"

#include <cstdint>

namespace corvane::mouse_agent {

using MenuExtraCallback = int32_t (*)(int32_t code);

using MenuExtraInitialize = int32_t(MenuExtraCallback callback);
using MenuExtraUpdate = int32_t();
using MenuExtraSetVisible = int32_t(int32_t visible);
using MenuExtraCleanup = int32_t();
using MenuExtraSetStatusBar = int32_t(ui::StatusBar* status_bar);

inline constexpr char kMenuExtraInitializeSymbol[] = "initializeBundle";
inline constexpr char kMenuExtraUpdateSymbol[] = "update";
inline constexpr char kMenuExtraSetVisibleSymbol[] = "setVisible";
inline constexpr char kMenuExtraCleanupSymbol[] = "cleanup";
inline constexpr char kMenuExtraSetStatusBarSymbol[] = "setStatusBar";

// Callback codes: the menu items' tags, and the query.
inline constexpr int32_t kMenuExtraToggleHorizontalScrolling = 1; // returns 0
inline constexpr int32_t kMenuExtraOpenPreferences = 2;           // returns 0
inline constexpr int32_t kMenuExtraIsHorizontalScrollingOn = -1;  // returns 1 or 0

} // namespace corvane::mouse_agent

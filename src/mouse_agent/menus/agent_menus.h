// The menus a button can ask for: the pop-up menu of the responses the user defined for it (event 13)
// and the application menu of the running applications (event 12). Each is built, shown at the pointer
// through the menu presenter, acted on, and then the driver is told that the menu is over.
//
// Driver items: while a menu is up, bit 0x0080 of the u16 at offset 4 of global item 37 is set, and
// only then; after either menu, on every path, bit 0x0001 of global item 73 is cleared; after the pop-up
// menu, on every path, the driver's menu lists are cleared (ClearAllMenuLists), so the driver never waits
// for a menu that will not come. An item is changed only after it was read: a failed read leaves it as
// the driver has it rather than overwriting it with a guess.
//
// The pop-up menu shows count − 1 of the driver's names (the last one is the menu's own label); a name
// that begins with "-" is a separator. A chosen item moves the pointer back to where the menu was opened
// and asks the driver to perform it (ExecuteMenuItems). The application menu lists at most 20 processes
// that are not background-only, in process-list order, sorted by name without regard to letter case or
// to the accents of Latin letters (names that compare equal keep their order); the front one is checked. With
// none to list it beeps and shows nothing. A chosen application is brought to the front.
//
// Nothing is reported: failures end the menu quietly, with the driver items handled as above. The
// channel, process source, presenter and beeper must outlive the menus. Runs on the run loop's thread;
// showing a menu blocks until the user answers (the presenter may run the loop nested).
#pragma once

#include "driverapi/driver_channel.h"
#include "driverapi/requests.h"
#include "mouse_agent/features/features.h"
#include "mouse_agent/menus/menu_presenter.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/process_source.h"
#include "platform/ui/menu.h"
#include "platform/workspace/beeper.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::mouse_agent {

inline constexpr char kPopupMenuTitle[] = "Popup Menu";
inline constexpr char kApplicationMenuTitle[] = "Application Menu";
inline constexpr std::size_t kMaxApplicationMenuEntries = 20;
inline constexpr std::size_t kMaxApplicationNameCharacters = 32;
inline constexpr int16_t kEmptyApplicationMenuBeepTicks = 30;

// Global item 37 and 73's bits.
inline constexpr std::size_t kMenuTrackingBytes = 12;
inline constexpr std::size_t kMenuTrackingFlagsOffset = 4;
inline constexpr uint16_t kMenuOnScreenBit = 0x0080;
inline constexpr std::size_t kMenuRequestBytes = 2;
inline constexpr uint16_t kMenuRequestBit = 0x0001;

class AgentMenus final : public MenuFeature {
public:
    AgentMenus(driverapi::DriverChannel& channel, ae::ProcessSource& processes, MenuPresenter& presenter,
               workspace::Beeper& beeper)
        : channel_(channel), processes_(processes), presenter_(presenter), beeper_(beeper) {}

    // popup_tasklist.
    void show_application_menu() override;
    // popup_user_menu.
    void show_popup_menu() override;

private:
    driverapi::DriverChannel& channel_;
    ae::ProcessSource& processes_;
    MenuPresenter& presenter_;
    workspace::Beeper& beeper_;
};

// The pop-up menu's model from the driver's names: count − 1 items, separators for names that begin
// with "-", the others titled with the name (up to its first zero byte, from the driver's 8-bit encoding).
ui::MenuPointer build_popup_menu(std::span<const driverapi::MenuName> names);

// The application menu and the process of each item (item n is element n − 1), or nothing when no
// process is listed (the caller beeps).
struct Tasklist {
    ui::MenuPointer menu;
    std::vector<ae::ProcessSerialNumber> processes;
};
std::optional<Tasklist> fill_tasklist(const ae::ProcessManager& processes);

// Tracks `menu` at `where` with item 37's on-screen bit set around it. The platform's selection result:
// the menu ID in the high 16 bits, the chosen item in the low 16 bits (0: nothing chosen, also for an
// answer that names no choosable item).
int32_t handle_popup(driverapi::DriverChannel& channel, MenuPresenter& presenter, const ui::Menu& menu,
                     int16_t menu_id, ScreenPoint where);

// Name order of the application menu: negative, 0 or positive as `left` sorts before, with or after
// `right`, without regard to letter case or to the accents of Latin letters.
int compare_application_names(std::string_view left, std::string_view right);

} // namespace corvane::mouse_agent

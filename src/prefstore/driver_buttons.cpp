/*
 * Puts the driver's buttons back into a known state and gives the preset buttons their default
 * menus. cleanup_driver_buttons first gives each button in kCleanButtons a standard response's
 * actions and a label. It then frees the no-dataspace area and every global dataspace, and only
 * then builds each preset button's menu, so the dataspace holding a menu's URL is allocated after
 * the frees. PresetMenuTexts::from_bundle reads the menu labels and URL from the bundle's string
 * list; a null bundle leaves all three empty.
 */
#include "prefstore/driver_buttons.h"

#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/base/macroman.h"
#include "responses/responses.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::prefstore {
namespace {

using driverapi::act_item;
using driverapi::action_list_info;

// Item numbers within string list 128; string_list_item turns list 128, item 4 into the key
// "keyStringList_128_4".
constexpr int kPresetStringList = 128;
constexpr int kHomePageNameItem = 4;
constexpr int kWebPageNameItem = 5;
constexpr int kWebPageUrlItem = 6;
// The address travels with its terminating zero in at most 256 bytes.
constexpr size_t kMaxUrlBytes = 255;
constexpr uint16_t kMenuBaseFlags = driverapi::kResponseFlagIsPreset;
constexpr uint16_t kMenuItemFlags = driverapi::kResponseFlagGlobal;
constexpr uint16_t kMenuActionMods = 1;

using driverapi::make_act_item;

struct CleanButton {
    uint8_t first;
    uint8_t last;
    std::string_view name;
    std::string_view response; // the standard response whose actions the buttons get
    uint16_t flags;
};

// The rows cover buttons 0 to 23 once each. For example, the row {4, 17} gives fourteen buttons
// the "DoNothing" actions, and only buttons 18 to 23 get labels with the preset flag.
constexpr std::array<CleanButton, 6> kCleanButtons = {{
    {0, 0, "Click", "Click", 0},
    {2, 2, "Click", "Click", 0},
    {1, 1, "Right-Click", "RightClick", 0},
    {3, 3, "Right-Click", "RightClick", 0},
    {4, 17, "Do Nothing", "DoNothing", 0},
    {18, 23, "Do Nothing", "DoNothing", driverapi::kResponseFlagIsPreset},
}};

// The label in the system encoding, at most 31 bytes and a zero.
action_list_info name_record(std::string_view utf8, uint16_t flags) {
    // When the conversion fails, name_str keeps whatever a default-built action_list_info holds.
    action_list_info info;
    info.short_cut = driverapi::kNoShortcut;
    info.flags = flags;
    auto converted =
        base::macroman::from_utf8_bounded(utf8, driverapi::kMaxLabelBytes, base::macroman::Conversion::Lossy);
    if (converted.ok())
        std::copy(converted->begin(), converted->end(), info.name_str.begin());
    return info;
}

// An empty text, or the key itself (what a missing key gives), counts as missing.
std::string string_list_item(const cf::Bundle& bundle, int list, int item) {
    const std::string key = "keyStringList_" + std::to_string(list) + "_" + std::to_string(item);
    std::string text = bundle.localized_string(key, "Strings");
    return text == key ? std::string() : text;
}

void report(const char* format, int button) {
    // Flushed at once so that each report appears as it happens.
    std::fprintf(stderr, format, button);
    std::fflush(stderr);
}

} // namespace

PresetMenuTexts PresetMenuTexts::from_bundle(const cf::Bundle* bundle) {
    PresetMenuTexts texts;
    if (bundle == nullptr)
        return texts;
    texts.home_page_name = string_list_item(*bundle, kPresetStringList, kHomePageNameItem);
    texts.web_page_name = string_list_item(*bundle, kPresetStringList, kWebPageNameItem);
    texts.web_page_url = string_list_item(*bundle, kPresetStringList, kWebPageUrlItem);
    return texts;
}

void cleanup_driver_buttons(driverapi::DriverChannel& channel, const PresetMenuTexts& texts) {
    for (const CleanButton& row : kCleanButtons) {
        for (int button = row.first; button <= row.last; ++button) {
            const auto id = static_cast<uint8_t>(button);
            // Every button of a row gets the same action list, and its label goes to item 0.
            driverapi::SetActionList(channel, 0, id, responses::standard_response_actions(row.response));
            driverapi::SetActionName(channel, 0, id, 0, name_record(row.name, row.flags));
        }
    }
    // These frees come before the preset menus below are built, and building them allocates new
    // global dataspaces.
    driverapi::DeallocateSpace(channel, driverapi::kNoDataspace);
    for (int dataspace = driverapi::kFirstGlobalDataspace; dataspace <= driverapi::kLastGlobalDataspace;
         ++dataspace)
        driverapi::DeallocateSpace(channel, static_cast<int16_t>(dataspace));
    for (int button = driverapi::kFirstPresetButton; button <= driverapi::kLastPresetButton; ++button)
        setup_default_preset_menu(channel, static_cast<uint8_t>(button), texts);
}

void setup_default_preset_menu(driverapi::DriverChannel& channel, uint8_t button,
                               const PresetMenuTexts& texts) {
    // Item 0 of a preset button holds a single ACT_MENU action at the press, labelled with an
    // empty name and kMenuBaseFlags; setup_default_preset then fills the menu's item 1.
    const std::array base = {make_act_item(driverapi::ACT_MENU, 1, driverapi::kActSeqDown, kMenuActionMods)};
    driverapi::SetActionList(channel, 0, button, base);
    driverapi::SetActionName(channel, 0, button, 0, name_record("", kMenuBaseFlags));
    setup_default_preset(channel, button, texts);
}

void setup_default_preset(driverapi::DriverChannel& channel, uint8_t button, const PresetMenuTexts& texts) {
    constexpr int16_t kFirstItem = 1;
    // The first preset button gets the home-page item; every other preset button gets the web-page
    // URL item.
    if (button == driverapi::kFirstPresetButton) {
        // Performed at the press, as the "HomePage" response is, so that a save keeps it as that response.
        const std::array item = {make_act_item(driverapi::ACT_HOME_PAGE, 0, driverapi::kActSeqDown)};
        driverapi::SetMenuActionList(channel, 0, button, kFirstItem, item);
        driverapi::SetActionName(channel, 0, button, kFirstItem,
                                 name_record(texts.home_page_name, kMenuItemFlags));
        return;
    }

    auto url = base::macroman::from_utf8(texts.web_page_url, base::macroman::Conversion::Strict);
    // A Strict conversion rejects a URL that the system encoding cannot hold rather than altering
    // it. Example: a 255-byte URL needs 256 bytes with its zero and is accepted; a 256-byte one is
    // refused.
    if (!url.ok() || url->empty() || url->size() > kMaxUrlBytes) {
        report("setup_default_preset() - no usable default URL for button %d\n", button);
        return;
    }
    std::vector<uint8_t> data(url->begin(), url->end());
    data.push_back(0);
    // The size asked for includes the terminating zero pushed just above.
    const int dataspace = driverapi::AllocateSpace(channel, static_cast<uint16_t>(data.size()),
                                                   driverapi::kAllocateGlobalDataspace);
    // Any result outside the global range counts as failure, and the button keeps its menu without
    // an item 1.
    if (!driverapi::is_global_dataspace(dataspace)) {
        report("setup_default_preset() - no dataspace for the default URL of button %d\n", button);
        return;
    }
    if (driverapi::TDAccessData(channel, static_cast<int16_t>(dataspace), static_cast<uint16_t>(data.size()),
                                driverapi::DataAccess::Write, data) < 0) {
        report("setup_default_preset() - the default URL of button %d could not be stored\n", button);
        // The space is freed again, so a failed store leaves no allocated dataspace behind.
        driverapi::DeallocateSpace(channel, static_cast<int16_t>(dataspace));
        return;
    }
    // The action carries the dataspace number as its parameter and runs at the release, unlike the
    // home-page item.
    const std::array item = {
        make_act_item(driverapi::ACT_LAUNCH_URL, static_cast<uint16_t>(dataspace), driverapi::kActSeqUp)};
    driverapi::SetMenuActionList(channel, 0, button, kFirstItem, item);
    driverapi::SetActionName(channel, 0, button, kFirstItem,
                             name_record(texts.web_page_name, kMenuItemFlags));
}

} // namespace corvane::prefstore

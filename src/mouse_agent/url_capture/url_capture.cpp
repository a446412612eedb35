/*
 * Captures the front browser's page for a preset button. It picks a query by the front process's
 * name and asks the browser by Apple events for the page's title and address. It then inserts the
 * page into the button's menu through the driver channel and flags the capture in the driver's
 * URL-capture global item. Last it shows the confirmation window and holds it until that flag
 * clears or the tick limits pass. The anonymous-namespace helpers each turn one browser family's
 * replies into a BrowserPage, and capture_current_url drops any of their errors silently. The
 * insert and the hold share no member: the hold reads the flag back from the driver at each check.
 */
#include "mouse_agent/url_capture/url_capture.h"

#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "platform/ae/process_manager.h"
#include "platform/base/macroman.h"
#include "prefstore/legacy_menus.h"

#include <array>
#include <cstring>
#include <string_view>

namespace corvane::mouse_agent {
namespace {

using ae::Descriptor;
using base::fourcc;

constexpr ae::AEEventClass kWebBrowserSuite = fourcc("WWW!");
constexpr ae::AEEventID kListWindows = fourcc("LSTW");
constexpr ae::AEEventID kWindowInfo = fourcc("WNFO");
constexpr ae::DescType kClassWindow = fourcc("cwin");
constexpr ae::DescType kClassDocument = fourcc("docu");
constexpr ae::DescType kClassOmniBrowser = fourcc("Owbc");
constexpr ae::DescType kPropertyName = fourcc("pnam");
constexpr ae::DescType kPropertyOmniAddress = fourcc("Owas");
constexpr ae::DescType kPropertyMozillaAddress = fourcc("curl");
constexpr ae::DescType kPropertySafariAddress = fourcc("pURL");
constexpr ae::FourCharCode kMossSignature = fourcc("MOSS");
constexpr std::size_t kMozillaTitleSuffix = 33;
constexpr std::size_t kNetscape6TitleSuffix = 13;
constexpr std::size_t kMossTitlePrefix = 10;
constexpr std::size_t kWindowTitleBytes = 31;
constexpr std::size_t kWindowTitleCut = 28;
constexpr std::size_t kWindowAddressBytes = 48;
constexpr std::size_t kWindowAddressCut = 47;
constexpr char kEllipsis = static_cast<char>(0xC9); // "…" in the system encoding

// Every query uses these options, so each send waits for the browser's reply.
const ae::SendOptions kQuery{ae::ReplyMode::WaitReply, ae::Priority::High, ae::Timeout::none()};

// A transport failure is returned as it came; a reply that arrives but carries a non-zero error
// number becomes an error with that number as its code.
base::Result<ae::AppleEvent> ask(ae::Transport& transport, const ae::AppleEvent& event) {
    auto reply = transport.send(event, kQuery);
    if (!reply.ok())
        return reply.error();
    if (const int32_t error = reply->error_number(); error != 0)
        return base::Error(error, "the browser answered with error " + std::to_string(error));
    return reply;
}

// The text of a descriptor in the system encoding.
base::Result<std::string> text_of(const Descriptor& value) {
    return value.to_mac_roman();
}

// get_browser_URL_info: property `property` of element 1 of class `element_class`, in no container.
base::Result<std::string> get_browser_URL_info(ae::Transport& transport,
                                               const ae::ProcessSerialNumber& browser,
                                               ae::DescType element_class, ae::DescType property) {
    // The direct object nests two specifiers: the inner one picks element 1 of the class by
    // absolute position, the outer one picks the property of that element.
    ae::AppleEvent event = ae::AppleEvent::make(ae::kAECoreSuite, ae::kAEGetData, browser);
    const Descriptor element = Descriptor::object_specifier(element_class, ae::kFormAbsolutePosition,
                                                            Descriptor::int32(1), Descriptor());
    CORVANE_TRY(event.put_param(ae::kKeyDirectObject,
                                Descriptor::object_specifier(ae::kTypeProperty, ae::kFormPropertyID,
                                                             Descriptor::type_code(property), element)));
    auto reply = ask(transport, event);
    if (!reply.ok())
        return reply.error();
    // Asking for kTypeChar makes a reply whose direct object cannot be turned into text fail here
    // rather than yield an empty string.
    auto value = reply->get_param(ae::kKeyDirectObject, ae::kTypeChar);
    if (!value.ok())
        return value.error();
    return text_of(*value);
}

// get_item_from_AE_list.
base::Result<std::string> get_item_from_AE_list(const Descriptor& list, std::size_t index) {
    auto item = list.item(index, ae::kTypeChar);
    if (!item.ok())
        return item.error();
    return text_of(*item);
}

// This is the two-step query for other browsers: list the windows, take the first entry as a
// 32-bit window ID, then ask for that window's information, whose list holds the address at index
// 1 and the title at index 2.
base::Result<BrowserPage> window_information(ae::Transport& transport, const ae::ProcessInfo& front) {
    auto windows = ask(transport, ae::AppleEvent::make(kWebBrowserSuite, kListWindows, front.psn));
    if (!windows.ok())
        return windows.error();
    auto list = windows->get_param(ae::kKeyDirectObject, ae::kTypeAEList);
    if (!list.ok())
        return list.error();
    auto window = list->item(1, ae::kTypeSInt32);
    if (!window.ok())
        return window.error();
    ae::AppleEvent info = ae::AppleEvent::make(kWebBrowserSuite, kWindowInfo, front.psn);
    CORVANE_TRY(info.put_param(ae::kKeyDirectObject, *window));
    auto reply = ask(transport, info);
    if (!reply.ok())
        return reply.error();
    auto items = reply->get_param(ae::kKeyDirectObject, ae::kTypeAEList);
    if (!items.ok())
        return items.error();
    // Both items are fetched before either is checked, so when both fail the address's error is
    // the one reported.
    auto address = get_item_from_AE_list(*items, 1);
    auto title = get_item_from_AE_list(*items, 2);
    if (!address.ok())
        return address.error();
    if (!title.ok())
        return title.error();
    BrowserPage page{std::move(*title), std::move(*address)};
    // For the MOSS signature the first 10 title bytes are dropped; std::min keeps a shorter title
    // from overrunning, so a 6-byte title becomes empty.
    if (front.signature == kMossSignature)
        page.title.erase(0, std::min(page.title.size(), kMossTitlePrefix));
    return page;
}

// get_mozilla_URL_info: the title loses the browser's suffix (all of it when shorter).
base::Result<BrowserPage> mozilla_information(ae::Transport& transport,
                                              const ae::ProcessSerialNumber& browser, std::size_t suffix) {
    auto title = get_browser_URL_info(transport, browser, kClassWindow, kPropertyName);
    if (!title.ok())
        return title.error();
    auto address = get_browser_URL_info(transport, browser, kClassWindow, kPropertyMozillaAddress);
    if (!address.ok())
        return address.error();
    // The guard keeps the unsigned subtraction from wrapping. With suffix 33, a 40-byte title
    // keeps 7 bytes, and a 20-byte title becomes empty.
    title->resize(title->size() > suffix ? title->size() - suffix : 0);
    return BrowserPage{std::move(*title), std::move(*address)};
}

// This serves OmniWeb and Safari: the title is window 1's name kept whole, and the address is the
// given property of element 1 of the given class.
base::Result<BrowserPage> property_information(ae::Transport& transport,
                                               const ae::ProcessSerialNumber& browser,
                                               ae::DescType address_class, ae::DescType address_property) {
    auto title = get_browser_URL_info(transport, browser, kClassWindow, kPropertyName);
    if (!title.ok())
        return title.error();
    auto address = get_browser_URL_info(transport, browser, address_class, address_property);
    if (!address.ok())
        return address.error();
    return BrowserPage{std::move(*title), std::move(*address)};
}

// `most` is the largest size kept whole and `kept` is the bytes before the ellipsis. For a title,
// 31 bytes stay as they are, while 40 bytes become the first 28 plus the ellipsis, 29 bytes.
std::string cut(const std::string& text, std::size_t most, std::size_t kept) {
    return text.size() <= most ? text : text.substr(0, kept) + kEllipsis;
}

} // namespace

// The name is searched in this order and the first substring match wins (case-sensitive). A name
// holding both "Mozilla" and "Safari" takes the Mozilla query.
base::Result<BrowserPage> query_front_browser(ae::Transport& transport, const ae::ProcessInfo& front) {
    const std::string& name = front.name;
    if (name.find("OmniWeb") != std::string::npos)
        return property_information(transport, front.psn, kClassOmniBrowser, kPropertyOmniAddress);
    if (name.find("Mozilla") != std::string::npos)
        return mozilla_information(transport, front.psn, kMozillaTitleSuffix);
    if (name.find("Netscape 6") != std::string::npos)
        return mozilla_information(transport, front.psn, kNetscape6TitleSuffix);
    if (name.find("Safari") != std::string::npos)
        return property_information(transport, front.psn, kClassDocument, kPropertySafariAddress);
    return window_information(transport, front);
}

Confirmation confirmation_texts(int preset, const BrowserPage& page) {
    Confirmation confirmation;
    confirmation.preset = preset;
    // The cut is made on the system-encoding bytes before conversion, so the UTF-8 text can hold
    // more bytes than the cut size once the ellipsis or accented letters become multi-byte.
    confirmation.title = base::macroman::to_utf8(cut(page.title, kWindowTitleBytes, kWindowTitleCut));
    confirmation.address =
        "(" + base::macroman::to_utf8(cut(page.address, kWindowAddressBytes, kWindowAddressCut)) + ")";
    return confirmation;
}

// tick_clock_ is a reference bound here, so a clock given by the caller must outlive the capture.
UrlCapture::UrlCapture(runloop::RunLoop& loop, driverapi::DriverChannel& channel,
                       const std::unique_ptr<ae::Transport>& transport, ae::ProcessSource& processes,
                       ConfirmationWindow& window, std::function<void()> save_preferences,
                       std::filesystem::path icon_folder, Wait wait, const runloop::Clock* tick_clock)
    : loop_(loop), channel_(channel), transport_(transport), processes_(processes), window_(window),
      save_preferences_(std::move(save_preferences)), icon_folder_(std::move(icon_folder)),
      wait_(std::move(wait)), tick_clock_(tick_clock != nullptr ? *tick_clock : loop.clock()) {
    // The default wait adds a one-shot timer that sets `passed` and runs the loop nested until it
    // does. If the timer cannot be added, it returns false at once. If run_until returns for
    // another reason, `passed` stays false and the hold ends.
    if (!wait_)
        wait_ = [this](runloop::Duration duration) {
            bool passed = false;
            auto timer = loop_.add_one_shot(duration, [&passed] { passed = true; });
            if (!timer.ok())
                return false;
            (void)loop_.run_until([&passed] { return passed; });
            return passed;
        };
}

// Any payload other than 2 bytes is ignored.
void UrlCapture::capture_current_url(const Payload& button) {
    if (button.size() != 2)
        return;
    uint16_t button_id = 0;
    // The two bytes are copied into the ID in host byte order.
    std::memcpy(&button_id, button.data(), sizeof button_id);
    // transport_ refers to the agent's own pointer, so it is checked at each call and picks up a
    // transport made after construction.
    if (!driverapi::is_preset_button(button_id) || !transport_)
        return;
    ae::Transport& transport = *transport_;

    ae::ProcessManager manager(processes_, transport.psn());
    auto front = manager.get_front_process();
    if (!front.ok())
        return;
    auto info = manager.get_process_information(*front);
    if (!info.ok())
        return;
    auto page = query_front_browser(transport, *info);
    // An empty address, or one over 65534 bytes, ends the capture before the driver is touched.
    if (!page.ok() || page->address.empty() || page->address.size() > kMaxCapturedAddressBytes)
        return;

    const auto id = static_cast<uint8_t>(button_id);
    // Only the low byte of the button ID goes to the menu insert, and the flag is raised only when
    // the insert returns 1.
    if (prefstore::insert_easy_launch(channel_, 0, id, page->address, page->title) == 1) {
        std::array<uint8_t, 4> item{};
        // This is a read-modify-write of the 4-byte item. When the read fails, nothing is written
        // and the hold sees no pending capture, so it lasts only the minimum.
        if (driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalUrlCapture,
                                          driverapi::ItemDirection::Read, item) > 0) {
            uint32_t state = 0;
            std::memcpy(&state, item.data(), sizeof state);
            state |= kUrlCaptureBit;
            std::memcpy(item.data(), &state, sizeof state);
            (void)driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalUrlCapture,
                                                driverapi::ItemDirection::Write, item);
        }
    }

    // The first preset button gives preset 1; kFirstPresetButton + 2 gives 3.
    const int preset = button_id - (driverapi::kFirstPresetButton - 1);
    Confirmation confirmation = confirmation_texts(preset, *page);
    if (!icon_folder_.empty()) {
        // The icon file is named from the preset, so preset 2 looks for "17502.png". The
        // error_code overload makes a missing folder leave the icon empty instead of throwing.
        const std::filesystem::path icon = icon_folder_ / (std::to_string(17500 + preset) + ".png");
        std::error_code error;
        if (std::filesystem::is_regular_file(icon, error))
            confirmation.icon = icon;
    }
    // The window comes to the front with the agent; the former front process gets it back afterwards.
    const auto former = manager.get_front_process();
    if (transport.psn() != ae::kNoProcess)
        (void)manager.set_front_process(transport.psn());
    window_.show(confirmation);
    hold_window();
    if (former.ok())
        (void)manager.set_front_process(*former);
    if (save_preferences_)
        save_preferences_();
}

// The close receives the actual held ticks, which can fall short of the minimum when a wait fails.
void UrlCapture::hold_window() {
    const runloop::TimePoint start = tick_clock_.now();
    const auto elapsed = [&] {
        // Elapsed time is rounded to the nearest whole tick.
        return static_cast<int>(std::chrono::round<Ticks>(tick_clock_.now() - start).count());
    };
    const auto capture_pending = [&] {
        std::array<uint8_t, 4> item{};
        if (driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalUrlCapture,
                                          driverapi::ItemDirection::Read, item) <= 0)
            return false;
        uint32_t state = 0;
        std::memcpy(&state, item.data(), sizeof state);
        return (state & kUrlCaptureBit) != 0;
    };
    bool pending = capture_pending();
    // The window stays while the flag is set or 180 ticks have not passed, and never past 600. If
    // the flag is clear from the start, checks at 10, 20 … 180 ticks end the hold at 180; if the
    // flag stays set, the hold runs to 600.
    while ((pending || elapsed() < kHoldMinimumTicks) && elapsed() < kHoldMaximumTicks) {
        if (!wait_(std::chrono::duration_cast<runloop::Duration>(Ticks(kHoldCheckTicks))))
            break;
        pending = capture_pending();
    }
    window_.close(elapsed());
}

} // namespace corvane::mouse_agent

// Giving a preset button the front browser's page, in this process: fake browsers registered as processes
// answer the queries over the Apple-event transport, the simulated driver keeps the menus, and the
// confirmation's hold is measured on a manual tick clock that the test moves.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_agent/url_capture/url_capture.h"
#include "platform/ae/fake_process_source.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/runloop/clock.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace corvane::mouse_agent {
namespace {

using ae::Descriptor;
using base::fourcc;
using Bytes = std::vector<uint8_t>;

// Spells a four-char code as four characters, highest byte first, so that answer_property can
// build keys such as "cwin.pnam" from the class and property codes.
std::string code_text(ae::FourCharCode code) {
    const char text[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                          static_cast<char>(code >> 8), static_cast<char>(code)};
    return std::string(text, 4);
}

// A browser: a registered process that answers property queries ("cwin.pnam") and the window-information
// suite from its table, and notes what it was asked.
class FakeBrowser {
public:
    FakeBrowser(runloop::RunLoop& loop, const std::string& name, ae::FourCharCode signature) {
        // Registers the browser as its own process on the test's loop; if that fails, the test is
        // marked failed and no handlers are installed.
        auto made = ae::Transport::create(loop, ae::ProcessIdentity{signature, fourcc("APPL"), name, 0, {}});
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().context());
        if (!made.ok())
            return;
        transport = std::move(*made);
        (void)transport->handlers().install(ae::kAECoreSuite, ae::kAEGetData,
                                            [this](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                                return answer_property(event, reply);
                                            });
        (void)transport->handlers().install(
            fourcc("WWW!"), fourcc("LSTW"), [this](const ae::AppleEvent&, ae::AppleEvent& reply) {
                asked.push_back("LSTW");
                // A nonzero error makes the window list fail with that code before any reply is
                // written.
                if (error != 0)
                    return error;
                // The list always holds one window, numbered 7, which is why the expected
                // questions end with "WNFO 7".
                return reply.put_param(ae::kKeyDirectObject, Descriptor::list({Descriptor::int32(7)})).code();
            });
        (void)transport->handlers().install(
            fourcc("WWW!"), fourcc("WNFO"), [this](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                auto window = event.get_int32(ae::kKeyDirectObject);
                // Records the window asked for, or -1 when no number could be read; the reply
                // lists the address first and then the title.
                asked.push_back("WNFO " + std::to_string(window.ok() ? *window : -1));
                return reply
                    .put_param(ae::kKeyDirectObject, Descriptor::list({Descriptor::text(answers["address"]),
                                                                       Descriptor::text(answers["title"])}))
                    .code();
            });
    }

    // Serves get-data events whose direct object is a property specifier: the property code comes
    // from its key data, and the element class and index come from its container.
    int32_t answer_property(const ae::AppleEvent& event, ae::AppleEvent& reply) {
        auto specifier = event.get_param(ae::kKeyDirectObject);
        if (!specifier.ok())
            return ae::kErrAEDescNotFound;
        auto property = specifier->get(ae::kKeyAEKeyData);
        auto container = specifier->get(ae::kKeyAEContainer);
        if (!property.ok() || !container.ok())
            return ae::kErrAEDescNotFound;
        auto element_class = container->get(ae::kKeyAEDesiredClass);
        auto position = container->get(ae::kKeyAEKeyData);
        auto code = property->to_type_code();
        auto klass =
            element_class.ok() ? element_class->to_type_code() : base::Result<ae::DescType>(base::Error(-1));
        // Only the first element of a class is served; any other index, or a code that cannot be
        // read, answers a coercion failure without being recorded.
        if (!code.ok() || !klass.ok() || !position.ok() || !position->to_int32().ok() || *position->to_int32() != 1)
            return ae::kErrAECoercionFail;
        const std::string key = code_text(*klass) + "." + code_text(*code);
        // The question is noted before the error check, so a failing browser still shows what it
        // was asked.
        asked.push_back(key);
        if (error != 0)
            return error;
        // A key missing from answers reads as empty text, because operator[] inserts an empty
        // string.
        return reply.put_param(ae::kKeyDirectObject, Descriptor::text(answers[key])).code();
    }

    std::unique_ptr<ae::Transport> transport;
    // Keyed by the dotted class.property form for property queries, and by "title" and "address"
    // for the window-information reply.
    std::map<std::string, std::string> answers;
    // Each query in the order it arrived: a dotted key, "LSTW", or "WNFO" with the window number.
    std::vector<std::string> asked;
    // Zero lets handlers reply; any other value is returned instead by the property and LSTW
    // handlers.
    int32_t error = 0;
};

// Keeps each confirmation shown and each tick count passed to close, so the tests can read what
// was displayed and how long it was held.
class RecordingWindow final : public ConfirmationWindow {
public:
    void show(const Confirmation& confirmation) override { shown.push_back(confirmation); }
    void close(int held_ticks) override { closed.push_back(held_ticks); }
    std::vector<Confirmation> shown;
    std::vector<int> closed;
};

class UrlCaptureTest : public ::testing::Test {
protected:
    // The body runs after every member, capturer included, has been built; the agent registers
    // here as a background-only process.
    UrlCaptureTest() {
        auto made = ae::Transport::create(
            loop, ae::ProcessIdentity{
                      fourcc("CTKX"), fourcc("APPL"), "TrackDeck Background", ae::kModeOnlyBackground, {}});
        EXPECT_TRUE(made.ok());
        if (made.ok())
            agent_transport = std::move(*made);
    }

    // A browser in front.
    FakeBrowser& browser(const std::string& name, ae::FourCharCode signature = fourcc("????")) {
        // Each call adds a browser and makes it the front process, so the latest browser is the
        // one expected to be queried; earlier ones stay registered.
        browsers.push_back(std::make_unique<FakeBrowser>(loop, name, signature));
        FakeBrowser& made = *browsers.back();
        ae::ProcessInfo info;
        info.psn = made.transport->psn();
        info.name = name;
        info.signature = signature;
        processes.add(info);
        processes.set_front(info.psn);
        return made;
    }

    void capture(uint16_t button) {
        // The button number goes out as two bytes in host order, and the tick clock is reset to
        // zero first, so every hold is measured from zero.
        Bytes payload(2);
        std::memcpy(payload.data(), &button, 2);
        ticks.set(runloop::TimePoint{});
        capturer.capture_current_url(payload);
    }

    uint32_t item90() {
        // Reads the simulated driver's state directly rather than through a request, taking the
        // item's first four bytes.
        const Bytes bytes = *simulation.mouse()->state().global_item(driverapi::kGlobalUrlCapture);
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    void set_item90(uint32_t value) {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &value, 4);
        // Written through the setup channel as a client would; the assertion fails the test unless
        // the driver reports a positive result.
        ASSERT_GT(driverapi::TDAccessGlobalData(setup, driverapi::kGlobalUrlCapture,
                                                driverapi::ItemDirection::Write, bytes),
                  0);
    }
    // Item 1 of the button's menu: "<count>: <name>=<url>".
    std::string first_item(uint8_t button) {
        std::vector<driverapi::act_item> base(1);
        // Anything but exactly one action-list entry gives "no menu"; that entry's ch12 is the
        // number printed before the colon.
        if (driverapi::GetActionListSize(setup, 0, button) != 1 ||
            driverapi::GetActionList(setup, 0, button, base) < 1)
            return "no menu";
        driverapi::action_list_info name;
        (void)driverapi::GetActionName(setup, 0, button, 1, name);
        std::vector<driverapi::act_item> item(1);
        if (driverapi::GetMenuActionList(setup, 0, button, 1, item) < 1)
            return "no item";
        // The menu item's ch12 selects the data block holding the address; its size is read first,
        // and a negative size gives an empty buffer.
        const int size = driverapi::GetDataSize(setup, static_cast<int16_t>(item[0].ch12));
        Bytes url(static_cast<std::size_t>(std::max(size, 0)));
        (void)driverapi::TDAccessData(setup, static_cast<int16_t>(item[0].ch12),
                                      static_cast<uint16_t>(url.size()), driverapi::DataAccess::Read, url);
        // The block's last byte is left out of the text unless the block is empty.
        return std::to_string(base[0].ch12) + ": " + name.name() + "=" +
               std::string(url.begin(), url.end() - (url.empty() ? 0 : 1));
    }
    std::vector<std::string> driver_state() {
        std::vector<std::string> lines;
        simulation.mouse()->state().describe(lines);
        // Keeps the lines from "requests by code:" up to, but not including, "event queue:", so
        // that before-and-after comparisons see only that span.
        auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("requests by code:");
        });
        auto end = std::find_if(begin, lines.end(),
                                [](const std::string& line) { return line.starts_with("event queue:"); });
        return {begin, end == lines.end() ? end : end};
    }

    test::PrivateRoot root;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    // The hold is counted on this manual clock, apart from the real clock that drives the loop;
    // capture resets it and the step callback advances it.
    runloop::ManualClock ticks;
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    driverapi::DriverChannel agent{services};
    driverapi::DriverChannel setup{services};
    ae::FakeProcessSource processes;
    std::unique_ptr<ae::Transport> agent_transport;
    std::vector<std::unique_ptr<FakeBrowser>> browsers;
    RecordingWindow window;
    int saves = 0;
    // Called at every check of the hold with the ticks passed so far.
    std::function<void(int)> at_check;
    UrlCapture capturer{
        loop,
        agent,
        agent_transport,
        processes,
        window,
        [this] { ++saves; },
        {},
        [this](runloop::Duration step) {
            // Each wait of the hold moves the manual clock by the step instead of sleeping, then
            // passes the rounded tick total to at_check; the callback always returns true.
            ticks.advance(step);
            if (at_check)
                at_check(static_cast<int>(std::chrono::round<Ticks>(ticks.now().time_since_epoch()).count()));
            return true;
        },
        &ticks};
};

TEST_F(UrlCaptureTest, EachBrowserIsAskedItsOwnQueries) {
    // A title of "Abc" followed by these 33 characters is expected back as plain "Abc".
    const std::string mozilla_suffix(33, '*');
    struct Case {
        const char* name;
        ae::FourCharCode signature;
        std::map<std::string, std::string> answers;
        std::vector<std::string> asked;
        std::string item;
    };
    const Case cases[] = {
        {"OmniWeb 5.1",
         fourcc("OWEB"),
         {{"cwin.pnam", "Omni page"}, {"Owbc.Owas", "https://omni.example/"}},
         {"cwin.pnam", "Owbc.Owas"},
         "1: Omni page=https://omni.example/"},
        {"Mozilla Firefox",
         fourcc("MOZZ"),
         {{"cwin.pnam", "Abc" + mozilla_suffix}, {"cwin.curl", "https://mozilla.example/"}},
         {"cwin.pnam", "cwin.curl"},
         "2: Abc=https://mozilla.example/"},
        {"Netscape 6.2",
         fourcc("NSC6"),
         {{"cwin.pnam", "Netscape page - Netscape 6"}, {"cwin.curl", "https://netscape.example/"}},
         {"cwin.pnam", "cwin.curl"},
         "3: Netscape page=https://netscape.example/"},
        {"Safari",
         fourcc("sfri"),
         {{"cwin.pnam", "Safari page"}, {"docu.pURL", "https://safari.example/"}},
         {"cwin.pnam", "docu.pURL"},
         "4: Safari page=https://safari.example/"},
        {"iCab",
         fourcc("iCAB"),
         {{"title", "iCab page"}, {"address", "https://icab.example/"}},
         {"LSTW", "WNFO 7"},
         "5: iCab page=https://icab.example/"},
        {"Mosaic",
         fourcc("MOSS"),
         {{"title", "Mosaic -- Mosaic page"}, {"address", "https://mosaic.example/"}},
         {"LSTW", "WNFO 7"},
         "5: Mosaic page=https://mosaic.example/"},
        // A title shorter than the browser's suffix becomes empty.
        {"Mozilla",
         fourcc("MOZZ"),
         {{"cwin.pnam", "Short"}, {"cwin.curl", "https://short.example/"}},
         {"cwin.pnam", "cwin.curl"},
         "5: =https://short.example/"},
    };
    // Button 19 is captured for each browser in turn; its first item counts 1 to 5 and then stays
    // at 5 while the page in it is replaced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowser& front = browser(c.name, c.signature);
        front.answers = c.answers;
        capture(19);
        EXPECT_EQ(front.asked, c.asked);
        EXPECT_EQ(first_item(19), c.item);
    }
    // Seven captures give seven saves and seven windows.
    EXPECT_EQ(saves, 7);
    EXPECT_EQ(window.shown.size(), 7u);
    // Button 19 shows preset 2 here and button 23 shows preset 6 later, an offset of 17.
    EXPECT_EQ(window.shown.front().preset, 2);
    EXPECT_EQ(window.shown.front().title, "Omni page");
    EXPECT_EQ(window.shown.front().address, "(https://omni.example/)");
    // The agent came to the front for the window and gave it back.
    ASSERT_GE(processes.front_requests().size(), 2u);
    // The agent's own process comes forward first, then the front goes back to the first browser,
    // the OmniWeb one.
    EXPECT_EQ(processes.front_requests()[0], agent_transport->psn());
    EXPECT_EQ(processes.front_requests()[1], browsers.front()->transport->psn());
}

TEST_F(UrlCaptureTest, AFailedQueryOrAnotherPayloadChangesNothing) {
    FakeBrowser& front = browser("Safari", fourcc("sfri"));
    front.answers = {{"cwin.pnam", "Page"}, {"docu.pURL", "https://safari.example/"}};
    // The property handler returns this code in place of a reply.
    front.error = -1728;
    const std::vector<std::string> before = driver_state();
    capture(20);
    EXPECT_EQ(front.asked, std::vector<std::string>{"cwin.pnam"}) << "the first failure ends it";

    front.error = 0;
    Bytes four(4, 0);
    four[0] = 20;
    // Button 20 carried in four bytes instead of two; the test expects this payload to change
    // nothing.
    capturer.capture_current_url(four);
    capture(5); // not a preset button
    // An address the menu could never hold.
    front.answers["docu.pURL"] = std::string(65535, 'a');
    capture(20);
    // None of the four attempts changed the driver's request counts or items, showed a window or
    // saved.
    EXPECT_EQ(driver_state(), before);
    EXPECT_EQ(window.shown.size(), 0u);
    EXPECT_EQ(saves, 0);
}

TEST_F(UrlCaptureTest, ALongAddressIsStoredWholeAndCutInTheWindow) {
    FakeBrowser& front = browser("Safari", fourcc("sfri"));
    const std::string address = "https://example.com/" + std::string(280, 'p');
    front.answers = {{"cwin.pnam", std::string(40, 't')}, {"docu.pURL", address}};
    capture(23);
    // The 40-character title is stored cut to 28 characters plus "...", while the 300-character
    // address is stored whole.
    EXPECT_EQ(first_item(23), "1: " + std::string(28, 't') + "...=" + address);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].preset, 6);
    // The window cuts the title at the same 28 characters but ends it with one ellipsis character;
    // the address keeps 47 characters before its ellipsis, inside parentheses.
    EXPECT_EQ(window.shown[0].title, std::string(28, 't') + "\u2026");
    EXPECT_EQ(window.shown[0].address, "(" + address.substr(0, 47) + "\u2026)");
    EXPECT_EQ(saves, 1);
}

TEST_F(UrlCaptureTest, TheWindowIsHeldOnTheTickClock) {
    FakeBrowser& front = browser("Safari", fourcc("sfri"));
    front.answers = {{"cwin.pnam", "Page"}, {"docu.pURL", "https://safari.example/"}};
    // The bit 0x0100 is checked after the 600-tick hold, to show that those bits come through a
    // capture unchanged.
    set_item90(0x0100);

    // The driver clears the bit at 250 ticks: the next check closes the window.
    at_check = [this](int now) {
        if (now >= 250)
            set_item90(item90() & ~kUrlCaptureBit);
    };
    capture(18);
    ASSERT_EQ(window.closed.size(), 1u);
    EXPECT_EQ(window.closed[0], 250);

    at_check = [this](int now) {
        if (now >= 251)
            set_item90(item90() & ~kUrlCaptureBit);
    };
    capture(18);
    // Checks fall at 250 and then 260, ten ticks apart, so clearing the bit at 251 is seen only at
    // 260.
    EXPECT_EQ(window.closed.back(), 260) << "the first check after 251";

    // It never clears the bit: 600 ticks.
    at_check = {};
    capture(18);
    // Nobody clears the bit, so the hold ends at its limit.
    EXPECT_EQ(window.closed.back(), 600);
    EXPECT_EQ(item90() & 0xFF00, 0x0100u) << "the other bits stay";

    // The insert fails (no global dataspace is free): the bit is not set and 180 ticks pass.
    set_item90(0);
    // Takes global dataspace until the driver refuses, so that the capture's insert finds no room.
    while (driverapi::AllocateSpace(setup, 1, driverapi::kAllocateGlobalDataspace) > 0) {
    }
    capture(18);
    // Without the insert, no bit is set and the hold is a fixed 180 ticks; the item stays 0, yet
    // the save still runs, the fourth in this test.
    EXPECT_EQ(window.closed.back(), 180);
    EXPECT_EQ(item90(), 0u);
    EXPECT_EQ(saves, 4) << "saved whether or not the page went in";
}

} // namespace
} // namespace corvane::mouse_agent

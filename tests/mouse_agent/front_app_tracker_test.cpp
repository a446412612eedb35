// Following the frontmost application against the simulated driver in this process: which changes are
// reported, and the driver's active set after each.
#include "driverapi/requests.h"
#include "mouse_agent/appsets/front_app_tracker.h"
#include "platform/ae/fake_process_source.h"
#include "platform/iokit_host/in_process_backend.h"
#include "sim_driver.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::mouse_agent {
namespace {

// Each test gets its own in-process simulated driver, while the tracker reads the front process
// from a fake process list and sends switches through `channel`.
class FrontAppTrackerTest : public ::testing::Test {
protected:
    // One settings-editing session adds Mail's set and then Sketch's. The steps expect these as
    // sets 1 and 2, with an application that has no set falling to 0, Default.
    FrontAppTrackerTest() {
        driverapi::DriverChannel editor(services);
        EXPECT_EQ(driverapi::InControlPanel(editor, driverapi::SettingsEditor::AtWork), 1);
        EXPECT_EQ(driverapi::CurrentEditApp(editor, "Mail set", "Mail"), 1);
        EXPECT_EQ(driverapi::CurrentEditApp(editor, "Sketch set", "Sketch"), 1);
        EXPECT_EQ(driverapi::InControlPanel(editor, driverapi::SettingsEditor::Finished), 1);
    }

    // `signature` 0 for a process registered without one.
    ae::ProcessSerialNumber add(base::FourCharCode signature, std::string name) {
        ae::ProcessInfo info;
        info.signature = signature;
        info.type = base::fourcc("APPL");
        info.name = std::move(name);
        return processes.add(info);
    }
    std::vector<std::string> dump() {
        std::vector<std::string> lines;
        simulation.mouse()->state().describe(lines);
        return lines;
    }
    // Returns the text after the 12-character prefix "active set: " in the driver's dump, or
    // "(none)" when no such line exists.
    std::string active_set() {
        for (const std::string& line : dump())
            if (line.starts_with("active set: "))
                return line.substr(12);
        return "(none)";
    }
    // Counts the driver's TDDoSwitchApp calls as its dump shows them; a missing counter reads as
    // 0.
    uint64_t reports() { return corvane::test::dump_counter(dump(), "TDDoSwitchApp").value_or(0); }

    // Members are built in declaration order: the simulation comes before the services and channel
    // that use its registry. The tracker comes last because it is constructed from front_app,
    // channel, diag and processes.
    corvane::test::PrivateRoot root;
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    driverapi::DriverChannel channel{services};
    agent_services::DiagLog diag;
    FrontmostApplication front_app;
    ae::FakeProcessSource processes;
    FrontAppTracker tracker{front_app, channel, diag, processes};
};

TEST_F(FrontAppTrackerTest, EachChangeOfTheFrontApplicationIsReportedOnce) {
    const auto mail = add(base::fourcc("emal"), "Mail");
    // Sketch and its second process share both signature and name, so switching between them (step
    // four) expects no new report.
    const auto sketch = add(base::fourcc("????"), "Sketch");
    const auto sketch_window = add(base::fourcc("????"), "Sketch");
    const auto notes = add(base::fourcc("????"), "Notes");
    // Signature 0 means a process registered without one; the last step expects such an
    // application's signature to read kNoOwnSignature.
    const auto terminal = add(0, "Terminal");
    const auto editor = add(0, "Editor");

    struct Step {
        const char* what;
        ae::ProcessSerialNumber front;
        bool forget; // the preferences were loaded: the next tick reports again
        // Error code the fake process list returns on this tick, or 0 for none.
        int32_t failure;
        // Cumulative number of switches reported once the step has run.
        uint64_t reports;
        std::string active_set;
    };
    // The count rises only when the front application changes or after a forget. For example, Mail
    // staying in front keeps 1, and forgetting Notes takes it from 3 to 4. The failed process list
    // keeps 4 and the Default set, and Mail afterwards makes 5.
    const Step steps[] = {
        {"Mail comes to the front", mail, false, 0, 1, "1 \"Mail set\" (Mail)"},
        {"Mail stays in front", mail, false, 0, 1, "1 \"Mail set\" (Mail)"},
        {"an application without a signature", sketch, false, 0, 2, "2 \"Sketch set\" (Sketch)"},
        {"another process of the same name", sketch_window, false, 0, 2, "2 \"Sketch set\" (Sketch)"},
        {"another unsigned application, without a set", notes, false, 0, 3, "0 \"Default\" (Default)"},
        {"the preferences were loaded", notes, true, 0, 4, "0 \"Default\" (Default)"},
        {"the process list fails", mail, false, base::kIoErr, 4, "0 \"Default\" (Default)"},
        {"Mail again", mail, false, 0, 5, "1 \"Mail set\" (Mail)"},
        {"a process registered without a signature", terminal, false, 0, 6, "0 \"Default\" (Default)"},
        {"it stays in front", terminal, false, 0, 6, "0 \"Default\" (Default)"},
        {"another one without a signature", editor, false, 0, 7, "0 \"Default\" (Default)"},
        {"forgotten again", editor, true, 0, 8, "0 \"Default\" (Default)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        processes.set_front(step.front);
        // The failure code is set on every step, so one step's failure is cleared by the next
        // step's 0.
        processes.fail_with(step.failure);
        if (step.forget)
            front_app.active_app_sig = 0;
        tracker.check_front_app();
        EXPECT_EQ(reports(), step.reports);
        EXPECT_EQ(active_set(), step.active_set);
    }
    // After the last step the tracker holds the last unsigned application's name, with
    // kNoOwnSignature as its signature.
    EXPECT_EQ(front_app.active_app_name, "Editor");
    EXPECT_EQ(front_app.active_app_sig, kNoOwnSignature);
}

TEST_F(FrontAppTrackerTest, ALongNameIsCutOnACharacterBoundary) {
    // 254 bytes, then a two-byte character across the 255-byte limit.
    std::string name(254, 'n');
    // 254 + 2 = 256 bytes would pass the 255-byte limit. So the whole two-byte character and
    // everything after it are dropped, leaving 254 bytes rather than half a character.
    name += "\xc3\xa9tail";
    processes.set_front(add(base::fourcc("long"), name));
    tracker.check_front_app();
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(front_app.active_app_name, std::string(254, 'n'));
}

} // namespace
} // namespace corvane::mouse_agent

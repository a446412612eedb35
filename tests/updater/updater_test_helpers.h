// Helpers shared by the updater's tests: property lists written inline, and diagnostics that record
// every line.
#pragma once

#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "platform/cf/plist_io.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::updater::testing {

// The value of the XML property-list body `xml` ("<dict>...</dict>").
inline cf::Value plist(std::string_view xml) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + std::string(xml) + "</plist>";
    auto value =
        cf::parse_property_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "test");
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().context());
    return value.ok() ? *value : cf::Value();
}

// Diagnostics that write every level to a recording console.
struct RecordedDiagnostics {
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "updater", ""};

    RecordedDiagnostics() { diagnostics.set_initial_display_level(0xFFFFFFFF); }
    std::vector<std::string> take() {
        auto lines = console.lines();
        console.clear();
        return lines;
    }
};

} // namespace corvane::updater::testing

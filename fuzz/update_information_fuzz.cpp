// libFuzzer entry point for the update information decoder: any bytes, taken as an already verified
// update information file, must give entries or nothing, never a crash, a hang or a leak. Nothing is run
// and no test is evaluated: only the entries, their tests and their commands are made.
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "platform/cf/plist_io.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "updater/update_entry.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    cf::PlistLimits limits;
    limits.max_bytes = 1u << 20;
    limits.max_depth = 32;
    auto root = cf::parse_property_list(std::span<const uint8_t>(data, size), "fuzz", limits);
    if (!root.ok() || root->as_dictionary() == nullptr)
        return 0;
    const cf::Value* updates = root->as_dictionary()->find("Updates");
    if (updates == nullptr || updates->as_array() == nullptr)
        return 0;
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics(console, nullptr, "fuzz", "");
    cf::Preferences preferences(cf::PreferenceLocations{"/nonexistent", "/nonexistent", "/nonexistent", "m"});
    updater::Session session(loop, diagnostics, preferences, updater::ToolPaths{});
    session.settings.download_path = "/nonexistent/download";
    for (const cf::Value& item : *updates->as_array()) {
        auto entry = updater::UpdateEntry::from_dictionary(item, session);
        if (!entry)
            continue;
        // What an entry holds must stay inside the download folder.
        for (const auto& file : entry->files().value_or(std::vector<std::string>{})) {
            if (file.empty() || file.front() == '/' || file == ".." || file.starts_with("../") ||
                file.find("/../") != std::string::npos || file.ends_with("/.."))
                __builtin_trap();
        }
    }
    return 0;
}

// A context for the install commands without the window: a private package ("Installer Items"), a
// temporary folder, an install root, the copying script of the installer's bundle, texts given by the
// test, and the error exits recorded. Runs on a real loop with a watchdog.
#pragma once

#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "installer/install_run.h"
#include "installer/installer_context.h"
#include "platform/cf/preferences.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "program_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::installer::test {

inline std::filesystem::path staged_installer_bundle() {
    return std::filesystem::path(CORVANE_BUILD_DIR) / "stage/lib/corvane/Corvane Installer.app";
}

class TestContext : public InstallerContext {
public:
    corvane::test::TempDir work;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "Corvane Installer", ""};
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    updater::Session session_{loop, diagnostics, preferences, tools()};
    std::filesystem::path items = work / "Installer Items";
    std::filesystem::path temp = work / "tmp/CorvInstallTemp";
    std::filesystem::path root = work / "root";
    std::map<std::string, std::string, std::less<>> ci_texts;
    std::map<std::string, std::string, std::less<>> info_texts;
    bool privileged = false;
    // The copying script; the installer bundle's own unless a test gives another.
    std::optional<std::filesystem::path> copy_script =
        staged_installer_bundle() / "Contents/Resources/installFiles.sh";
    std::vector<std::pair<std::string, std::string>> errors;

    TestContext() {
        std::filesystem::create_directories(items);
        std::filesystem::create_directories(root);
        diagnostics.set_initial_display_level(0xFFBFFFFF);
    }

    static updater::ToolPaths tools() {
        updater::ToolPaths paths;
        paths.update_helper = corvane::test::built_program("corvane-update-helper");
        paths.mount_image = corvane::test::built_program("corvane-mount-image");
        return paths;
    }

    updater::Session& session() override { return session_; }
    std::filesystem::path installer_items_path() const override { return items; }
    std::filesystem::path temp_folder_path() const override { return temp; }
    std::optional<std::filesystem::path> install_files_script() const override { return copy_script; }
    std::filesystem::path install_root() const override { return root; }
    std::string load_ci_string(std::string_view key) const override {
        auto found = ci_texts.find(key);
        return found != ci_texts.end() ? found->second : std::string(key);
    }
    std::string load_installer_string(std::string_view key) const override {
        auto found = info_texts.find(key);
        return found != info_texts.end() ? found->second : load_ci_string(key);
    }
    bool authenticate() const override { return privileged; }
    void exit_with_error(std::string message, std::string info) override {
        errors.emplace_back(std::move(message), std::move(info));
    }

    // A script in the package.
    void script(const std::string& relative, const std::string& text) {
        corvane::test::write_text_file(items / relative, text);
    }
};

// Records what the run shows.
struct RecordedProgress : InstallProgress {
    std::vector<double> progress;
    std::vector<std::string> texts;
    int finishes = 0;
    void set_progress(double percent) override { progress.push_back(percent); }
    void set_progress_text(const std::string& text) override { texts.push_back(text); }
    void finished() override { ++finishes; }
};

// Runs `commands` to their end: finished, or an error exit. Fails the test when neither comes in time.
inline void run_to_end(TestContext& context, InstallCommandList commands, RecordedProgress& progress) {
    auto run = std::make_shared<InstallRun>(context, std::move(commands), progress);
    bool expired = false;
    auto watchdog = context.loop.add_one_shot(std::chrono::seconds(30), [&] { expired = true; });
    ASSERT_TRUE(watchdog.ok());
    run->start();
    context.loop.run_until([&] { return expired || progress.finishes > 0 || !context.errors.empty(); });
    ASSERT_FALSE(expired) << "the install did not end";
}

} // namespace corvane::installer::test

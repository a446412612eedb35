// The updater's session: the settings the property file and the context fill, the services every part
// of an update reaches (run loop, diagnostics, preferences, the tools it runs, administrator rights),
// and the main window's side, which is absent when there is no main window.
//
// Ownership: whoever runs the session owns it; it must outlive every update entry, command and runner
// made for it. The loop, diagnostics and preferences must outlive the session. Not thread-safe.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/preferences.h"
#include "platform/runloop/run_loop.h"
#include "updater/download_display.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

// The preference domain through which callers hand the updater its context.
inline constexpr std::string_view kUpdaterContextDomain = "com.corvane.liveupdate.updater";

// The programs the updater runs, resolved in this one place. `installed` names the installed copies;
// tests and the build tree give their own.
struct ToolPaths {
    std::filesystem::path shell = "/bin/sh";
    std::filesystem::path mount_image;
    std::filesystem::path update_helper;
    std::filesystem::path pkexec = "/usr/bin/pkexec";

    // The helpers in `bin_folder`; installed() in the bin folder the build installs to.
    static ToolPaths in(const std::filesystem::path& bin_folder);
    static ToolPaths installed();
};

// Administrator rights: obtained by a successful run of the helper's no-op request through pkexec (or
// of the helper itself when this process is root), kept until `deauthenticate`. Process-wide in
// effect: the session holds the one instance.
class Authorization {
public:
    explicit Authorization(ToolPaths tools) : tools_(std::move(tools)) {}

    // Asks for the rights (pkexec may prompt for a password). Blocks until the helper answered.
    bool authenticate(cvg::Diagnostics& diagnostics);
    void deauthenticate() { authorized_ = false; }
    [[nodiscard]] bool authorized() const { return authorized_; }

    // How the helper is started: through pkexec, or directly when we are root.
    [[nodiscard]] std::filesystem::path helper_launcher() const;
    [[nodiscard]] std::vector<std::string> helper_argv() const;

private:
    ToolPaths tools_;
    bool authorized_ = false;
};

// The fields of the session that the property file and the context fill.
struct SessionSettings {
    std::filesystem::path download_path;
    std::optional<std::string> installer_helpers_path;
    std::optional<std::string> calling_bundle_identifier;
    bool install_no_restart = false;
    bool was_updated = false;
    std::string update_server;
    std::string update_directory;
    std::string update_info_filename;
    // Base64 of the Ed25519 public key that signs the update information.
    std::string update_public_key;
    bool needs_restart = false;
};

// What the main window provides. Calls come from the loop; implementations may call back into the
// session but must not destroy it from inside a call.
class SessionUi {
public:
    virtual ~SessionUi() = default;
    // The localized text of a key of the "CLU" table (the key itself when there is none).
    [[nodiscard]] virtual std::string load_clu_string(std::string_view key) const = 0;
    virtual void display_status(std::string_view text) = 0;
    virtual ProgressIndicator* progress_bar() = 0;
    virtual StatusField* download_text() = 0;
    virtual void update_table() = 0;
    virtual void request_exit() = 0;
    virtual void request_exit_with_error(std::string message, std::string info) = 0;
    virtual void force_exit() = 0;
};

class Session {
public:
    Session(runloop::RunLoop& loop, cvg::Diagnostics& diagnostics, cf::Preferences& preferences,
            ToolPaths tools)
        : loop_(loop), diagnostics_(diagnostics), preferences_(preferences), tools_(tools),
          authorization_(std::move(tools)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] runloop::RunLoop& loop() const { return loop_; }
    [[nodiscard]] cvg::Diagnostics& diagnostics() const { return diagnostics_; }
    [[nodiscard]] cf::Preferences& preferences() const { return preferences_; }
    [[nodiscard]] const ToolPaths& tools() const { return tools_; }
    [[nodiscard]] Authorization& authorization() { return authorization_; }

    SessionSettings settings;

    // The main window, or null when there is none.
    [[nodiscard]] SessionUi* ui() const { return ui_; }
    void set_ui(SessionUi* ui) { ui_ = ui; }

    // The localized text of a key, or `fallback` when there is no main window.
    [[nodiscard]] std::string text(std::string_view key, std::string_view fallback = " ") const {
        return ui_ != nullptr ? ui_->load_clu_string(key) : std::string(fallback);
    }
    void require_restart() { settings.needs_restart = true; }

private:
    runloop::RunLoop& loop_;
    cvg::Diagnostics& diagnostics_;
    cf::Preferences& preferences_;
    ToolPaths tools_;
    Authorization authorization_;
    SessionUi* ui_ = nullptr;
};

} // namespace corvane::updater

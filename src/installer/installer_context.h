// What the install commands need from the installer: where the package's items and the temporary
// folder are, the texts, whether the install runs with administrator rights, the runner's session, and
// the error exit. The installer's window is the real context; tests give their own, so the commands run
// without a window.
//
// Ownership: the context outlives every command and run made for it. Calls come from the run loop.
#pragma once

#include "updater/session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::installer {

class InstallerContext {
public:
    virtual ~InstallerContext() = default;

    // The runner's services (loop, diagnostics, tools, administrator rights).
    virtual updater::Session& session() = 0;
    // The package's "Installer Items" folder: scripts and sources are named relative to it.
    [[nodiscard]] virtual std::filesystem::path installer_items_path() const = 0;
    // The temporary folder scripts write their logs to.
    [[nodiscard]] virtual std::filesystem::path temp_folder_path() const = 0;
    // The package's copying script (resource "installFiles" of type "sh"), when it has one.
    [[nodiscard]] virtual std::optional<std::filesystem::path> install_files_script() const = 0;
    // Where absolute destinations are placed: "/" normally, the root prefix in tests and packaging.
    [[nodiscard]] virtual std::filesystem::path install_root() const = 0;
    // Text of table "CorvaneInstaller" (the key itself when missing).
    [[nodiscard]] virtual std::string load_ci_string(std::string_view key) const = 0;
    // Text of table "InfoPlist" when it has one for the key, else `load_ci_string`.
    [[nodiscard]] virtual std::string load_installer_string(std::string_view key) const = 0;
    // Whether the commands run with administrator rights.
    [[nodiscard]] virtual bool authenticate() const = 0;
    // Ends the install on the error page.
    virtual void exit_with_error(std::string message, std::string info) = 0;
};

} // namespace corvane::installer

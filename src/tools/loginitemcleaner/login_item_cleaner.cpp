/*
 * Removes this bundle's login items. It first clears the computer-wide list under the process's
 * own ids. Then, when the invoking user can be found, it clears that user's list while running
 * with the user's effective user and group ids, and restores both ids afterwards. CleanerSystem
 * holds the system calls as replaceable functions; real() binds them to the process's own calls.
 */
#include "tools/loginitemcleaner/login_item_cleaner.h"

#include "login_items/login_items.h"
#include "platform/cf/preferences.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace corvane::tools {
namespace {

// Only a whole decimal string that fits uint32_t counts as a uid: "501" gives 501, while "", "12x"
// and "-1" give none.
std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

} // namespace

CleanerSystem CleanerSystem::real() {
    CleanerSystem system;
    system.get_uid = [] { return getuid(); };
    system.get_euid = [] { return geteuid(); };
    system.set_euid = [](uid_t uid) { return seteuid(uid); };
    system.set_egid = [](gid_t gid) { return setegid(gid); };
    system.get_egid = [] { return getegid(); };
    system.get_env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    system.user_entry = [](uid_t uid) -> std::optional<std::pair<std::filesystem::path, gid_t>> {
        // getpwuid_r stores the entry's strings in this buffer; if it is too small, the call fails
        // and the user counts as unknown.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // A home that is not absolute is rejected, because the user's preference folders are built
        // under it.
        if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/')
            return std::nullopt;
        return std::pair(std::filesystem::path(found->pw_dir), found->pw_gid);
    };
    return system;
}

std::optional<uid_t> invoking_user(const CleanerSystem& system) {
    // A non-root real user is the invoker. Under root, PKEXEC_UID is consulted first, then
    // SUDO_UID, and an invalid value in either is ignored.
    const uid_t real = system.get_uid();
    if (real != 0)
        return real;
    if (auto uid = parse_uid(system.get_env("PKEXEC_UID")))
        return uid;
    return parse_uid(system.get_env("SUDO_UID"));
}

void clean_login_items(const cf::Bundle& bundle, const CleanerSystem& system) {
    cf::PreferenceLocations locations = cf::PreferenceLocations::for_current_user();
    {
        // The computer-wide list is handled, and its objects destroyed at the end of this block,
        // while the process still has its original ids.
        cf::Preferences preferences(locations);
        login_items::LoginItems global(preferences, bundle, "LoginItemCleaner");
        global.removeLoginItems(login_items::LoginScope::Global);
        global.cleanupPreferenceIdentifiers();
    }

    const auto user = invoking_user(system);
    if (!user)
        return;
    // Saved before any switch so that both ids can be restored on every path after a switch.
    const uid_t saved_euid = system.get_euid();
    const gid_t saved_egid = system.get_egid();
    const auto entry = system.user_entry(*user);
    if (!entry)
        return;
    // The group first: once the user id is the user's, the group can no longer be changed.
    if (system.set_egid(entry->second) != 0)
        return;
    if (system.set_euid(*user) != 0) {
        (void)system.set_egid(saved_egid);
        return;
    }
    // The home of whoever we now are, not of whatever the environment says.
    if (const auto home = system.user_entry(system.get_euid())) {
        // The user's list is found under that home, replacing the locations computed from the
        // original environment.
        locations.user_dir = home->first / ".config/corvane/Preferences";
        locations.by_host_dir = locations.user_dir / "ByHost";
        cf::Preferences preferences(locations);
        login_items::LoginItems own(preferences, bundle, "LoginItemCleaner");
        own.removeLoginItems(login_items::LoginScope::User);
        own.cleanupPreferenceIdentifiers();
    }
    (void)system.set_euid(saved_euid);
    (void)system.set_egid(saved_egid);
}

} // namespace corvane::tools

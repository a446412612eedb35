// LoginItemCleaner: removes every login item of the mouse agent, from the computer-wide list and from
// the invoking user's list, acting as that user for the latter so that the user's file stays the user's.
//
// Who the invoking user is: the real user when the program runs set-user-ID root; when root runs it
// (pkexec, sudo), PKEXEC_UID or else SUDO_UID, and with neither the computer-wide list alone is cleaned.
// The user's home comes from the user database for the effective user at the time of that step, never
// from the environment. A failure to take on the user's identity skips the user's list. Nothing is said
// and nothing fails: a list that cannot be read or written is left as it was.
#pragma once

#include "platform/cf/bundle.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane::tools {

// The process's identity and the user database, replaceable in tests.
struct CleanerSystem {
    std::function<uid_t()> get_uid;
    std::function<uid_t()> get_euid;
    std::function<int(uid_t)> set_euid;
    std::function<int(gid_t)> set_egid;
    std::function<gid_t()> get_egid;
    std::function<std::optional<std::string>(const char*)> get_env;
    // The home folder and primary group of a user.
    std::function<std::optional<std::pair<std::filesystem::path, gid_t>>(uid_t)> user_entry;

    static CleanerSystem real();
};

// The user whose list is cleaned, or nothing for the computer-wide list alone.
std::optional<uid_t> invoking_user(const CleanerSystem& system);

void clean_login_items(const cf::Bundle& bundle, const CleanerSystem& system);

} // namespace corvane::tools

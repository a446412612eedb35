/*
 * Turns a root process into an ordinary user for good. It looks the user up, sets that user's
 * supplementary groups, then the group ids and the user ids, forbids new privileges, and finally
 * checks that root cannot be regained. Groups and group ids are set first because they need root.
 */
#include "inputd/privileges.h"

#include "platform/base/posix_error.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::inputd {
namespace {

// Wraps errno into an error that names the failed step.
base::Error failed(const std::string& what) {
    return base::Error(base::code_for_errno(errno), what + ": " + std::strerror(errno));
}

} // namespace

base::Status drop_privileges(const std::string& user) {
    if (geteuid() != 0)
        return base::Error(base::kPermErr, "only root can become " + user);
    // Fixed scratch for getpwnam_r; an entry that does not fit makes the lookup fail, which is
    // reported as an unknown user.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return base::Error(base::kParamErr, "no user " + user);
    const uid_t uid = found->pw_uid;
    const gid_t gid = found->pw_gid;
    if (uid == 0)
        return base::Error(base::kParamErr, user + " is root");
    // getgrouplist returns -1 when 64 entries are too few and sets count to the needed number, so
    // one retry with that size suffices.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0)
            return base::Error(base::kParamErr, "cannot list the groups of " + user);
    }
    groups.resize(static_cast<std::size_t>(count));
    if (setgroups(groups.size(), groups.data()) != 0)
        return failed("setgroups");
    if (setresgid(gid, gid, gid) != 0)
        return failed("setresgid");
    if (setresuid(uid, uid, uid) != 0)
        return failed("setresuid");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failed("no_new_privs");
    // setuid(0) succeeding, or an effective uid still 0, would mean root could be taken back.
    if (setuid(0) == 0 || geteuid() == 0)
        return base::Error(base::kPermErr, "root could be taken back");
    return {};
}

} // namespace corvane::inputd

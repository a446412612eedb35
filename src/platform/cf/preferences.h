// Preference domains, standing in for the platform's preferences service.
//
// A domain (an application identifier such as "com.corvane.trackdeck") has four scopes: current user or
// any user, times any host or current host. Each scope of a domain is one XML property-list file whose
// root is a dictionary:
//   current user, any host      <user prefs>/<domain>.plist
//   current user, current host  <user prefs>/ByHost/<domain>.<machine id>.plist
//   any user, any host          <any-user prefs>/<domain>.plist
//   any user, current host      <any-user prefs>/<domain>.<machine id>.plist
// (folders from platform/base/paths unless a test gives its own).
//
// Reads come from a per-process cache, loaded on first use and refreshed by `synchronize`. Writes are
// staged in the cache and reach the file on `synchronize`, which takes an exclusive lock on a lock file
// beside the preference file, re-reads the file (other processes write it too), applies the staged changes
// in order, writes the file atomically and releases the lock. So two processes that write
// different keys both keep their key. `synchronize` returns false when the file cannot be written (for
// example a non-root process and the any-user scope); staged changes are then kept for a later try.
// A file that exists but holds no readable dictionary reads as empty and is never overwritten: its
// synchronize fails and says so on standard error. Current-user files get mode 0600; any-user files 0644,
// since every user must be able to read them.
//
// A domain becomes a file name, so a domain that is empty, begins with "." or holds "/" is refused: it
// reads as empty, ignores writes, and its synchronize fails.
//
// One Preferences object serves a process; it is passed explicitly to whoever needs it. Not thread-safe.
#pragma once

#include "platform/base/result.h"
#include "platform/cf/value.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cf {

enum class UserScope { CurrentUser, AnyUser };
enum class HostScope { AnyHost, CurrentHost };

struct PreferenceLocations {
    std::filesystem::path user_dir;     // current user, any host
    std::filesystem::path by_host_dir;  // current user, current host
    std::filesystem::path any_user_dir; // any user (both host scopes)
    std::string machine_id;

    // The process's locations, from platform/base/paths.
    static PreferenceLocations for_current_user();
};

class Preferences {
public:
    explicit Preferences(PreferenceLocations locations);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The value for a key in one scope (staged changes included), or null when absent.
    [[nodiscard]] Value copy_value(std::string_view key, std::string_view domain, UserScope user,
                                   HostScope host);

    // Stages a change; a null value removes the key.
    void set_value(std::string_view key, Value value, std::string_view domain, UserScope user,
                   HostScope host);

    // Writes staged changes and refreshes the cache from the file; see the header comment.
    bool synchronize(std::string_view domain, UserScope user, HostScope host);

    // Reads the scope's file again, for a reader that wants what is on disk now (staged changes stay on
    // top). A missing file reads as empty; a file that cannot be read also reads as empty, is left as it
    // is, and its error (naming the file and the reason) is returned. Says nothing itself.
    base::Status reload(std::string_view domain, UserScope user, HostScope host);

    // The keys of one scope, in file order.
    [[nodiscard]] std::vector<std::string> copy_key_list(std::string_view domain, UserScope user,
                                                         HostScope host);

    // Application forms: the current user's any-host scope first, then the any-user any-host scope for
    // reads; writes and synchronize go to the current user, any host.
    [[nodiscard]] Value copy_app_value(std::string_view key, std::string_view domain);
    void set_app_value(std::string_view key, Value value, std::string_view domain);
    bool app_synchronize(std::string_view domain);

    // The file behind one scope of a domain (for diagnostics and tests).
    [[nodiscard]] std::filesystem::path file_for(std::string_view domain, UserScope user,
                                                 HostScope host) const;

private:
    struct Scope;
    Scope& scope(std::string_view domain, UserScope user, HostScope host);

    PreferenceLocations locations_;
    std::map<std::string, std::unique_ptr<Scope>, std::less<>> scopes_;
};

} // namespace corvane::cf

/*
 * Keeps preference domains as dictionaries, cached per scope and written back to property-list
 * files. Each (domain, user, host) triple gets one Scope, created and loaded on first access
 * through scope(). Reads use the Scope's cache, and set_value changes the cache at once while also
 * appending to its staged list. synchronize replays that list over a fresh read of the file under
 * a FileLock and writes the result; reload refreshes the cache from disk without writing. A Scope
 * with an empty file path stands for a refused domain.
 */
#include "platform/cf/preferences.h"

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/result.h"
#include "platform/cf/plist_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace corvane::cf {
namespace {

constexpr mode_t kCurrentUserFileMode = 0600;
constexpr mode_t kAnyUserFileMode = 0644;

// Used for both the domain and the machine id. The leading-dot rule also refuses "." and "..", and
// a NUL would cut the path short in system calls.
bool is_safe_file_part(std::string_view text) {
    return !text.empty() && text.front() != '.' && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

// The file's dictionary; a missing file is an empty one.
base::Result<Value> read_dictionary(const std::filesystem::path& file) {
    // Only kFnfErr becomes an empty dictionary. Any other error is passed on, which is what stops
    // synchronize from overwriting an unreadable file.
    auto read = read_property_list_file(file);
    if (!read)
        return read.code() == base::kFnfErr ? base::Result<Value>(Value::dictionary()) : read.error();
    // A readable file whose root is an array or a scalar is treated like a broken one.
    if (read->as_dictionary() == nullptr)
        return base::Error(kPlistMalformed, file.string() + ": the top level is not a dictionary");
    return read;
}

void apply(Dictionary& dictionary, const std::string& key, const Value& value) {
    if (value.is_null())
        dictionary.remove(key);
    else
        dictionary.set(key, value);
}

// An exclusive flock on "<file>.lock", held for the object's lifetime. The lock file is never removed:
// removing it would let two writers lock two different files.
class FileLock {
public:
    // If open or flock fails, fd_ is left at -1 and held() reports false. flock waits until other
    // holders release the lock, and a signal only restarts the wait.
    explicit FileLock(const std::filesystem::path& file) {
        auto lock_path = file;
        lock_path += ".lock";
        fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        int result;
        do {
            result = flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    [[nodiscard]] bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace

struct Preferences::Scope {
    std::filesystem::path file; // empty when the domain is refused
    mode_t file_mode = kCurrentUserFileMode;
    bool loaded = false;
    Value cache; // the file's dictionary with the staged changes applied
    // Every set_value since the last successful write, in call order, with repeats. It is replayed
    // onto each fresh read, so a later entry for a key wins.
    std::vector<std::pair<std::string, Value>> staged;

    Dictionary& entries() { return *cache.as_dictionary(); }

    // Runs once per Scope. A failed read is not reported here: the cache becomes an empty
    // dictionary plus the staged changes, and only synchronize or reload surface the error.
    void load() {
        if (loaded)
            return;
        auto read = file.empty() ? base::Result<Value>(Value::dictionary()) : read_dictionary(file);
        refresh(read.ok() ? std::move(*read) : Value::dictionary());
    }

    // Takes `dictionary` as the file's contents and applies what is still staged on top.
    void refresh(Value dictionary) {
        cache = std::move(dictionary);
        for (const auto& [key, value] : staged)
            apply(entries(), key, value);
        loaded = true;
    }
};

PreferenceLocations PreferenceLocations::for_current_user() {
    return PreferenceLocations{
        .user_dir = base::paths::user_preferences_dir(),
        .by_host_dir = base::paths::byhost_preferences_dir(),
        .any_user_dir = base::paths::any_user_preferences_dir(),
        .machine_id = base::paths::machine_id(),
    };
}

Preferences::Preferences(PreferenceLocations locations) : locations_(std::move(locations)) {}

Preferences::~Preferences() = default;

// Example: domain "com.x" with machine id "m1". Current user with current host gives
// by_host_dir/com.x.m1.plist; any user with current host gives any_user_dir/com.x.m1.plist. An
// empty result marks a refused domain or machine id.
std::filesystem::path Preferences::file_for(std::string_view domain, UserScope user, HostScope host) const {
    if (!is_safe_file_part(domain))
        return {};
    std::string name(domain);
    if (host == HostScope::CurrentHost) {
        if (!is_safe_file_part(locations_.machine_id))
            return {};
        name += "." + locations_.machine_id;
    }
    name += ".plist";
    if (user == UserScope::AnyUser)
        return locations_.any_user_dir / name;
    return (host == HostScope::CurrentHost ? locations_.by_host_dir : locations_.user_dir) / name;
}

// The id is the domain, a NUL, then one letter each for user and host ('a' for any, 'c' for
// current). Each Scope is created with its path and mode on first use and owned by scopes_ for the
// object's lifetime, so the returned reference stays valid.
Preferences::Scope& Preferences::scope(std::string_view domain, UserScope user, HostScope host) {
    std::string id(domain);
    id.push_back('\0');
    id.push_back(user == UserScope::AnyUser ? 'a' : 'c');
    id.push_back(host == HostScope::CurrentHost ? 'c' : 'a');
    auto found = scopes_.find(id);
    if (found == scopes_.end()) {
        auto created = std::make_unique<Scope>();
        created->file = file_for(domain, user, host);
        created->file_mode = user == UserScope::AnyUser ? kAnyUserFileMode : kCurrentUserFileMode;
        found = scopes_.emplace(std::move(id), std::move(created)).first;
    }
    Scope& result = *found->second;
    result.load();
    return result;
}

Value Preferences::copy_value(std::string_view key, std::string_view domain, UserScope user, HostScope host) {
    return scope(domain, user, host).entries().get(key).deep_copy();
}

void Preferences::set_value(std::string_view key, Value value, std::string_view domain, UserScope user,
                            HostScope host) {
    Scope& target = scope(domain, user, host);
    // Writes to a refused domain are dropped, so nothing is staged that synchronize could never
    // write.
    if (target.file.empty())
        return;
    // Our own copy, so that later changes to the caller's containers do not reach the file unasked.
    Value stored = value.deep_copy();
    apply(target.entries(), std::string(key), stored);
    // Applied to the cache so reads see it at once, and staged for replay on the next synchronize.
    target.staged.emplace_back(std::string(key), std::move(stored));
}

bool Preferences::synchronize(std::string_view domain, UserScope user, HostScope host) {
    Scope& target = scope(domain, user, host);
    if (target.file.empty()) {
        base::log_line("Preferences: refused domain name \"" + std::string(domain) + "\"");
        return false;
    }
    // An unreadable file leaves the cache empty and the file unchanged.
    auto reread = [&] {
        auto read = read_dictionary(target.file);
        if (!read) {
            base::log_line("Preferences: " + read.error().context() + "; left unchanged");
            target.refresh(Value::dictionary());
            return false;
        }
        target.refresh(std::move(*read));
        return true;
    };

    if (target.staged.empty()) {
        // Nothing to write: a plain re-read, which needs no lock as writers replace the file whole.
        return reread();
    }

    std::error_code error;
    std::filesystem::create_directories(target.file.parent_path(), error);
    if (error)
        return false;
    // The lock spans the re-read, the write and the rename, so no other writer can replace the
    // file between our read and our write. It is released when lock is destroyed at return.
    FileLock lock(target.file);
    if (!lock.held())
        return false;
    // Writing after a failed read would replace data we cannot read with only our own keys.
    if (!reread())
        return false;
    // On a failed write staged is kept, so the changes are replayed on the next try; they are
    // cleared only after the file is replaced.
    if (!write_property_list_file(target.file, target.cache, target.file_mode).ok())
        return false;
    target.staged.clear();
    return true;
}

base::Status Preferences::reload(std::string_view domain, UserScope user, HostScope host) {
    Scope& target = scope(domain, user, host);
    if (target.file.empty())
        return base::Error(base::kParamErr, "refused domain name \"" + std::string(domain) + "\"");
    auto read = read_dictionary(target.file);
    if (!read) {
        target.refresh(Value::dictionary());
        return read.error();
    }
    target.refresh(std::move(*read));
    return {};
}

std::vector<std::string> Preferences::copy_key_list(std::string_view domain, UserScope user, HostScope host) {
    return scope(domain, user, host).entries().keys();
}

Value Preferences::copy_app_value(std::string_view key, std::string_view domain) {
    // A null result means the key is absent from the current user's scope, which sends the read to
    // the any-user scope.
    Value value = copy_value(key, domain, UserScope::CurrentUser, HostScope::AnyHost);
    if (!value.is_null())
        return value;
    return copy_value(key, domain, UserScope::AnyUser, HostScope::AnyHost);
}

void Preferences::set_app_value(std::string_view key, Value value, std::string_view domain) {
    set_value(key, std::move(value), domain, UserScope::CurrentUser, HostScope::AnyHost);
}

bool Preferences::app_synchronize(std::string_view domain) {
    return synchronize(domain, UserScope::CurrentUser, HostScope::AnyHost);
}

} // namespace corvane::cf

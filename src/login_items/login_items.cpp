/*
 * Reads and rewrites the login-item arrays kept in preferences, using identifiers loaded lazily
 * from the bundle's strings and cached in ids_ until cleanupPreferenceIdentifiers drops them.
 * Every list change follows one path: getLoginItemsArray reloads the scope and copies its array,
 * the find, delete and append helpers edit that copy in memory, and updateLoginArrayAndRelease
 * writes it back. The item helpers need ids_ already loaded, so they find nothing before
 * getPreferenceIdentifiers succeeds. The global scope passes through a check of its file's owner
 * and mode, and a refusal is reported once per object through distrust_said_.
 */
#include "login_items/login_items.h"

#include "login_items/any_user_files.h"
#include "login_items/localized_strings.h"

#include <cstdio>

namespace corvane::login_items {
namespace {

// Global maps to any user, and host_scope below pairs it with the current host; User maps to the
// current user on any host.
cf::UserScope user_scope(LoginScope scope) {
    return scope == LoginScope::Global ? cf::UserScope::AnyUser : cf::UserScope::CurrentUser;
}

cf::HostScope host_scope(LoginScope scope) {
    return scope == LoginScope::Global ? cf::HostScope::CurrentHost : cf::HostScope::AnyHost;
}

// An empty ending never matches, so an empty entry in list 229 cannot select every item;
// "/Apps/X.app" ends with "X.app" but not with "Y.app".
bool ends_with(std::string_view text, std::string_view ending) {
    return !ending.empty() && text.size() >= ending.size() &&
           text.substr(text.size() - ending.size()) == ending;
}

} // namespace

LoginItems::LoginItems(cf::Preferences& preferences, const cf::Bundle& bundle, std::string program)
    : preferences_(preferences), bundle_(bundle), program_(std::move(program)) {}

// Only a success is cached; a failure leaves ids_ empty, so the next call reads the four strings
// again.
bool LoginItems::getPreferenceIdentifiers() {
    if (ids_)
        return true;
    auto domain = loadStringResource(bundle_, kDomainString);
    auto array_key = loadStringResource(bundle_, kArrayKeyString);
    auto hide_key = loadStringResource(bundle_, kHideKeyString);
    auto path_key = loadStringResource(bundle_, kPathKeyString);
    // All four or none: with one string missing, no partial set is stored.
    if (!domain || !array_key || !hide_key || !path_key)
        return false;
    ids_ = PreferenceIdentifiers{std::move(*domain), std::move(*array_key), std::move(*hide_key),
                                 std::move(*path_key)};
    return true;
}

void LoginItems::cleanupPreferenceIdentifiers() {
    ids_.reset();
}

// Loads the identifiers itself, so callers need not call getPreferenceIdentifiers first.
std::filesystem::path LoginItems::file_for(LoginScope scope) {
    if (!getPreferenceIdentifiers())
        return {};
    return preferences_.file_for(ids_->domain, user_scope(scope), host_scope(scope));
}

bool LoginItems::global_file_trusted() {
    const auto reason = untrusted_any_user_file(file_for(LoginScope::Global));
    if (!reason)
        return true;
    // distrust_said_ keeps the message to one line per object, however many reads and writes are
    // refused afterwards.
    if (!distrust_said_) {
        std::fprintf(stderr, "%s: the computer-wide login items are ignored: %s\n", program_.c_str(),
                     reason->c_str());
        std::fflush(stderr);
        distrust_said_ = true;
    }
    return false;
}

std::optional<cf::Value> LoginItems::getLoginItemsArray(LoginScope scope) {
    if (!getPreferenceIdentifiers())
        return std::nullopt;
    // A refused global file reads as an empty array, not as nothing, so callers see no items
    // rather than a failure.
    if (scope == LoginScope::Global && !global_file_trusted())
        return cf::Value::array();
    // Other programs change the lists: what counts is the file as it is now.
    (void)preferences_.reload(ids_->domain, user_scope(scope), host_scope(scope));
    // The reload's result is ignored; the read below runs whatever the reload did.
    const cf::Value stored =
        preferences_.copy_value(ids_->array_key, ids_->domain, user_scope(scope), host_scope(scope));
    // A missing value, or one that is not an array, reads as an empty list, so a later write
    // replaces it with an array.
    if (stored.as_array() == nullptr)
        return cf::Value::array();
    // Callers edit this copy; their changes reach the preferences only through
    // updateLoginArrayAndRelease.
    return stored.deep_copy();
}

bool LoginItems::updateLoginArrayAndRelease(cf::Value array, LoginScope scope) {
    if (!getPreferenceIdentifiers() || array.as_array() == nullptr)
        return false;
    if (scope == LoginScope::Global && !global_file_trusted())
        return false;
    // The scope is synchronised before the value is set and again after; only the second result
    // decides the return value.
    const auto user = user_scope(scope);
    const auto host = host_scope(scope);
    (void)preferences_.synchronize(ids_->domain, user, host);
    preferences_.set_value(ids_->array_key, std::move(array), ids_->domain, user, host);
    return preferences_.synchronize(ids_->domain, user, host);
}

std::optional<std::string> LoginItems::item_path(const cf::Value& item) const {
    const cf::Dictionary* dictionary = item.as_dictionary();
    // Without identifiers no path key is known, so every item reads as having no path.
    if (dictionary == nullptr || !ids_)
        return std::nullopt;
    const cf::Value* path = dictionary->find(ids_->path_key);
    if (path == nullptr || path->as_string() == nullptr)
        return std::nullopt;
    return *path->as_string();
}

bool LoginItems::findLoginItem(const cf::Value& array, std::string_view ending) const {
    const cf::Array* items = array.as_array();
    if (items == nullptr)
        return false;
    for (const cf::Value& item : *items) {
        const auto path = item_path(item);
        if (path && ends_with(*path, ending))
            return true;
    }
    return false;
}

bool LoginItems::deleteLoginItem(cf::Value& array, std::string_view ending) const {
    cf::Array* items = array.as_array();
    if (items == nullptr)
        return false;
    bool removed = false;
    // Walks backwards so that erasing at index - 1 never shifts an item still to be visited, and
    // every match goes, not only the first. With matches at 0 and 2 in an array of 3, index 3
    // erases item 2 and index 1 erases item 0.
    for (size_t index = items->size(); index > 0; --index) {
        const auto path = item_path(items->at(index - 1));
        if (path && ends_with(*path, ending)) {
            items->erase(index - 1);
            removed = true;
        }
    }
    return removed;
}

bool LoginItems::appendLoginItem(cf::Value& array, const std::string& path) const {
    cf::Array* items = array.as_array();
    if (items == nullptr || !ids_)
        return false;
    // A new item always carries the hide flag set to false beside its path.
    cf::Value item = cf::Value::dictionary();
    item.as_dictionary()->set(ids_->path_key, cf::Value::string(path));
    item.as_dictionary()->set(ids_->hide_key, cf::Value::boolean(false));
    items->push_back(std::move(item));
    return true;
}

std::vector<std::string> LoginItems::agent_endings() {
    return loadStrList(bundle_, kAgentEndingsList);
}

bool LoginItems::detectLoginItems(LoginScope scope) {
    const auto array = getLoginItemsArray(scope);
    if (!array)
        return false;
    // True at the first ending found; when list 229 is empty, no item counts as the agent's.
    for (const std::string& ending : agent_endings()) {
        if (findLoginItem(*array, ending))
            return true;
    }
    return false;
}

bool LoginItems::removeAllTDLoginItems(cf::Value& array) {
    bool removed = false;
    for (const std::string& ending : agent_endings())
        removed = deleteLoginItem(array, ending) || removed;
    return removed;
}

void LoginItems::removeLoginItems(LoginScope scope) {
    auto array = getLoginItemsArray(scope);
    if (!array)
        return;
    // The list is written only when something was removed, and the write's result is dropped.
    if (removeAllTDLoginItems(*array))
        (void)updateLoginArrayAndRelease(std::move(*array), scope);
}

std::optional<std::string> LoginItems::agent_path() {
    const auto name = loadStringResource(bundle_, kAgentFileNameString);
    if (!name) {
        std::fputs("TDLoginItemSetup: Unable to get background app name\n", stderr);
        return std::nullopt;
    }
    // The agent lives in the bundle's folder: a bundle at /A/B/Pane.bundle gives /A/B.
    const std::filesystem::path folder = bundle_.path().lexically_normal().parent_path();
    // A relative bundle path is refused even when it has a folder part.
    if (folder.empty() || !bundle_.path().is_absolute()) {
        std::fprintf(stderr, "TDLoginItemSetup: Unable to make path URL, bundleURL: %s\n",
                     bundle_.path().c_str());
        return std::nullopt;
    }
    const std::filesystem::path agent = folder / *name;
    // The name must stay one file beside the bundle.
    if (agent.parent_path() != folder || name->find('/') != std::string::npos) {
        std::fprintf(stderr, "TDLoginItemSetup: Unable to make background URL, pathURL: %s\n",
                     folder.c_str());
        return std::nullopt;
    }
    return agent.string();
}

bool LoginItems::addTDLoginItem(cf::Value& array) {
    if (!getPreferenceIdentifiers())
        return false;
    const auto path = agent_path();
    if (!path)
        return false;
    return appendLoginItem(array, *path);
}

bool LoginItems::addLoginItems(LoginScope scope) {
    auto array = getLoginItemsArray(scope);
    if (!array)
        return false;
    // The copy lets the comparison below skip the write when removing and re-adding leaves the
    // array unchanged. For example, a single agent item that already stands last with hide set to
    // false compares equal after the round trip.
    const cf::Value before = array->deep_copy();
    (void)removeAllTDLoginItems(*array);
    // When the agent path cannot be built, this returns before any write, so the removals above
    // are discarded too.
    if (!addTDLoginItem(*array))
        return false;
    // An item already in its place is not stored again.
    if (*array == before)
        return true;
    return updateLoginArrayAndRelease(std::move(*array), scope);
}

void LoginItems::removeUnusedLoginItem() {
    // The global list is read first; when it holds no agent item, or its file is not believed and
    // reads as empty, the user list is left alone.
    if (detectLoginItems(LoginScope::Global) && detectLoginItems(LoginScope::User))
        removeLoginItems(LoginScope::User);
}

} // namespace corvane::login_items

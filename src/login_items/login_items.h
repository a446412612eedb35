// The login-item lists: the programs started when a user logs in, kept as an array of dictionaries (a
// path and a hide flag each) in a preference domain, in two scopes: global (any user, current host: every
// user of the computer) and user (current user, any host). The domain, the array's key and the two item
// keys are strings 230 to 233 of the bundle's "Strings" table; string 228 is the agent application's
// file name beside the bundle, and list 229 the path endings that make an item the agent's
// (localized_strings.h). corvane-login-items starts both lists' programs at login.
//
// Every operation degrades to finding or changing nothing: missing identifiers or strings, an array that
// is not one, items without a string path. A scope is written only when its array changed, synchronised
// before and after. The global list is believed only from a file root owns and others cannot write
// (any_user_files.h); otherwise it reads as empty, is never written, and one line on standard error says
// why.
//
// Not thread-safe; the preferences and the bundle must outlive the object.
#pragma once

#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/cf/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::login_items {

enum class LoginScope { Global, User };

inline constexpr int kAgentFileNameString = 228;
inline constexpr int kAgentEndingsList = 229;
inline constexpr int kDomainString = 230;
inline constexpr int kArrayKeyString = 231;
inline constexpr int kHideKeyString = 232;
inline constexpr int kPathKeyString = 233;

struct PreferenceIdentifiers {
    std::string domain;
    std::string array_key;
    std::string hide_key;
    std::string path_key;
};

class LoginItems {
public:
    // `program` begins the lines said on standard error ("corvane-login-items: ...").
    LoginItems(cf::Preferences& preferences, const cf::Bundle& bundle, std::string program);

    // Loads strings 230 to 233 on first use; true when all four are there.
    bool getPreferenceIdentifiers();
    void cleanupPreferenceIdentifiers();
    [[nodiscard]] const std::optional<PreferenceIdentifiers>& identifiers() const { return ids_; }

    // A copy of the scope's array, read from its file now (an empty array when there is none); nothing
    // when the identifiers are missing.
    std::optional<cf::Value> getLoginItemsArray(LoginScope scope);
    // Stores `array` as the scope's list; false when it could not be written.
    bool updateLoginArrayAndRelease(cf::Value array, LoginScope scope);

    [[nodiscard]] bool findLoginItem(const cf::Value& array, std::string_view ending) const;
    bool deleteLoginItem(cf::Value& array, std::string_view ending) const;
    bool appendLoginItem(cf::Value& array, const std::string& path) const;
    // The item's path, when it has one that is a string.
    [[nodiscard]] std::optional<std::string> item_path(const cf::Value& item) const;

    // List 229.
    std::vector<std::string> agent_endings();
    bool detectLoginItems(LoginScope scope);
    bool removeAllTDLoginItems(cf::Value& array);
    void removeLoginItems(LoginScope scope);
    // The agent application beside the bundle; nothing (said on standard error) when string 228 is missing.
    std::optional<std::string> agent_path();
    bool addTDLoginItem(cf::Value& array);
    bool addLoginItems(LoginScope scope);
    // The agent's once-per-run clean-up: a user item of the agent goes when a global one exists.
    void removeUnusedLoginItem();

    // The file behind a scope (for messages and tests); empty without identifiers.
    std::filesystem::path file_for(LoginScope scope);

private:
    // Nothing when the global file may be believed; said once.
    bool global_file_trusted();

    cf::Preferences& preferences_;
    const cf::Bundle& bundle_;
    std::string program_;
    std::optional<PreferenceIdentifiers> ids_;
    bool distrust_said_ = false;
};

} // namespace corvane::login_items

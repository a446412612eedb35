/*
 * Reads strings out of update test dictionaries and out of the installer information file, turning
 * an absent value or an unreadable file into an empty optional.
 */
#include "updater/internal/test_dictionary.h"

#include "cvg/key_path.h"
#include "platform/cf/plist_io.h"

namespace corvane::updater::internal {

bool is_test_dictionary(const cf::Value& dictionary, std::string_view name) {
    const cf::Dictionary* entries = dictionary.as_dictionary();
    // A second key beside name rejects the dictionary, so each test kind claims only a dictionary
    // holding its own key alone.
    return entries != nullptr && entries->size() == 1 && entries->contains(name);
}

std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view key_path) {
    // The lookup uses Recursion::No, keeping it to the given path. A null result reads as absent.
    cf::Value value = cvg::find_key(key_path, dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    if (value.is_null())
        return std::nullopt;
    return *value.as_string();
}

std::optional<std::string> installer_info_string(const TestSession& session, std::string_view key) {
    // Without a helpers folder in the session there is no information file to read.
    if (!session.installer_helpers_path)
        return std::nullopt;
    auto info = cf::read_property_list_file(*session.installer_helpers_path / kInstallerInfoFileName);
    if (!info.ok())
        return std::nullopt;
    return string_at(*info, key);
}

} // namespace corvane::updater::internal

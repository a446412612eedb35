/*
 * Reads the property-list resources of a bundle into values, keeping only dictionary files of the
 * accepted version, and looks a key up through nested dictionaries.
 */
#include "tools/kxdevicesetup/device_files.h"

#include "platform/cf/bundle.h"
#include "platform/cf/plist_io.h"

namespace corvane::kxdevicesetup {

std::optional<std::vector<cf::Value>> load_dirt_plists(const std::filesystem::path& bundle_path) {
    auto bundle = cf::Bundle::create(bundle_path);
    if (!bundle)
        return std::nullopt;
    auto files = bundle->resources_of_type("plist");
    if (!files)
        return std::nullopt;

    std::vector<cf::Value> devices;
    for (const auto& file : *files) {
        auto contents = cf::read_property_list_file(file);
        // Unreadable files, non-dictionaries and files whose Version is not the string
        // kDeviceFileVersion are skipped rather than treated as errors.
        if (!contents)
            continue;
        cf::Dictionary* dictionary = contents->as_dictionary();
        if (dictionary == nullptr)
            continue;
        if (const cf::Value* version = dictionary->find("Version")) {
            const std::string* text = version->as_string();
            if (text == nullptr || *text != kDeviceFileVersion)
                continue;
            // Removed only after the check passes, so an accepted device carries no Version entry;
            // a file without Version is kept as it is.
            dictionary->remove("Version");
        }
        devices.push_back(std::move(*contents));
    }
    return devices;
}

cf::Value objectForKeyRecursive(const cf::Dictionary& dictionary, std::string_view key) {
    if (const cf::Value* value = dictionary.find(key))
        return *value;
    // Nested dictionaries are searched only after a direct miss, which is what lets an upper-level
    // key win. A nested match whose value is null does not stop the search.
    for (const auto& [name, value] : dictionary) {
        if (const cf::Dictionary* nested = value.as_dictionary()) {
            cf::Value found = objectForKeyRecursive(*nested, key);
            if (!found.is_null())
                return found;
        }
    }
    return {};
}

} // namespace corvane::kxdevicesetup

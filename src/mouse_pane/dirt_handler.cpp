/*
 * Loads the pane's device description bundle and answers lookups against the descriptions it
 * accepted. `load_dirt_plists` fills a `DirtPlists` once; the other functions only read that
 * value, searching each description depth first through `object_for_key_recursive`. When the
 * bundle cannot be opened or its files cannot be listed, the result is partly empty rather than an
 * error.
 */
#include "mouse_pane/dirt_handler.h"

#include "platform/cf/plist_io.h"

#include <cstdio>

namespace corvane::mouse_pane {

namespace {
constexpr char kVersionKey[] = "Version";
constexpr char kAcceptedVersion[] = "2.0.0";
constexpr char kNamesTable[] = "InfoPlist";
} // namespace

DirtPlists load_dirt_plists(const std::filesystem::path& support_dir) {
    DirtPlists plists;
    auto bundle = cf::Bundle::create(support_dir / kDirtBundleFile);
    // No bundle: the result has neither a bundle nor descriptions.
    if (!bundle.ok())
        return plists;
    plists.bundle.emplace(std::move(*bundle));
    auto files = plists.bundle->resources_of_type("plist");
    // A listing failure keeps the bundle but stores no descriptions.
    if (!files.ok())
        return plists;
    for (const std::filesystem::path& file : *files) {
        if (file.filename().string().starts_with("."))
            continue;
        auto value = cf::read_property_list_file(file);
        // A file that fails to parse, or whose top level is not a dictionary, is reported and
        // skipped, so every stored description holds a dictionary and `find_dirt_device` can use
        // `as_dictionary()` directly.
        if (!value.ok() || value->as_dictionary() == nullptr) {
            std::fprintf(stderr, "TrackDeck Preferences: Invalid device property list in file - %s\n",
                         file.c_str());
            continue;
        }
        cf::Dictionary& top = *value->as_dictionary();
        // A "Version" that is not the string "2.0.0" drops the file with no message. An accepted
        // one is removed, so later recursive lookups of "Version" never find it at the top level.
        if (const cf::Value* version = top.find(kVersionKey)) {
            const std::string* text = version->as_string();
            if (text == nullptr || *text != kAcceptedVersion)
                continue;
            top.remove(kVersionKey);
        }
        plists.descriptions.push_back(std::move(*value));
    }
    return plists;
}

cf::Value object_for_key_recursive(const cf::Dictionary& dictionary, std::string_view key) {
    // A key at this level wins over any nesting. Nested dictionaries are then tried in the
    // dictionary's iteration order, each searched fully before the next, and the first non-null
    // value is returned. A null value means absent.
    if (const cf::Value* here = dictionary.find(key))
        return *here;
    for (const auto& entry : dictionary) {
        if (const cf::Dictionary* nested = entry.second.as_dictionary()) {
            cf::Value found = object_for_key_recursive(*nested, key);
            if (!found.is_null())
                return found;
        }
    }
    return cf::Value();
}

const cf::Dictionary* find_dirt_device(const DirtPlists& plists, int32_t unique_id) {
    for (const cf::Value& description : plists.descriptions) {
        const cf::Dictionary* dictionary = description.as_dictionary();
        // The ID may sit at any depth, and a wider integer is compared after truncation to
        // `int32_t`.
        const auto id = object_for_key_recursive(*dictionary, "UniqueID").as_integer();
        if (id && static_cast<int32_t>(*id) == unique_id)
            return dictionary;
    }
    return nullptr;
}

cf::Value find_dirt_key(const cf::Dictionary* description, std::string_view key) {
    return description != nullptr ? object_for_key_recursive(*description, key) : cf::Value();
}

bool dirt_feature(const cf::Dictionary* description, std::string_view key) {
    return find_dirt_key(description, key).as_bool().value_or(false);
}

std::optional<std::string> dirt_device_name(const DirtPlists& plists, const cf::Dictionary* description) {
    if (description == nullptr || description->empty())
        return std::nullopt;
    // The first key names the device. For example, if it localizes to "Pad@2", then "Pad" is
    // looked up again; with no "@" the whole string is looked up again. Without a bundle the raw
    // key is the name.
    const std::string key = description->entries().front().first;
    if (!plists.bundle)
        return key;
    std::string name = plists.bundle->localized_string(key, kNamesTable);
    name = name.substr(0, name.find('@'));
    return plists.bundle->localized_string(name, kNamesTable);
}

} // namespace corvane::mouse_pane

/*
 * Thin lookups over the bundle's localized tables. The numbered helpers build the key text and
 * pass it to loadString, which drops empty or echoed answers. loadStrList asks for item numbers
 * upward until one is missing.
 */
#include "login_items/localized_strings.h"

namespace corvane::login_items {

std::optional<std::string> loadString(const cf::Bundle& bundle, std::string_view key,
                                      std::string_view table) {
    std::string text = bundle.localized_string(key, table);
    // For example, a lookup of "keyStringID_230" that answers "keyStringID_230" counts as missing,
    // as does an empty answer.
    if (text.empty() || text == key)
        return std::nullopt;
    return text;
}

std::optional<std::string> loadStringResource(const cf::Bundle& bundle, int number) {
    return loadString(bundle, "keyStringID_" + std::to_string(number), kStringsTable);
}

std::optional<std::string> loadStrListResource(const cf::Bundle& bundle, int list, int item) {
    return loadString(bundle, "keyStringList_" + std::to_string(list) + "_" + std::to_string(item),
                      kStringsTable);
}

std::vector<std::string> loadStrList(const cf::Bundle& bundle, int list) {
    std::vector<std::string> items;
    // A list longer than this is a broken table, not a list.
    constexpr int kMaxItems = 1000;
    // Items start at 1 and the first gap ends the list, so a table holding items 1, 2 and 4 yields
    // two strings.
    for (int item = 1; item <= kMaxItems; ++item) {
        auto text = loadStrListResource(bundle, list, item);
        if (!text)
            break;
        items.push_back(std::move(*text));
    }
    return items;
}

} // namespace corvane::login_items

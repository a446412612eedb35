/*
 * Looks up slash-separated key paths in nested property-list dictionaries and offers typed reads
 * on top. A path is split into components and walked one dictionary at a time. When the walk fails
 * or ends on a value of the wrong class, recursion can restart the whole path inside each
 * dictionary value of the current top, depth first. `string_at` and `bool_at` are non-recursive
 * look-ups that turn the found value into a plain C++ value.
 */
#include "cvg/key_path.h"

#include <vector>

namespace corvane::cvg {
namespace {

// Every slash is a boundary, so "" gives one empty component, "a//b" gives "a", "", "b", and a
// trailing slash adds an empty last component. An empty component looks up the empty key.
std::vector<std::string_view> split_path(std::string_view key_path) {
    std::vector<std::string_view> components;
    size_t start = 0;
    while (true) {
        size_t slash = key_path.find('/', start);
        if (slash == std::string_view::npos) {
            components.push_back(key_path.substr(start));
            return components;
        }
        components.push_back(key_path.substr(start, slash - start));
        start = slash + 1;
    }
}

// A non-dictionary argument gives null at once, and that also ends recursion at non-dictionary
// children.
cf::Value search(const std::vector<std::string_view>& components, const cf::Value& dictionary,
                 ValueClass value_class, Recursion recursion) {
    const cf::Dictionary* top = dictionary.as_dictionary();
    if (top == nullptr)
        return {};
    cf::Value current = dictionary;
    bool matched = true;
    for (std::string_view component : components) {
        // An intermediate value that is not a dictionary ends the walk as a miss, just as a
        // missing key does.
        const cf::Dictionary* level = current.as_dictionary();
        const cf::Value* next = level != nullptr ? level->find(component) : nullptr;
        if (next == nullptr) {
            matched = false;
            break;
        }
        current = *next;
    }
    // A full match with the wrong class falls through to recursion, like a miss.
    if (matched && is_of_class(current, value_class))
        return current;
    if (recursion == Recursion::No)
        return {};
    // Only dictionary values are searched; arrays are not entered. Each child receives the full
    // path again, so with recursion "Info/Label" also matches at Child/Info/Label.
    for (const auto& [key, value] : *top) {
        if (value.as_dictionary() == nullptr)
            continue;
        cf::Value found = search(components, value, value_class, recursion);
        if (!found.is_null())
            return found;
    }
    return {};
}

} // namespace

bool is_of_class(const cf::Value& value, ValueClass value_class) {
    switch (value_class) {
    // Any accepts every non-null value, so an empty string or an empty dictionary counts as found.
    case ValueClass::Any:
        return !value.is_null();
    case ValueClass::String:
        return value.type() == cf::ValueType::String;
    case ValueClass::Number:
        return value.type() == cf::ValueType::Boolean || value.is_number();
    case ValueClass::Array:
        return value.type() == cf::ValueType::Array;
    case ValueClass::Dictionary:
        return value.type() == cf::ValueType::Dictionary;
    case ValueClass::Data:
        return value.type() == cf::ValueType::Data;
    case ValueClass::Date:
        return value.type() == cf::ValueType::Date;
    }
    // Reached only for a value outside the enum.
    return false;
}

cf::Value find_key(std::string_view key_path, const cf::Value& dictionary, ValueClass value_class,
                   Recursion recursion) {
    return search(split_path(key_path), dictionary, value_class, recursion);
}

// Booleans are tried first, then integers, then reals. 0.0 and -0.0 are false, and NaN compares
// unequal to 0.0 and is true.
std::optional<bool> number_bool(const cf::Value& value) {
    if (auto flag = value.as_bool())
        return *flag;
    if (auto integer = value.as_integer())
        return *integer != 0;
    if (auto real = value.as_real())
        return *real != 0.0;
    return std::nullopt;
}

bool has_single_key(const cf::Value& dictionary, std::string_view name) {
    const cf::Dictionary* entries = dictionary.as_dictionary();
    // A dictionary with `name` plus any other key fails.
    return entries != nullptr && entries->size() == 1 && entries->contains(name);
}

std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view key_path) {
    cf::Value value = find_key(key_path, dictionary, ValueClass::String, Recursion::No);
    if (const std::string* text = value.as_string())
        return *text;
    return std::nullopt;
}

bool bool_at(const cf::Value& dictionary, std::string_view key_path) {
    // A missing key, a wrong class or a non-dictionary all give false.
    return number_bool(find_key(key_path, dictionary, ValueClass::Number, Recursion::No)).value_or(false);
}

} // namespace corvane::cvg

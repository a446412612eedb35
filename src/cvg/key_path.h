// Key-path look-up in property-list dictionaries: "Info/Label" is "Label" inside the dictionary under
// "Info". A value of another class than the one asked for counts as absent.
//
// With recursion, a path that does not match at the top is searched for in every dictionary value of
// the top dictionary, in the dictionary's order, at any depth; the first hit wins.
#pragma once

#include "platform/cf/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::cvg {

// The class asked for. `Number` is the platform's number class: it takes booleans, integers and reals.
enum class ValueClass { Any, String, Number, Array, Dictionary, Data, Date };

enum class Recursion { No, Yes };

// The value, or null when the path does not lead to a value of the class (or `dictionary` is not one).
cf::Value find_key(std::string_view key_path, const cf::Value& dictionary, ValueClass value_class,
                   Recursion recursion);

// Whether a value is of a class.
bool is_of_class(const cf::Value& value, ValueClass value_class);

// The boolean meaning of a number (a boolean, or a number that is not zero); nothing for other values.
std::optional<bool> number_bool(const cf::Value& value);

// The reads of a command dictionary ({name: {...}}), without recursion: whether `dictionary` has exactly
// the one key `name`; the string at `key_path`; the number at `key_path` as a boolean (false when absent).
bool has_single_key(const cf::Value& dictionary, std::string_view name);
std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view key_path);
bool bool_at(const cf::Value& dictionary, std::string_view key_path);

} // namespace corvane::cvg

// The value model of property lists and preferences: null, boolean, integer, real, string (UTF-8),
// data, date, array and dictionary.
//
// Ownership: a Value is a small handle. Scalars are held by value; arrays and dictionaries are shared,
// mutable nodes, so a container stored in a parent is the same object the parent holds, and a change made
// through one handle is seen by every holder. `deep_copy` makes an independent tree.
//
// Dictionaries keep insertion (or file) order; replacing an existing key keeps its position.
// Equality is deep and numeric-aware: integer 3 equals real 3.0, but a boolean never equals a number, and
// a date never equals a number. Every NaN equals every other NaN (so a tree always equals its own copy);
// 0.0 equals -0.0. Two dictionaries are equal when they hold the same keys with equal values, in any order.
//
// A container must never hold itself, directly or through its children: equality and deep_copy of such a
// tree would not end and it would never be freed (the property-list writer refuses it with an error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::cf {

enum class ValueType { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

// Name for logs and error texts: "null", "boolean", ...
const char* value_type_name(ValueType type);

class Array;
class Dictionary;

// A typed read of a number. `exact` is false when the conversion lost range or precision (the value is
// then the truncated or saturated result, as the platform's typed number read gives it).
template <typename T>
struct NumberRead {
    T value{};
    bool exact = false;
};

class Value {
public:
    Value(); // null

    static Value boolean(bool value);
    static Value integer(int64_t value);
    static Value real(double value);
    static Value string(std::string utf8);
    static Value data(std::vector<uint8_t> bytes);
    // Seconds since 2001-01-01 00:00:00 UTC, as the platform's absolute time.
    static Value date(double absolute_time);
    static Value array();      // a new, empty, shared array
    static Value dictionary(); // a new, empty, shared dictionary

    [[nodiscard]] ValueType type() const;
    [[nodiscard]] bool is_null() const { return type() == ValueType::Null; }
    [[nodiscard]] bool is_number() const { return type() == ValueType::Integer || type() == ValueType::Real; }

    // Scalar reads: nothing when the value has another type.
    [[nodiscard]] std::optional<bool> as_bool() const;
    [[nodiscard]] std::optional<int64_t> as_integer() const; // integers only
    [[nodiscard]] std::optional<double> as_real() const;     // reals and integers
    [[nodiscard]] const std::string* as_string() const;
    [[nodiscard]] const std::vector<uint8_t>* as_data() const;
    [[nodiscard]] std::optional<double> as_date() const;

    // Typed number read of an integer or real; nothing when the value is not a number.
    // T is one of int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, float, double.
    template <typename T>
    [[nodiscard]] std::optional<NumberRead<T>> number_as() const;

    // The shared container, or null when the value is not one.
    [[nodiscard]] Array* as_array() const;
    [[nodiscard]] Dictionary* as_dictionary() const;

    // Deep, numeric-aware equality.
    bool operator==(const Value& other) const;
    // True when both handles hold the same container (or equal scalars).
    [[nodiscard]] bool same_object(const Value& other) const;

    [[nodiscard]] Value deep_copy() const;

private:
    struct Storage;
    std::shared_ptr<Storage> storage_; // null for the null value
};

class Array {
public:
    [[nodiscard]] size_t size() const { return items_.size(); }
    [[nodiscard]] bool empty() const { return items_.empty(); }
    // Null value when out of range.
    [[nodiscard]] Value at(size_t index) const;
    void push_back(Value value) { items_.push_back(std::move(value)); }
    // Index past the end appends; returns false when index > size.
    bool insert(size_t index, Value value);
    bool set(size_t index, Value value);
    bool erase(size_t index);
    void clear() { items_.clear(); }

    [[nodiscard]] const std::vector<Value>& items() const { return items_; }
    [[nodiscard]] auto begin() const { return items_.begin(); }
    [[nodiscard]] auto end() const { return items_.end(); }

private:
    std::vector<Value> items_;
};

class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    [[nodiscard]] size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The stored value (a handle that shares containers), or null when absent.
    [[nodiscard]] Value get(std::string_view key) const;
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    // Replaces in place when the key exists, appends otherwise.
    void set(std::string_view key, Value value);
    bool remove(std::string_view key);
    void clear() {
        entries_.clear();
        index_.clear();
    }

    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] auto begin() const { return entries_.begin(); }
    [[nodiscard]] auto end() const { return entries_.end(); }

private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    std::vector<Entry> entries_;
    // Position of each key in entries_, so that building or searching a large dictionary read from a file
    // stays linear instead of quadratic.
    std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
};

} // namespace corvane::cf

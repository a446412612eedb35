/*
 * Holds property-list values as handles to shared, type-tagged storage. A null Value has no
 * storage; each factory allocates fresh storage holding a bool, integer, real, string, data, date,
 * array or dictionary. Copying a Value shares the storage. Arrays and dictionaries can be changed
 * through any handle via as_array and as_dictionary, and deep_copy separates them. Equality
 * compares integers and reals exactly across the two types, treats NaN as equal to NaN and
 * compares dictionaries regardless of key order. Dictionary keeps entries in insertion order plus
 * a key-to-position index that set and remove keep in step.
 */
#include "platform/cf/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::cf {
namespace {

// A date is a double like a real, but a distinct type: it never equals a number.
struct Date {
    double absolute_time;
};

// Reals compare as IEEE numbers, except that every NaN equals every other NaN: equality is used to tell
// whether a value changed, and a value must never differ from itself.
bool reals_equal(double left, double right) {
    // Ordinary IEEE comparison otherwise, so +0.0 equals -0.0.
    if (std::isnan(left) || std::isnan(right))
        return std::isnan(left) && std::isnan(right);
    return left == right;
}

// Exact comparison of an integer and a real, without rounding the integer to a double first (2^53 + 1 must
// not equal 2^53).
bool integer_equals_real(int64_t integer, double real) {
    // NaN, infinities, values outside int64 and fractions never match an integer. 2^63 itself is
    // excluded because it does not fit int64, so casting it back is not possible. Integer 2^53 + 1
    // against real 2^53 casts the real to 2^53 and compares unequal.
    if (!std::isfinite(real) || real < -0x1p63 || real >= 0x1p63 || std::trunc(real) != real)
        return false;
    return static_cast<int64_t>(real) == integer;
}

// Integer sources convert as the platform's typed read does: in range they are exact; out of range the
// result is the two's-complement truncation (300 as int8 gives 44).
template <typename T>
NumberRead<T> read_integer(int64_t integer) {
    if constexpr (std::is_integral_v<T>) {
        // std::in_range flags exactness; 300 as uint8 gives 44 and -1 as uint32 gives 4294967295,
        // both inexact.
        return {static_cast<T>(integer), std::in_range<T>(integer)};
    } else {
        // Exact only if the value survives the round trip: 2^53 + 1 becomes 2^53 as a double and
        // reads back different. The range test comes first because INT64_MAX rounds to 2^63, which
        // cannot be cast back.
        const T converted = static_cast<T>(integer);
        const bool exact = converted >= static_cast<T>(-0x1p63) && converted < static_cast<T>(0x1p63) &&
                           static_cast<int64_t>(converted) == integer;
        return {converted, exact};
    }
}

// Real sources truncate toward zero and saturate at the limits of T; NaN reads as 0 for integer types.
template <typename T>
NumberRead<T> read_real(double real) {
    if constexpr (std::is_integral_v<T>) {
        using Limits = std::numeric_limits<T>;
        if (std::isnan(real))
            return {0, false};
        // 2^digits: 128 for int8, 256 for uint8, 2^63 for int64. 200.0 as int8 saturates to 127,
        // inexact.
        const double upper = std::ldexp(1.0, Limits::digits); // first value past the maximum
        if (real >= upper)
            return {Limits::max(), false};
        // Signed types saturate below -2^digits, so -128.5 as int8 gives -128, inexact, while
        // -128.0 converts exactly. Unsigned types saturate at -1.0 or below, and -0.5 truncates to
        // 0, inexact.
        if (Limits::is_signed ? real < -upper : real <= -1.0)
            return {Limits::min(), false};
        const T converted = static_cast<T>(real);
        // Truncation toward zero; 2.7 reads as 2 and is flagged inexact.
        return {converted, static_cast<double>(converted) == real};
    } else if constexpr (std::is_same_v<T, float>) {
        using Limits = std::numeric_limits<float>;
        // NaN stays NaN and counts as exact. Finite values beyond the float range saturate.
        // Infinity passes through as exact. Otherwise exactness is the round trip, so 0.1 is
        // inexact.
        if (std::isnan(real))
            return {Limits::quiet_NaN(), true};
        if (std::isfinite(real) && std::fabs(real) > Limits::max())
            return {real > 0 ? Limits::max() : Limits::lowest(), false};
        const float converted = static_cast<float>(real);
        return {converted, static_cast<double>(converted) == real || std::isinf(real)};
    } else {
        return {real, true};
    }
}

} // namespace

struct Value::Storage {
    // The alternative order must match kTypes in type(); adding or reordering one means changing
    // both.
    std::variant<bool, int64_t, double, std::string, std::vector<uint8_t>, Date, Array, Dictionary> content;
};

const char* value_type_name(ValueType type) {
    switch (type) {
    case ValueType::Null:
        return "null";
    case ValueType::Boolean:
        return "boolean";
    case ValueType::Integer:
        return "integer";
    case ValueType::Real:
        return "real";
    case ValueType::String:
        return "string";
    case ValueType::Data:
        return "data";
    case ValueType::Date:
        return "date";
    case ValueType::Array:
        return "array";
    case ValueType::Dictionary:
        return "dictionary";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

// Empty storage_ is what makes a Value null.
Value::Value() = default;

Value Value::boolean(bool value) {
    Value result;
    // Every factory allocates its own storage, so two results never share until one is copied.
    result.storage_ = std::make_shared<Storage>(Storage{value});
    return result;
}

Value Value::integer(int64_t value) {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{value});
    return result;
}

Value Value::real(double value) {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{value});
    return result;
}

Value Value::string(std::string utf8) {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{std::move(utf8)});
    return result;
}

Value Value::data(std::vector<uint8_t> bytes) {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{std::move(bytes)});
    return result;
}

Value Value::date(double absolute_time) {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{Date{absolute_time}});
    return result;
}

Value Value::array() {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{Array{}});
    return result;
}

Value Value::dictionary() {
    Value result;
    result.storage_ = std::make_shared<Storage>(Storage{Dictionary{}});
    return result;
}

ValueType Value::type() const {
    if (!storage_)
        return ValueType::Null;
    // The order of the variant's alternatives.
    static constexpr ValueType kTypes[] = {ValueType::Boolean, ValueType::Integer,   ValueType::Real,
                                           ValueType::String,  ValueType::Data,      ValueType::Date,
                                           ValueType::Array,   ValueType::Dictionary};
    // Indexed by the variant's alternative position.
    return kTypes[storage_->content.index()];
}

std::optional<bool> Value::as_bool() const {
    // Exact type only: an integer 1 is not a boolean.
    if (const bool* value = storage_ ? std::get_if<bool>(&storage_->content) : nullptr)
        return *value;
    return std::nullopt;
}

std::optional<int64_t> Value::as_integer() const {
    if (const int64_t* value = storage_ ? std::get_if<int64_t>(&storage_->content) : nullptr)
        return *value;
    return std::nullopt;
}

std::optional<double> Value::as_real() const {
    if (!storage_)
        return std::nullopt;
    if (const double* value = std::get_if<double>(&storage_->content))
        return *value;
    // An integer widens to double and may round beyond 2^53; as_integer does not read reals.
    if (const int64_t* value = std::get_if<int64_t>(&storage_->content))
        return static_cast<double>(*value);
    return std::nullopt;
}

const std::string* Value::as_string() const {
    // Points into storage shared by all copies of this handle; it stays valid while any of them
    // lives.
    return storage_ ? std::get_if<std::string>(&storage_->content) : nullptr;
}

const std::vector<uint8_t>* Value::as_data() const {
    return storage_ ? std::get_if<std::vector<uint8_t>>(&storage_->content) : nullptr;
}

std::optional<double> Value::as_date() const {
    // Dates are a separate alternative, so as_real and number_as never read them.
    if (const Date* value = storage_ ? std::get_if<Date>(&storage_->content) : nullptr)
        return value->absolute_time;
    return std::nullopt;
}

template <typename T>
std::optional<NumberRead<T>> Value::number_as() const {
    if (!storage_)
        return std::nullopt;
    if (const int64_t* integer = std::get_if<int64_t>(&storage_->content))
        return read_integer<T>(*integer);
    if (const double* real = std::get_if<double>(&storage_->content))
        return read_real<T>(*real);
    return std::nullopt;
}

// The template body lives in this file, so only these nine types can be used elsewhere.
template std::optional<NumberRead<int8_t>> Value::number_as<int8_t>() const;
template std::optional<NumberRead<uint8_t>> Value::number_as<uint8_t>() const;
template std::optional<NumberRead<int16_t>> Value::number_as<int16_t>() const;
template std::optional<NumberRead<uint16_t>> Value::number_as<uint16_t>() const;
template std::optional<NumberRead<int32_t>> Value::number_as<int32_t>() const;
template std::optional<NumberRead<uint32_t>> Value::number_as<uint32_t>() const;
template std::optional<NumberRead<int64_t>> Value::number_as<int64_t>() const;
template std::optional<NumberRead<float>> Value::number_as<float>() const;
template std::optional<NumberRead<double>> Value::number_as<double>() const;

// A const handle still yields a mutable array, and a change is seen by every handle sharing this
// storage.
Array* Value::as_array() const {
    return storage_ ? std::get_if<Array>(&storage_->content) : nullptr;
}

Dictionary* Value::as_dictionary() const {
    return storage_ ? std::get_if<Dictionary>(&storage_->content) : nullptr;
}

namespace {

// Order-independent. Pairs before the first key mismatch are already proven equal; from there each
// remaining left key is looked up in right. Equal sizes plus every left key found mean the key
// sets match, since keys are unique. {a:1, b:2} against {b:2, a:1} mismatches at i = 0 and then
// finds both keys.
bool dictionaries_equal(const Dictionary& left, const Dictionary& right) {
    if (left.size() != right.size())
        return false;
    // Same keys in the same order is the usual case (a value and its copy); otherwise look each key up.
    for (size_t i = 0; i < left.size(); ++i) {
        const auto& [left_key, left_value] = left.entries()[i];
        const auto& [right_key, right_value] = right.entries()[i];
        if (left_key == right_key) {
            if (!(left_value == right_value))
                return false;
            continue;
        }
        for (size_t j = i; j < left.size(); ++j) {
            const auto& [key, value] = left.entries()[j];
            const Value* other = right.find(key);
            if (other == nullptr || !(value == *other))
                return false;
        }
        return true;
    }
    return true;
}

} // namespace

bool Value::operator==(const Value& other) const {
    // Shared storage is equal without comparing content; two null values also meet here.
    if (storage_ == other.storage_)
        return true;
    // Null equals only null.
    if (!storage_ || !other.storage_)
        return false;
    const auto& left = storage_->content;
    const auto& right = other.storage_->content;
    // 1 equals 1.0. An integer against anything but a real falls through to the index check and is
    // unequal.
    if (const int64_t* integer = std::get_if<int64_t>(&left)) {
        if (const double* real = std::get_if<double>(&right))
            return integer_equals_real(*integer, *real);
    }
    // A real equals only another number.
    if (const double* real = std::get_if<double>(&left)) {
        if (const int64_t* integer = std::get_if<int64_t>(&right))
            return integer_equals_real(*integer, *real);
        if (const double* other_real = std::get_if<double>(&right))
            return reals_equal(*real, *other_real);
        return false;
    }
    // Different alternatives are unequal, so a date never equals a real with the same number.
    if (left.index() != right.index())
        return false;
    return std::visit(
        [&right](const auto& value) -> bool {
            using T = std::decay_t<decltype(value)>;
            // Cannot throw: the indices were checked equal above.
            const T& other_value = std::get<T>(right);
            if constexpr (std::is_same_v<T, Date>) {
                return reals_equal(value.absolute_time, other_value.absolute_time);
            } else if constexpr (std::is_same_v<T, Array>) {
                // Items compare element by element through Value equality, recursively.
                return value.items() == other_value.items();
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                return dictionaries_equal(value, other_value);
            } else {
                return value == other_value;
            }
        },
        left);
}

// Containers count as the same object only when they share storage; two arrays with equal items do
// not. Scalars cannot be changed through a handle, so equal content is enough.
bool Value::same_object(const Value& other) const {
    if (storage_ == other.storage_)
        return true;
    if (type() != other.type() || as_array() != nullptr || as_dictionary() != nullptr)
        return false;
    return *this == other;
}

Value Value::deep_copy() const {
    // Each nested container gets fresh storage, so changes to the copy never reach the original.
    if (const Array* array = as_array()) {
        Value copy = Value::array();
        for (const Value& item : *array)
            copy.as_array()->push_back(item.deep_copy());
        return copy;
    }
    if (const Dictionary* dictionary = as_dictionary()) {
        Value copy = Value::dictionary();
        for (const auto& [key, value] : *dictionary)
            copy.as_dictionary()->set(key, value.deep_copy());
        return copy;
    }
    // Scalars cannot be changed through a handle, so sharing their storage is a copy.
    return *this;
}

Value Array::at(size_t index) const {
    // Out of range yields a null Value, not an error.
    return index < items_.size() ? items_[index] : Value();
}

bool Array::insert(size_t index, Value value) {
    // index == size appends; anything beyond fails.
    if (index > items_.size())
        return false;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    return true;
}

bool Array::set(size_t index, Value value) {
    // Only replaces; it never grows the array.
    if (index >= items_.size())
        return false;
    items_[index] = std::move(value);
    return true;
}

bool Array::erase(size_t index) {
    if (index >= items_.size())
        return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

Value Dictionary::get(std::string_view key) const {
    const Value* value = find(key);
    // A missing key and a stored null both give a null Value; find tells them apart.
    return value != nullptr ? *value : Value();
}

const Value* Dictionary::find(std::string_view key) const {
    auto found = index_.find(key);
    // index_ maps a key to its position in entries_.
    return found != index_.end() ? &entries_[found->second].second : nullptr;
}

Value* Dictionary::find(std::string_view key) {
    auto found = index_.find(key);
    return found != index_.end() ? &entries_[found->second].second : nullptr;
}

void Dictionary::set(std::string_view key, Value value) {
    // An existing key keeps its position and only its value changes.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    // A new key is appended, so its position is the last index.
    index_.emplace(std::string(key), entries_.size() - 1);
}

bool Dictionary::remove(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end())
        return false;
    const size_t position = found->second;
    index_.erase(found);
    // Erasing shifts every later entry down by one, so every stored position above the removed one
    // is decremented. With a, b, c at 0, 1, 2, removing b moves c from 2 to 1. The cost is linear
    // in the size.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& [name, at] : index_) {
        if (at > position)
            --at;
    }
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    // Keys come back in insertion order, as held in entries_.
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_)
        names.push_back(entry.first);
    return names;
}

} // namespace corvane::cf

// Descriptors: the typed values that Apple events carry. A descriptor is a type code and either data
// bytes (an atomic value), an ordered list of descriptors, or a record of keyword -> descriptor fields.
// Atomic data is kept as the platform keeps it, in host byte order: 'shor' 2 bytes, 'long' 4, 'bool' 1,
// 'type' and 'enum' 4, 'psn ' 8 (high, low), 'null' none; 'TEXT' is Mac Roman, 'utxt' UTF-16.
//
// Coercion (what a read with a wanted type gives), the platform's built-in rules:
//   - wanted '****' or the descriptor's own type: the descriptor as it is;
//   - 'shor' <-> 'long' (the value must fit), 'shor'/'long' -> 'bool' (0 or 1 only), 'bool' -> numbers;
//   - numbers -> 'TEXT'/'utxt' as decimal text; text -> numbers when it is a decimal integer that fits
//     (spaces around it and a sign allowed);
//   - 'TEXT' <-> 'utxt' (characters Mac Roman cannot hold become "?");
//   - 'type' <-> 'enum'; 'reco' <-> 'obj ';
//   - any non-list -> 'list' holding it as its one item.
// Anything else fails with kErrAECoercionFail (-1700).
//
// Errors: kErrAECoercionFail; kErrAEDescNotFound (-1701) for a missing record field; kErrAEWrongDataType
// (-1703) for a list operation on a non-list or a record operation on a non-record; kErrAEIllegalIndex
// (-1719) for a list index outside 1..count; kParamErr for data whose size does not fit its type or
// text that is not UTF-8. Descriptors are plain values: copying one copies the whole tree.
#pragma once

#include "platform/ae/codes.h"
#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ae {

struct ProcessSerialNumber {
    uint32_t high = 0;
    uint32_t low = 0;
    friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};

inline constexpr ProcessSerialNumber kNoProcess{0, 0};
inline constexpr ProcessSerialNumber kSystemProcess{0, 1};
inline constexpr ProcessSerialNumber kCurrentProcess{0, 2};

// "0:17", for logs and the tool's output.
std::string to_string(const ProcessSerialNumber& psn);

enum class DescriptorForm { Data, List, Record };

class Descriptor {
public:
    // A null descriptor ('null', no data).
    Descriptor();

    static Descriptor int16(int16_t value);
    static Descriptor int32(int32_t value);
    static Descriptor boolean(bool value);
    // 'TEXT' from UTF-8: characters Mac Roman cannot hold become "?".
    static Descriptor text(std::string_view utf8);
    // 'TEXT' from bytes already in Mac Roman.
    static Descriptor mac_roman(std::string_view bytes);
    // 'utxt' from UTF-8; kParamErr when it is not valid UTF-8.
    static base::Result<Descriptor> unicode_text(std::string_view utf8);
    static Descriptor type_code(DescType value);
    static Descriptor enumerated(FourCharCode value);
    static Descriptor process(const ProcessSerialNumber& psn);
    static Descriptor alias(std::vector<uint8_t> bytes);
    // '****': untyped bytes.
    static Descriptor raw(std::vector<uint8_t> bytes);
    // Any atomic type with its data; kParamErr when the size does not fit a fixed-size type or the type
    // is one of the container types ('list', 'reco', 'obj ', 'aevt').
    static base::Result<Descriptor> data(DescType type, std::vector<uint8_t> bytes);
    static Descriptor list(std::vector<Descriptor> items = {});
    // An empty record ('reco').
    static Descriptor record();
    // An object specifier: `want` (a class, or 'prop' for a property), `form` ('prop', 'indx', ...),
    // the selector data, and the container (a null descriptor for "no container").
    static Descriptor object_specifier(DescType want, DescType form, Descriptor selector,
                                       Descriptor container);

    [[nodiscard]] DescType type() const { return type_; }
    [[nodiscard]] DescriptorForm form() const { return form_; }
    [[nodiscard]] bool is_null() const { return type_ == kTypeNull; }

    // Atomic data (empty for lists and records).
    [[nodiscard]] const std::vector<uint8_t>& bytes() const { return data_; }

    // The number of list items or record fields (0 for atomic descriptors).
    [[nodiscard]] std::size_t count() const { return items_.size(); }

    // Lists; indexes start at 1.
    [[nodiscard]] base::Result<Descriptor> item(std::size_t index, DescType wanted = kTypeWildCard) const;
    base::Status append(Descriptor item);
    // Replaces item `index`, or appends when `index` is count() + 1.
    base::Status put_item(std::size_t index, Descriptor item);

    // Records. `put` replaces a field of the same keyword in its place, else appends.
    [[nodiscard]] base::Result<Descriptor> get(AEKeyword keyword, DescType wanted = kTypeWildCard) const;
    [[nodiscard]] bool has(AEKeyword keyword) const;
    base::Status put(AEKeyword keyword, Descriptor value);
    base::Status remove(AEKeyword keyword);
    // The keyword of field `index` (starting at 1), in insertion order.
    [[nodiscard]] base::Result<AEKeyword> keyword_at(std::size_t index) const;

    [[nodiscard]] base::Result<Descriptor> coerce(DescType wanted) const;

    // Typed reads, through the coercion rules.
    [[nodiscard]] base::Result<int16_t> to_int16() const;
    [[nodiscard]] base::Result<int32_t> to_int32() const;
    [[nodiscard]] base::Result<bool> to_bool() const;
    // The text as UTF-8 (from 'TEXT', 'utxt' or a number).
    [[nodiscard]] base::Result<std::string> to_utf8() const;
    // The text as Mac Roman bytes.
    [[nodiscard]] base::Result<std::string> to_mac_roman() const;
    [[nodiscard]] base::Result<DescType> to_type_code() const;
    [[nodiscard]] base::Result<FourCharCode> to_enumerated() const;
    [[nodiscard]] base::Result<ProcessSerialNumber> to_process() const;

    // Deep equality: same type, form, data, items, and fields in the same order.
    friend bool operator==(const Descriptor& left, const Descriptor& right);

private:
    Descriptor(DescType type, DescriptorForm form) : type_(type), form_(form) {}

    DescType type_ = kTypeNull;
    DescriptorForm form_ = DescriptorForm::Data;
    std::vector<uint8_t> data_;
    // List items, or record field values (their keywords in keys_, same order).
    std::vector<Descriptor> items_;
    std::vector<AEKeyword> keys_;
};

// A one-line readable form: shor 1, TEXT "abc", psn  0:17, **** 3 bytes 00 0a ff, [list], {reco}.
std::string describe(const Descriptor& descriptor);

} // namespace corvane::ae

/*
 * Implements descriptor values. Factory functions build atomic data in host byte order, lists keep
 * their items in items_, and records pair items_ with keys_ by position. Reads go through coerce,
 * which either returns the descriptor unchanged, wraps it in a one-item list, retypes record kinds
 * or type/enum codes, or converts atomic values through integer_value, text_value and
 * parse_decimal. The typed to_ accessors coerce first and then reinterpret the coerced bytes, so
 * they rely on the byte layout written by the factories that coerce calls. describe renders the
 * whole tree recursively through describe_into.
 */
#include "platform/ae/descriptor.h"

#include "platform/ae/internal/text.h"
#include "platform/base/macroman.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace corvane::ae {

using base::Error;
using base::fourcc_to_string;
using base::kParamErr;
using base::Result;
using base::Status;

namespace {

// Copies the object representation of value, so integers come out in host byte order: a 16-bit
// value gives 2 bytes and a 32-bit one gives 4.
template <typename T>
std::vector<uint8_t> host_bytes(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Reads sizeof(T) bytes from the start of bytes back into a T, so the caller must supply at least
// that many.
template <typename T>
T from_host_bytes(const std::vector<uint8_t>& bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::string quoted(DescType type) {
    return "'" + fourcc_to_string(type) + "'";
}

// Builds the kErrAECoercionFail error for every coercion refusal. For example, 'long' to 'bool'
// with why "2 is neither 0 nor 1" gives "cannot give 'long' as 'bool': 2 is neither 0 nor 1".
Error coercion_failure(DescType from, DescType to, const std::string& why = {}) {
    std::string text = "cannot give " + quoted(from) + " as " + quoted(to);
    if (!why.empty())
        text += ": " + why;
    return Error(kErrAECoercionFail, text);
}

// These are the types that data() refuses because they are not atomic.
bool is_container_type(DescType type) {
    return type == kTypeAEList || type == kTypeAERecord || type == kTypeObjectSpecifier ||
           type == kTypeAppleEvent;
}

// The integer held by a number or boolean descriptor.
std::optional<int64_t> integer_value(const Descriptor& descriptor) {
    const auto& bytes = descriptor.bytes();
    switch (descriptor.type()) {
    case kTypeSInt16:
        return from_host_bytes<int16_t>(bytes);
    case kTypeSInt32:
        return from_host_bytes<int32_t>(bytes);
    case kTypeBoolean:
        // Any nonzero byte reads as 1, so a boolean coerces to the number 0 or 1.
        return bytes[0] != 0 ? 1 : 0;
    default:
        return std::nullopt;
    }
}

// The text held by a 'TEXT' or 'utxt' descriptor, as UTF-8.
std::optional<std::string> text_value(const Descriptor& descriptor) {
    const auto& bytes = descriptor.bytes();
    // 'TEXT' bytes are decoded from Mac Roman, while 'utxt' goes through the UTF-16 decoder. A
    // nullopt for 'utxt' is what coerce reports as "not valid UTF-16".
    if (descriptor.type() == kTypeChar)
        return base::macroman::to_utf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (descriptor.type() == kTypeUnicodeText)
        return internal::utf16_to_utf8(bytes);
    return std::nullopt;
}

// A decimal integer with optional spaces around it and an optional sign.
std::optional<int64_t> parse_decimal(std::string_view text) {
    // Only the space character is trimmed. For example, "  +42 " trims to "+42", and then the plus
    // is dropped, because from_chars accepts a leading minus but not a plus.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, values outside int64_t and trailing characters, so "12a", "7.5" and a
    // lone "+" all give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Gives byte counts for types of fixed size. Types that give nullopt, such as text, alias and
// '****', accept any length in data().
std::optional<std::size_t> fixed_size(DescType type) {
    switch (type) {
    case kTypeSInt16:
        return 2;
    case kTypeSInt32:
    case kTypeType:
    case kTypeEnumerated:
        return 4;
    case kTypeBoolean:
        return 1;
    case kTypeProcessSerialNumber:
        return 8;
    case kTypeNull:
        return 0;
    default:
        return std::nullopt;
    }
}

// Escapes text for the quoted strings of describe. Quotes and backslashes get a backslash, newline
// becomes \n, and other control bytes and DEL become \xNN in uppercase hex (a tab becomes \x09).
// Bytes from 0x80 up pass through, so multibyte UTF-8 stays intact.
void append_escaped(std::string& out, std::string_view utf8) {
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Holds a backslash, x, two hex digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
}

// A type code for display: 'psn ' is shown as psn.
std::string type_name(DescType type) {
    std::string name = fourcc_to_string(type);
    // Drops trailing spaces so that 'psn ' prints as psn, since describe adds its own separating
    // space after the name.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// Appends a readable form recursively. Lists print as [a, b], and records print as {kw: value,
// ...}, prefixed by the type name unless the type is plain 'reco'. Atomic values print as the type
// name, a space and a value chosen by the first matching case below.
void describe_into(std::string& out, const Descriptor& descriptor) {
    const DescType type = descriptor.type();
    switch (descriptor.form()) {
    case DescriptorForm::List:
        out += '[';
        for (std::size_t index = 1; index <= descriptor.count(); ++index) {
            if (index > 1)
                out += ", ";
            // The value() calls cannot fail here, because index stays within 1..count() of a
            // descriptor whose form was just checked.
            describe_into(out, descriptor.item(index).value());
        }
        out += ']';
        return;
    case DescriptorForm::Record:
        if (type != kTypeAERecord)
            out += type_name(type) + ' ';
        out += '{';
        for (std::size_t index = 1; index <= descriptor.count(); ++index) {
            if (index > 1)
                out += ", ";
            // Each field is fetched by keyword through get, which stops at the first match. put
            // keeps keywords unique, so this is the field at index.
            const AEKeyword keyword = descriptor.keyword_at(index).value();
            out += fourcc_to_string(keyword) + ": ";
            describe_into(out, descriptor.get(keyword).value());
        }
        out += '}';
        return;
    case DescriptorForm::Data:
        break;
    }
    // null prints bare, without its type name.
    if (type == kTypeNull) {
        out += "null";
        return;
    }
    out += type_name(type) + ' ';
    // Booleans are tested before integer_value, which would otherwise print them as 1 or 0.
    if (type == kTypeBoolean) {
        out += descriptor.bytes()[0] != 0 ? "true" : "false";
    } else if (auto number = integer_value(descriptor)) {
        out += std::to_string(*number);
    } else if (auto text = text_value(descriptor)) {
        out += '"';
        append_escaped(out, *text);
        out += '"';
    } else if (type == kTypeType || type == kTypeEnumerated) {
        out += quoted(from_host_bytes<FourCharCode>(descriptor.bytes()));
    } else if (type == kTypeProcessSerialNumber) {
        out += to_string(descriptor.to_process().value());
    } else {
        // Any other atomic type, such as alias or '****', shows its length and lowercase hex
        // bytes, as in **** 3 bytes 00 0a ff.
        const auto& bytes = descriptor.bytes();
        out += std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
        for (uint8_t byte : bytes) {
            // Holds a space, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            out += hex;
        }
    }
}

} // namespace

// Prints high:low in decimal, so {0, 17} gives 0:17.
std::string to_string(const ProcessSerialNumber& psn) {
    return std::to_string(psn.high) + ":" + std::to_string(psn.low);
}

Descriptor::Descriptor() = default;

Descriptor Descriptor::int16(int16_t value) {
    Descriptor descriptor(kTypeSInt16, DescriptorForm::Data);
    // Stores two bytes in host order, which to_int16 reads back through from_host_bytes<int16_t>.
    descriptor.data_ = host_bytes(value);
    return descriptor;
}

Descriptor Descriptor::int32(int32_t value) {
    Descriptor descriptor(kTypeSInt32, DescriptorForm::Data);
    descriptor.data_ = host_bytes(value);
    return descriptor;
}

Descriptor Descriptor::boolean(bool value) {
    Descriptor descriptor(kTypeBoolean, DescriptorForm::Data);
    // Stores one byte, 1 or 0. Readers treat any nonzero byte as true.
    descriptor.data_ = {static_cast<uint8_t>(value ? 1 : 0)};
    return descriptor;
}

Descriptor Descriptor::text(std::string_view utf8) {
    // Lossy conversion never fails.
    return mac_roman(base::macroman::from_utf8(utf8, base::macroman::Conversion::Lossy).value());
}

// Stores the bytes unchanged and accepts every byte value.
Descriptor Descriptor::mac_roman(std::string_view bytes) {
    Descriptor descriptor(kTypeChar, DescriptorForm::Data);
    descriptor.data_.assign(bytes.begin(), bytes.end());
    return descriptor;
}

Result<Descriptor> Descriptor::unicode_text(std::string_view utf8) {
    // Invalid UTF-8 is the only failure this factory reports.
    auto utf16 = internal::utf8_to_utf16(utf8);
    if (!utf16)
        return Error(kParamErr, "text for 'utxt' is not valid UTF-8");
    Descriptor descriptor(kTypeUnicodeText, DescriptorForm::Data);
    descriptor.data_ = std::move(*utf16);
    return descriptor;
}

Descriptor Descriptor::type_code(DescType value) {
    Descriptor descriptor(kTypeType, DescriptorForm::Data);
    descriptor.data_ = host_bytes(value);
    return descriptor;
}

Descriptor Descriptor::enumerated(FourCharCode value) {
    Descriptor descriptor(kTypeEnumerated, DescriptorForm::Data);
    descriptor.data_ = host_bytes(value);
    return descriptor;
}

Descriptor Descriptor::process(const ProcessSerialNumber& psn) {
    Descriptor descriptor(kTypeProcessSerialNumber, DescriptorForm::Data);
    // Stores eight bytes: high first, then low, each in host order. to_process reads them back in
    // the same order.
    descriptor.data_ = host_bytes(psn.high);
    const auto low = host_bytes(psn.low);
    descriptor.data_.insert(descriptor.data_.end(), low.begin(), low.end());
    return descriptor;
}

Descriptor Descriptor::alias(std::vector<uint8_t> bytes) {
    Descriptor descriptor(kTypeAlias, DescriptorForm::Data);
    descriptor.data_ = std::move(bytes);
    return descriptor;
}

// Holds '****' data. Coercing it to any specific type other than 'list' fails, because it has
// neither an integer nor a text reading.
Descriptor Descriptor::raw(std::vector<uint8_t> bytes) {
    Descriptor descriptor(kTypeWildCard, DescriptorForm::Data);
    descriptor.data_ = std::move(bytes);
    return descriptor;
}

// Validates in order. Container types are refused, fixed-size types must match their size exactly,
// and 'utxt' must have an even byte count. For example, 'long' with 2 bytes fails with "'long'
// holds 4 bytes, not 2".
Result<Descriptor> Descriptor::data(DescType type, std::vector<uint8_t> bytes) {
    if (is_container_type(type))
        return Error(kParamErr, quoted(type) + " is not an atomic type");
    if (auto size = fixed_size(type); size && *size != bytes.size())
        return Error(kParamErr, quoted(type) + " holds " + std::to_string(*size) +
                                    (*size == 1 ? " byte" : " bytes") + ", not " +
                                    std::to_string(bytes.size()));
    if (type == kTypeUnicodeText && bytes.size() % 2 != 0)
        return Error(kParamErr, "'utxt' holds an odd number of bytes");
    Descriptor descriptor(type, DescriptorForm::Data);
    descriptor.data_ = std::move(bytes);
    return descriptor;
}

Descriptor Descriptor::list(std::vector<Descriptor> items) {
    Descriptor descriptor(kTypeAEList, DescriptorForm::List);
    descriptor.items_ = std::move(items);
    return descriptor;
}

Descriptor Descriptor::record() {
    return Descriptor(kTypeAERecord, DescriptorForm::Record);
}

Descriptor Descriptor::object_specifier(DescType want, DescType form, Descriptor selector,
                                        Descriptor container) {
    // Fills the four fields in a fixed order: desired class as 'type', key form as 'enum', then
    // the selector and container as given. keys_ and items_ are filled in parallel, so entries at
    // the same position belong together.
    Descriptor descriptor(kTypeObjectSpecifier, DescriptorForm::Record);
    descriptor.keys_ = {kKeyAEDesiredClass, kKeyAEKeyForm, kKeyAEKeyData, kKeyAEContainer};
    descriptor.items_ = {type_code(want), enumerated(form), std::move(selector), std::move(container)};
    return descriptor;
}

// List indexes start at 1. The item is then coerced, so a wanted type that does not apply fails
// with kErrAECoercionFail instead of returning the raw item.
Result<Descriptor> Descriptor::item(std::size_t index, DescType wanted) const {
    if (form_ != DescriptorForm::List)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a list");
    if (index < 1 || index > items_.size())
        return Error(kErrAEIllegalIndex,
                     "item " + std::to_string(index) + " of a list of " + std::to_string(items_.size()));
    return items_[index - 1].coerce(wanted);
}

Status Descriptor::append(Descriptor item) {
    // Appends by calling put_item at count()+1, which also applies its list-form check.
    return put_item(items_.size() + 1, std::move(item));
}

Status Descriptor::put_item(std::size_t index, Descriptor item) {
    if (form_ != DescriptorForm::List)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a list");
    // Accepts 1..count()+1. For a list of 3, index 4 appends and index 5 fails with
    // kErrAEIllegalIndex.
    if (index < 1 || index > items_.size() + 1)
        return Error(kErrAEIllegalIndex,
                     "item " + std::to_string(index) + " of a list of " + std::to_string(items_.size()));
    if (index == items_.size() + 1)
        items_.push_back(std::move(item));
    else
        items_[index - 1] = std::move(item);
    return {};
}

Result<Descriptor> Descriptor::get(AEKeyword keyword, DescType wanted) const {
    if (form_ != DescriptorForm::Record)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a record");
    // Searches keys_ linearly; the value sits at the same offset in items_.
    const auto found = std::find(keys_.begin(), keys_.end(), keyword);
    if (found == keys_.end())
        return Error(kErrAEDescNotFound, "no " + quoted(keyword) + " field");
    return items_[static_cast<std::size_t>(found - keys_.begin())].coerce(wanted);
}

bool Descriptor::has(AEKeyword keyword) const {
    // Returns false for a non-record instead of an error.
    return form_ == DescriptorForm::Record && std::find(keys_.begin(), keys_.end(), keyword) != keys_.end();
}

Status Descriptor::put(AEKeyword keyword, Descriptor value) {
    if (form_ != DescriptorForm::Record)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a record");
    const auto found = std::find(keys_.begin(), keys_.end(), keyword);
    // Overwrites an existing keyword in place, keeping field order. This keeps keywords unique,
    // which get and remove rely on when they stop at the first match.
    if (found != keys_.end()) {
        items_[static_cast<std::size_t>(found - keys_.begin())] = std::move(value);
    } else {
        keys_.push_back(keyword);
        items_.push_back(std::move(value));
    }
    return {};
}

Status Descriptor::remove(AEKeyword keyword) {
    if (form_ != DescriptorForm::Record)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a record");
    const auto found = std::find(keys_.begin(), keys_.end(), keyword);
    if (found == keys_.end())
        return Error(kErrAEDescNotFound, "no " + quoted(keyword) + " field");
    // The offset is taken before erase invalidates found. Both vectors lose the same position, so
    // keys_ and items_ stay aligned.
    const auto offset = found - keys_.begin();
    keys_.erase(found);
    items_.erase(items_.begin() + offset);
    return {};
}

Result<AEKeyword> Descriptor::keyword_at(std::size_t index) const {
    if (form_ != DescriptorForm::Record)
        return Error(kErrAEWrongDataType, quoted(type_) + " is not a record");
    if (index < 1 || index > keys_.size())
        return Error(kErrAEIllegalIndex,
                     "field " + std::to_string(index) + " of a record of " + std::to_string(keys_.size()));
    return keys_[index - 1];
}

// Tries rules in order: identity or wildcard, list wrapping, record retyping, list refusal, then
// atomic conversions by wanted type. Any case that breaks out of the switch ends in the generic
// coercion failure.
Result<Descriptor> Descriptor::coerce(DescType wanted) const {
    if (wanted == kTypeWildCard || wanted == type_)
        return *this;
    // Any non-list, records included, becomes a one-item list. A list wanted as 'list' was already
    // returned by the identity check.
    if (wanted == kTypeAEList && form_ != DescriptorForm::List)
        return list({*this});
    if (form_ == DescriptorForm::Record) {
        // Only 'reco' and 'obj ' convert into each other, by copying the fields and changing the
        // type. Any other record-form type refuses every target except itself, '****' and 'list'.
        const bool record_kinds = (type_ == kTypeAERecord || type_ == kTypeObjectSpecifier) &&
                                  (wanted == kTypeAERecord || wanted == kTypeObjectSpecifier);
        if (!record_kinds)
            return coercion_failure(type_, wanted);
        Descriptor copy = *this;
        copy.type_ = wanted;
        return copy;
    }
    if (form_ == DescriptorForm::List)
        return coercion_failure(type_, wanted);

    // At most one reading is set: integer_value covers numbers and booleans, while text_value
    // covers 'TEXT' and 'utxt'.
    const auto number = integer_value(*this);
    const auto text = text_value(*this);
    switch (wanted) {
    case kTypeSInt16:
    case kTypeSInt32: {
        std::optional<int64_t> value = number;
        // Text takes priority and must parse as a decimal. For example, "  -7 " gives -7, while
        // "7.5" fails with "not a number".
        if (text) {
            value = parse_decimal(*text);
            if (!value)
                return coercion_failure(type_, wanted, "not a number");
        }
        // Reached when the value is neither a number nor text, such as an 'enum', which ends in
        // the generic failure.
        if (!value)
            break;
        if (wanted == kTypeSInt16) {
            // Checks the range in int64_t. For example, 'long' 40000 wanted as 'shor' fails with
            // "40000 is out of range".
            if (*value < std::numeric_limits<int16_t>::min() || *value > std::numeric_limits<int16_t>::max())
                return coercion_failure(type_, wanted, std::to_string(*value) + " is out of range");
            return int16(static_cast<int16_t>(*value));
        }
        if (*value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
            return coercion_failure(type_, wanted, std::to_string(*value) + " is out of range");
        return int32(static_cast<int32_t>(*value));
    }
    case kTypeBoolean:
        // Numbers and booleans become 'bool' only when they are 0 or 1. Text is not parsed here,
        // so it ends in the generic failure.
        if (number && (*number == 0 || *number == 1))
            return boolean(*number == 1);
        if (number)
            return coercion_failure(type_, wanted, std::to_string(*number) + " is neither 0 nor 1");
        break;
    case kTypeChar:
        // Numbers become decimal text, so 'shor' -3 gives "-3". Booleans are excluded and, having
        // no text reading, fail.
        if (number && type_ != kTypeBoolean)
            return mac_roman(std::to_string(*number));
        if (text)
            return Descriptor::text(*text);
        // Reached only when 'utxt' could not be decoded.
        if (type_ == kTypeUnicodeText)
            return coercion_failure(type_, wanted, "not valid UTF-16");
        break;
    case kTypeUnicodeText:
        if (number && type_ != kTypeBoolean)
            return unicode_text(std::to_string(*number));
        if (text)
            return unicode_text(*text);
        break;
    case kTypeType:
    case kTypeEnumerated:
        // Type and enum codes swap by relabelling the same four bytes.
        if (type_ == kTypeType || type_ == kTypeEnumerated) {
            Descriptor copy = *this;
            copy.type_ = wanted;
            return copy;
        }
        break;
    default:
        break;
    }
    return coercion_failure(type_, wanted);
}

Result<int16_t> Descriptor::to_int16() const {
    auto coerced = coerce(kTypeSInt16);
    if (!coerced)
        return coerced.error();
    // Reads two bytes from the coerced 'shor', which int16 wrote in host order.
    return from_host_bytes<int16_t>(coerced->data_);
}

Result<int32_t> Descriptor::to_int32() const {
    auto coerced = coerce(kTypeSInt32);
    if (!coerced)
        return coerced.error();
    return from_host_bytes<int32_t>(coerced->data_);
}

Result<bool> Descriptor::to_bool() const {
    auto coerced = coerce(kTypeBoolean);
    if (!coerced)
        return coerced.error();
    // Any nonzero byte counts as true. A 'bool' coerces to itself unchanged, so a stored byte of 2
    // built through data() reads as true.
    return coerced->data_[0] != 0;
}

Result<std::string> Descriptor::to_utf8() const {
    // 'utxt' is decoded directly, which keeps characters that a detour through Mac Roman would
    // turn into ?. Every other type goes through 'TEXT', which turns numbers into decimal text.
    auto coerced = type_ == kTypeUnicodeText ? Result<Descriptor>(*this) : coerce(kTypeChar);
    if (!coerced)
        return coerced.error();
    auto text = text_value(*coerced);
    if (!text)
        return coercion_failure(type_, kTypeUnicodeText, "not valid UTF-16");
    return *text;
}

Result<std::string> Descriptor::to_mac_roman() const {
    // Coerces to 'TEXT', so 'utxt' is converted lossily and numbers become digits. The resulting
    // bytes are returned without decoding.
    auto coerced = coerce(kTypeChar);
    if (!coerced)
        return coerced.error();
    return std::string(coerced->data_.begin(), coerced->data_.end());
}

Result<DescType> Descriptor::to_type_code() const {
    auto coerced = coerce(kTypeType);
    if (!coerced)
        return coerced.error();
    return from_host_bytes<DescType>(coerced->data_);
}

Result<FourCharCode> Descriptor::to_enumerated() const {
    auto coerced = coerce(kTypeEnumerated);
    if (!coerced)
        return coerced.error();
    return from_host_bytes<FourCharCode>(coerced->data_);
}

Result<ProcessSerialNumber> Descriptor::to_process() const {
    // Does no coercion: only a 'psn ' descriptor is accepted. Its bytes are read as high and then
    // low, the order process() wrote them in.
    if (type_ != kTypeProcessSerialNumber)
        return coercion_failure(type_, kTypeProcessSerialNumber);
    ProcessSerialNumber psn;
    std::memcpy(&psn.high, data_.data(), sizeof psn.high);
    std::memcpy(&psn.low, data_.data() + sizeof psn.high, sizeof psn.low);
    return psn;
}

bool operator==(const Descriptor& left, const Descriptor& right) {
    // Compares all five fields, and comparing items_ recurses through this operator. Records
    // holding the same fields in a different order are therefore unequal.
    return left.type_ == right.type_ && left.form_ == right.form_ && left.data_ == right.data_ &&
           left.keys_ == right.keys_ && left.items_ == right.items_;
}

std::string describe(const Descriptor& descriptor) {
    std::string out;
    // Builds the output in one buffer. For example, a list of 'shor' 1 and 'TEXT' "abc" gives
    // [shor 1, TEXT "abc"].
    describe_into(out, descriptor);
    return out;
}

} // namespace corvane::ae

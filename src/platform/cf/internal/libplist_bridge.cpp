/*
 * Turns XML property-list bytes into a Value tree. parse_xml switches the thread to the C locale,
 * runs the pre-scan, applies any edits it returns, and hands the text to libplist. value_from_tree
 * then walks libplist's tree with its own stack of frames, and scalar_from_node converts each
 * leaf. The walk checks the depth limit again as it opens each container.
 */
#include "platform/cf/internal/libplist_bridge.h"

#include "platform/base/macroman.h"
#include "platform/cf/internal/plist_common.h"
#include "platform/cf/internal/xml_prescan.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::cf::internal {
namespace {

// Converts one leaf node. Any node type not listed here, arrays and dictionaries included, yields
// "not a property list".
Result<Value> scalar_from_node(plist_t node, std::string_view source) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return Value::boolean(value != 0);
    }
    case PLIST_UINT: {
        // The pre-scan refused integers outside the signed range, so the bits are the signed value.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return Value::integer(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return Value::real(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // A null string pointer reads as an empty string, and its length is ignored.
        std::string value(text != nullptr ? text : "", text != nullptr ? length : 0);
        if (!base::utf8::is_valid(value))
            return invalid_utf8(source);
        return Value::string(std::move(value));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (bytes == nullptr)
            return Value::data({});
        const auto* first = reinterpret_cast<const uint8_t*>(bytes);
        return Value::data(std::vector<uint8_t>(first, first + length));
    }
    case PLIST_DATE: {
        // XML dates have whole seconds, so the microseconds are zero.
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The whole seconds and the microseconds are combined into one double count of seconds
        // since the reference date.
        return Value::date(seconds + microseconds / 1e6);
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // A UID becomes a one-key dictionary under "CF$UID", the same shape the XML form uses.
        return uid_value(uid);
    }
    default:
        return not_a_property_list(source);
    }
}

// Each Frame pairs a libplist container with the Value being filled and its iterator, which is
// released with free. The back frame is always the one being read, and it is popped when its
// iterator returns no child.
Result<Value> value_from_tree(plist_t root, std::string_view source, const PlistLimits& limits) {
    struct Frame {
        plist_t node;
        Value container;
        std::unique_ptr<void, FreeDeleter> iterator;
    };
    auto open = [](plist_t node, Value container) {
        void* iterator = nullptr;
        if (plist_get_node_type(node) == PLIST_ARRAY)
            plist_array_new_iter(node, &iterator);
        else
            plist_dict_new_iter(node, &iterator);
        return Frame{node, std::move(container), std::unique_ptr<void, FreeDeleter>(iterator)};
    };
    auto new_container = [](plist_t node) -> std::optional<Value> {
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            return Value::array();
        case PLIST_DICT:
            return Value::dictionary();
        default:
            return std::nullopt;
        }
    };

    std::optional<Value> root_container = new_container(root);
    if (!root_container)
        return scalar_from_node(root, source);
    // A limit below 1 refuses any container root. A scalar root has already returned above, so it
    // passes regardless of the limit.
    if (limits.max_depth < 1)
        return failure(kPlistTooDeep, source, too_deep_reason(limits.max_depth));
    Value result = *root_container;
    std::vector<Frame> frames;
    frames.push_back(open(root, result));
    while (!frames.empty()) {
        Frame& frame = frames.back();
        plist_t child = nullptr;
        std::unique_ptr<char, FreeDeleter> key;
        if (frame.container.as_array() != nullptr) {
            plist_array_next_item(frame.node, frame.iterator.get(), &child);
            if (child == nullptr) {
                frames.pop_back();
                continue;
            }
        } else {
            char* key_text = nullptr;
            plist_dict_next_item(frame.node, frame.iterator.get(), &key_text, &child);
            key.reset(key_text);
            if (child == nullptr) {
                frames.pop_back();
                continue;
            }
            // A dictionary entry that has a child but no key is refused.
            if (key_text == nullptr)
                return not_a_property_list(source);
            if (!base::utf8::is_valid(key_text))
                return invalid_utf8(source);
        }
        Value value;
        std::optional<Value> container = new_container(child);
        if (container) {
            // frames.size() is the depth of the parent. With max_depth 2, a root frame of size 1
            // may open a child container (1 < 2), but a grandchild at size 2 is refused.
            if (static_cast<int>(frames.size()) >= limits.max_depth)
                return failure(kPlistTooDeep, source, too_deep_reason(limits.max_depth));
            value = *container;
        } else {
            auto scalar = scalar_from_node(child, source);
            if (!scalar)
                return scalar.error();
            value = std::move(*scalar);
        }
        if (Array* array = frame.container.as_array())
            array->push_back(value);
        else
            frame.container.as_dictionary()->set(key.get(), value);
        // The push comes last because push_back may reallocate the vector and invalidate the
        // `frame` reference used above.
        if (container)
            frames.push_back(open(child, std::move(value)));
    }
    return result;
}

} // namespace

Result<Value> parse_xml(std::span<const uint8_t> bytes, std::string_view source, const PlistLimits& limits) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The scope spans both the pre-scan's strtod checks and libplist's parse, so both read numbers
    // the same way.
    CLocaleScope c_locale;
    auto edits = prescan_xml(text, source, limits);
    if (!edits)
        return edits.error();
    std::string edited;
    std::string_view input = text;
    // With no edits, libplist reads the original bytes and no copy is made.
    if (!edits->empty()) {
        edited = apply_edits(text, *edits);
        input = edited;
    }
    plist_t root = nullptr;
    plist_from_xml(input.data(), static_cast<uint32_t>(input.size()), &root);
    if (root == nullptr)
        return not_a_property_list(source);
    // The owner frees libplist's tree on return, after value_from_tree has finished reading it.
    PlistNode owner(root);
    return value_from_tree(root, source, limits);
}

} // namespace corvane::cf::internal

// libFuzzer entry point for the property-list reader (XML and binary). Any input must give a value or an
// error, never a crash, a hang or a leak; a value must respect the depth limit and go through the writer.
#include "platform/cf/plist_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace {

int depth_of(const corvane::cf::Value& root) {
    std::vector<std::pair<const corvane::cf::Value*, int>> pending = {{&root, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (const auto* array = value->as_array()) {
            deepest = std::max(deepest, depth);
            for (const auto& item : *array)
                pending.emplace_back(&item, depth + 1);
        } else if (const auto* dictionary = value->as_dictionary()) {
            deepest = std::max(deepest, depth);
            for (const auto& entry : *dictionary)
                pending.emplace_back(&entry.second, depth + 1);
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvane::cf::PlistLimits limits;
    limits.max_bytes = 1u << 20;
    limits.max_depth = 32;
    auto value = corvane::cf::parse_property_list(std::span<const uint8_t>(data, size), "fuzz", limits);
    if (!value.ok())
        return 0;
    if (depth_of(*value) > limits.max_depth)
        __builtin_trap();
    (void)corvane::cf::serialize_xml(*value);
    return 0;
}

// How a sheet reports: a completion takes a signed 32-bit return value and one object (the sheet's
// return object, a sub-sheet's object, or an open panel's chosen paths as std::vector<std::string>).
// This stands for the platform's target and operation: an empty completion, or one whose target object
// is gone, is not called, as a target that does not implement its operation is not.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace corvane::sheets {

using SheetObject = std::any;

class SheetCompletion {
public:
    using Function = std::function<void(int32_t value, SheetObject object)>;

    SheetCompletion() = default;
    SheetCompletion(Function function) : function_(std::move(function)) {}

    // A completion to a method of an object owned elsewhere; nothing once the object is gone.
    template <typename Target>
    static SheetCompletion to(std::weak_ptr<Target> target, void (Target::*method)(int32_t, SheetObject)) {
        return SheetCompletion([target = std::move(target), method](int32_t value, SheetObject object) {
            if (auto locked = target.lock())
                ((*locked).*method)(value, std::move(object));
        });
    }

    [[nodiscard]] bool is_set() const { return static_cast<bool>(function_); }
    void operator()(int32_t value, SheetObject object) const {
        if (function_)
            function_(value, std::move(object));
    }

private:
    Function function_;
};

} // namespace corvane::sheets

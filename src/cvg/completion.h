// The completion convention of the updater and the installer: every asynchronous operation ends by
// handing a signed 32-bit status (negative: failure or cancellation) and one object to whoever asked.
//
// A Completion is called at most once: `dispatch` empties it before it calls, so a second dispatch (or
// one from inside the call) does nothing. An empty completion, or one whose target object is gone,
// does nothing, which is what the platform does for a missing target or method.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace corvane::cvg {

template <typename Object>
class Completion {
public:
    using Function = std::function<void(int32_t status, Object object)>;

    Completion() = default;
    explicit Completion(Function function) : function_(std::move(function)) {}

    // A completion to a method of an object owned elsewhere; it does nothing once the object is gone.
    template <typename Target>
    static Completion to(std::weak_ptr<Target> target, void (Target::*method)(int32_t, Object)) {
        return Completion([target = std::move(target), method](int32_t status, Object object) {
            if (auto locked = target.lock())
                ((*locked).*method)(status, std::move(object));
        });
    }

    [[nodiscard]] bool empty() const { return !function_; }

    void dispatch(int32_t status, Object object) {
        Function function = std::exchange(function_, nullptr);
        if (function)
            function(status, std::move(object));
    }

private:
    Function function_;
};

} // namespace corvane::cvg

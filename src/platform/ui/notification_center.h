// The notification centre: named notifications posted by a sender and delivered to observers that
// asked for that name (or every name) and that sender (or any sender).
//
// Delivery is synchronous: `post` calls the matching observers, in the order they registered, before
// it returns; that is what posting is for. An observer registered during a post does not receive that
// post; an observation removed during a post (even by another observer of the same post) is not called
// again. Observations are move-only handles that end the registration when destroyed; a handle may
// outlive its centre. Not thread-safe.
#pragma once

#include "platform/cf/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::ui {

struct Notification {
    std::string name;
    const void* sender = nullptr;
    cf::Value user_info;
};

namespace internal {
struct NotificationCore;
}

class Observation {
public:
    Observation() = default;
    ~Observation();
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    void remove();
    [[nodiscard]] bool is_active() const;

private:
    friend class NotificationCenter;
    Observation(std::weak_ptr<internal::NotificationCore> core, uint64_t id)
        : core_(std::move(core)), id_(id) {}

    std::weak_ptr<internal::NotificationCore> core_;
    uint64_t id_ = 0;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification& notification)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every name; a null sender every sender. An empty callback observes nothing
    // (the handle is inactive).
    [[nodiscard]] Observation add_observer(std::string name, const void* sender, Callback callback);
    void post(std::string_view name, const void* sender, cf::Value user_info = {});
    [[nodiscard]] size_t observer_count() const;

private:
    std::shared_ptr<internal::NotificationCore> core_;
};

} // namespace corvane::ui

// The handle a caller holds for something it registered with a longer-lived owner (a run loop's timers
// and fd sources, a notification port's subscriptions): destroying or resetting the handle ends the
// registration, and once the owner is gone the handle does nothing. Move-only; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

namespace corvane::base {

// What an owner of registrations offers its handles.
class RegistrationOwner {
public:
    virtual ~RegistrationOwner() = default;
    virtual void remove(uint64_t id) = 0;
    [[nodiscard]] virtual bool contains(uint64_t id) const = 0;
};

class RegistrationHandle {
public:
    RegistrationHandle() = default;
    RegistrationHandle(std::weak_ptr<RegistrationOwner> owner, uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    ~RegistrationHandle();
    RegistrationHandle(RegistrationHandle&& other) noexcept;
    RegistrationHandle& operator=(RegistrationHandle&& other) noexcept;
    RegistrationHandle(const RegistrationHandle&) = delete;
    RegistrationHandle& operator=(const RegistrationHandle&) = delete;

    // Ends the registration; nothing if it already ended.
    void remove();
    // False once removed, once the owner dropped it, and when the owner is gone.
    [[nodiscard]] bool is_registered() const;

protected:
    [[nodiscard]] std::shared_ptr<RegistrationOwner> owner() const { return owner_.lock(); }
    [[nodiscard]] uint64_t id() const { return id_; }

private:
    std::weak_ptr<RegistrationOwner> owner_;
    uint64_t id_ = 0;
};

} // namespace corvane::base

/*
 * Ends a registration through a weak reference to its owner: remove and is_registered lock the
 * owner first, so a handle outliving its owner does nothing. An id of 0 marks an empty handle.
 */
#include "platform/base/registration_handle.h"

#include <utility>

namespace corvane::base {

RegistrationHandle::~RegistrationHandle() {
    remove();
}

RegistrationHandle::RegistrationHandle(RegistrationHandle&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

RegistrationHandle& RegistrationHandle::operator=(RegistrationHandle&& other) noexcept {
    if (this != &other) {
        remove();
        owner_ = std::move(other.owner_);
        // The moved-from handle is left with id 0, so its destructor removes nothing.
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void RegistrationHandle::remove() {
    if (id_ == 0)
        return;
    if (auto owner = owner_.lock())
        owner->remove(id_);
    owner_.reset();
    id_ = 0;
}

bool RegistrationHandle::is_registered() const {
    if (id_ == 0)
        return false;
    auto owner = owner_.lock();
    return owner && owner->contains(id_);
}

} // namespace corvane::base

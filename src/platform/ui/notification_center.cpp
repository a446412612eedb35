/*
 * Keeps observer registrations in a shared core as entries whose ids only grow, and gives each
 * registrant an Observation that holds a weak pointer to that core plus the entry's id. A post
 * first collects the ids of the matching entries, then looks each id up again before calling it,
 * so callbacks may add or remove observers in the middle of a post. Because a handle holds only a
 * weak pointer, a handle that outlives its centre finds the core gone and does nothing when
 * removed.
 */
#include "platform/ui/notification_center.h"

#include <algorithm>
#include <vector>

namespace corvane::ui {

namespace internal {

struct NotificationCore {
    struct Entry {
        uint64_t id;
        std::string name;
        const void* sender;
        NotificationCenter::Callback callback;
    };
    std::vector<Entry> entries;
    // Ids start at 1 so that 0 can mark an empty or moved-from Observation.
    uint64_t next_id = 1;

    Entry* find(uint64_t id) {
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
        return it == entries.end() ? nullptr : &*it;
    }
    void remove(uint64_t id) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& entry) { return entry.id == id; }),
                      entries.end());
    }
};

} // namespace internal

Observation::~Observation() {
    remove();
}

Observation::Observation(Observation&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}

Observation& Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // The registration this handle already held ends before it takes over the other one.
        remove();
        core_ = std::move(other.core_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Observation::remove() {
    if (auto core = core_.lock(); core && id_ != 0)
        core->remove(id_);
    core_.reset();
    id_ = 0;
}

bool Observation::is_active() const {
    auto core = core_.lock();
    return core && id_ != 0 && core->find(id_) != nullptr;
}

NotificationCenter::NotificationCenter() : core_(std::make_shared<internal::NotificationCore>()) {}

NotificationCenter::~NotificationCenter() = default;

Observation NotificationCenter::add_observer(std::string name, const void* sender, Callback callback) {
    if (!callback)
        return {};
    // Ids are never reused, so a stale handle cannot remove a later registration.
    const uint64_t id = core_->next_id++;
    core_->entries.push_back({id, std::move(name), sender, std::move(callback)});
    return Observation(core_, id);
}

void NotificationCenter::post(std::string_view name, const void* sender, cf::Value user_info) {
    const Notification notification{std::string(name), sender, std::move(user_info)};
    std::vector<uint64_t> matching;
    // An empty entry name or a null entry sender acts as a wildcard. Senders are matched by
    // address only.
    for (const auto& entry : core_->entries)
        if ((entry.name.empty() || entry.name == name) && (!entry.sender || entry.sender == sender))
            matching.push_back(entry.id);
    auto core = core_; // an observer may destroy the centre's owner; the entries stay valid here
    for (uint64_t id : matching) {
        // Looked up again because an earlier callback may have removed this entry. Entries added
        // during the post are not in the matching list.
        auto* entry = core->find(id);
        if (!entry)
            continue;
        // Copied because the callback may remove its own entry, which erases the vector element
        // that holds it.
        Callback callback = entry->callback;
        callback(notification);
    }
}

size_t NotificationCenter::observer_count() const {
    return core_->entries.size();
}

} // namespace corvane::ui

/*
 * Loads the session plug-in bundle and bridges it to this process's run loop. `load_user_session`
 * locates and loads the bundle, looks up its two exported functions, reads the session state once
 * and then registers a `UserSwitchNotifications`, whose `UserSessionHost` table lets the plug-in
 * watch an fd. Each watch is kept by id in `watches_` and calls its `on_event` both when the fd
 * becomes readable and once on a zero-delay timer. The plug-in's activated and deactivated calls
 * come back through `call_activated` and `call_deactivated` to the handlers given at construction;
 * any failure returns early with a detail.
 */
#include "platform/session/session_bundle.h"

#include "platform/cf/plugin.h"

#include <cassert>
#include <utility>

namespace corvane::session {

// One host watch: the readable watch and the first check both call `on_event`, and in this file
// `on_release` is called only from the destructor.
struct UserSwitchNotifications::Watch {
    runloop::FdWatch fd_watch;
    runloop::Timer first_check;
    UserSessionWatchCallback on_event = nullptr;
    UserSessionWatchCallback on_release = nullptr;
    void* context = nullptr;
};

// `host_` points back at this object, so it must keep one address while registered, which the heap
// allocation in `load_user_session` gives.
UserSwitchNotifications::UserSwitchNotifications(runloop::RunLoop& loop, SessionHandlers handlers)
    : loop_(loop), handlers_(std::move(handlers)) {
    assert(handlers_.activated && handlers_.deactivated);
    host_.struct_size = sizeof(UserSessionHost);
    host_.host_context = this;
    host_.watch_fd = &UserSwitchNotifications::watch_fd;
    host_.unwatch_fd = &UserSwitchNotifications::unwatch_fd;
}

UserSwitchNotifications::~UserSwitchNotifications() {
    // Moved out first, so `watches_` is already empty while the plug-in's release callbacks run.
    auto watches = std::exchange(watches_, {});
    for (auto& [id, watch] : watches) {
        // The loop lets go of the fd before the plug-in closes it.
        watch->fd_watch.remove();
        watch->first_check.remove();
        watch->on_release(watch->context);
    }
}

int32_t UserSwitchNotifications::register_with(RegisterUserSwitchNotificationsFunction* register_function) {
    return register_function(&UserSwitchNotifications::call_activated,
                             &UserSwitchNotifications::call_deactivated, this, &host_);
}

int64_t UserSwitchNotifications::watch_fd(void* host_context, int fd, UserSessionWatchCallback on_event,
                                          UserSessionWatchCallback on_release, void* watch_context) {
    auto* self = static_cast<UserSwitchNotifications*>(host_context);
    if (on_event == nullptr || on_release == nullptr)
        return base::kParamErr;
    // Ids start at 1 and only grow, leaving 0 and negative values for failures; `last_watch_`
    // advances only once both loop registrations succeed, so a failed call uses up no id.
    const int64_t id = self->last_watch_ + 1;
    // Looked up by id at each call, so a watch ended meanwhile is never called.
    auto deliver = [self, id] {
        auto found = self->watches_.find(id);
        if (found == self->watches_.end())
            return;
        const Watch& watch = *found->second;
        watch.on_event(watch.context);
    };
    auto fd_watch =
        self->loop_.add_fd(fd, runloop::FdEvents::Readable, [deliver](runloop::FdEvents) { deliver(); });
    if (!fd_watch)
        return fd_watch.code();
    // A zero-delay check makes the plug-in look at the state once on the loop even if the fd never
    // becomes readable, catching a change made since `GetUserSessionInfo`.
    auto first_check = self->loop_.add_one_shot(runloop::Duration::zero(), deliver);
    if (!first_check)
        return first_check.code();
    self->last_watch_ = id;
    self->watches_.emplace(id, std::make_unique<Watch>(Watch{std::move(*fd_watch), std::move(*first_check),
                                                             on_event, on_release, watch_context}));
    return id;
}

// Erasing drops both loop watches without calling `on_release`; the plug-in frees its own state in
// this case.
void UserSwitchNotifications::unwatch_fd(void* host_context, int64_t watch) {
    auto* self = static_cast<UserSwitchNotifications*>(host_context);
    self->watches_.erase(watch);
}

// Always answers 0, since the handlers report nothing back.
int32_t UserSwitchNotifications::call_activated(void* handler_context) {
    static_cast<UserSwitchNotifications*>(handler_context)->handlers_.activated();
    return 0;
}

int32_t UserSwitchNotifications::call_deactivated(void* handler_context) {
    static_cast<UserSwitchNotifications*>(handler_context)->handlers_.deactivated();
    return 0;
}

// Checks that both functions exist before calling either, so a bundle missing one is never half
// used. The state is read before registering, so the plug-in counts changes from what was just
// reported.
UserSession load_user_session(const cf::Bundle& main_bundle, runloop::RunLoop& loop,
                              SessionHandlers handlers) {
    UserSession session;
    auto located = main_bundle.resource_path("FastUserSwitch", "bundle");
    if (!located) {
        session.detail = located.error().context();
        return session;
    }
    auto bundle = cf::Bundle::create(*located);
    if (!bundle) {
        session.detail = bundle.error().context();
        return session;
    }
    // The handle unloads the executable when it goes out of scope; the code stays mapped for the
    // notifications.
    auto plugin = cf::Plugin::load(*bundle);
    if (!plugin) {
        session.outcome = SessionBundleOutcome::NotLoadable;
        session.detail = plugin.error().context();
        return session;
    }
    auto* register_notifications =
        plugin->function<RegisterUserSwitchNotificationsFunction>("RegisterUserSwitchNotifications");
    auto* get_info = plugin->function<GetUserSessionInfoFunction>("GetUserSessionInfo");
    if (register_notifications == nullptr || get_info == nullptr) {
        session.outcome = SessionBundleOutcome::MissingFunction;
        session.detail = plugin->path().string() + ": does not export " +
                         (get_info == nullptr ? "GetUserSessionInfo" : "RegisterUserSwitchNotifications");
        return session;
    }
    uint32_t uid = 0;
    uint8_t active = 0;
    if (int32_t result = get_info(&uid, &active); result != 0) {
        session.outcome = SessionBundleOutcome::NoSessionInfo;
        session.detail =
            plugin->path().string() + ": GetUserSessionInfo failed with " + std::to_string(result);
        return session;
    }
    session.uid = uid;
    session.active = active != 0;
    // Allocated on the heap so that `host_` keeps its address when the object moves into
    // `session.notifications`.
    auto notifications = std::make_unique<UserSwitchNotifications>(loop, std::move(handlers));
    if (int32_t result = notifications->register_with(register_notifications); result != 0) {
        session.outcome = SessionBundleOutcome::RegisterFailed;
        session.detail = plugin->path().string() + ": RegisterUserSwitchNotifications failed with " +
                         std::to_string(result);
        return session;
    }
    session.outcome = SessionBundleOutcome::Registered;
    session.notifications = std::move(notifications);
    return session;
}

} // namespace corvane::session

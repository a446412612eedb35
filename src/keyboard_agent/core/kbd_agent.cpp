/*
 * Sets up and tears down the keyboard agent's background work and tracks keyboards as they appear
 * and disappear. `setup_backgroundapp` runs in a fixed order: log level and flags, the
 * user-session bundle, the Apple-event transport and handlers, the key data, the driver master and
 * notification ports, one matching watch per service class, and finally the battery timer. Each
 * matched service goes through `service_matched`, which lists it through `add_keybd_device`,
 * applies flags and settings, and subscribes to its messages. `kbd_notify` routes those messages
 * to removal, F-lock handling or key handling. `cleanup_backgroundapp` releases what setup made.
 */
#include "keyboard_agent/core/kbd_agent.h"

#include "keyboard_agent/ae/kbd_events.h"
#include "keyboard_agent/battery/kbd_battery.h"
#include "keyboard_agent/devices/kbd_devices.h"
#include "keyboard_agent/flock/flock_display.h"
#include "keyboard_agent/keys/key_actions.h"
#include "keyboard_agent/keys/key_data.h"

#include <unistd.h>

namespace corvane::keyboard_agent {
namespace {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;

unsigned long service_text(const iokit::Service& service) {
    return static_cast<unsigned long>(service.registry_id);
}

void load_session_bundle(KbdState& state) {
    // Without a main bundle, no session bundle is loaded and `background_app_active` keeps its
    // prior value.
    if (!state.main_bundle)
        return;
    session::SessionHandlers handlers{
        [&state] { UserSessionActivatedNotificationHandler(state); },
        [&state] { UserSessionDeactivatedNotificationHandler(state); },
    };
    session::UserSession session =
        session::load_user_session(*state.main_bundle, state.loop, std::move(handlers));
    // The session's state is also taken when registration failed, as long as the bundle was read;
    // every other outcome leaves the state untouched.
    const bool read = session.outcome == session::SessionBundleOutcome::Registered ||
                      session.outcome == session::SessionBundleOutcome::RegisterFailed;
    if (!read)
        return;
    state.background_app_active = session.active;
    state.session_notifications = std::move(session.notifications);
    state.log.KbdInfo("%s:KeyDeck Background - UID = %ld, user session is %s, getuid() is %ld\n",
                      state.log.timestamp().c_str(), static_cast<long>(session.uid),
                      session.active ? "active" : "inactive", static_cast<long>(getuid()));
}

void take_services(KbdState& state, const std::vector<iokit::Service>& services, ServiceKind kind) {
    for (const iokit::Service& service : services)
        service_matched(state, service, kind);
}

} // namespace

int32_t setup_backgroundapp(KbdState& state) {
    state.log.updateKbdPrintLevel(state.preferences);
    state.keyboardFlags |= dkbd::kAgentPresent;
    // The flags follow the print level: level 150 adds `kAgentInfoMessages`, and level 10000 adds
    // `kAgentVerboseMessages` as well.
    if (state.log.print_level() > 99)
        state.keyboardFlags |= dkbd::kAgentInfoMessages;
    if (state.log.print_level() > 9999)
        state.keyboardFlags |= dkbd::kAgentVerboseMessages;

    load_session_bundle(state);

    // The quit handler must come first, because it creates the transport that
    // `register_ae_handlers` needs; a failure stops setup with its code.
    if (const int32_t result = install_quit_handler(state); result != 0) {
        state.log.KbdError("Unable to install Quit event handler\n");
        return result;
    }

    init_key_data(state);

    // The version info is reset before any driver is matched, so the recorded-flag bits start
    // clear and the first driver of each kind sets that kind's version.
    state.keybd_info = keyboard_version_info{};
    state.keybd_info.bkgd_version = kBkgdVersion;
    state.keybd_info.bkgd_beta_version = kBkgdBetaVersion;

    if (const int32_t result = register_ae_handlers(state); result != 0)
        return result;
    (void)init_flock_display(state);

    auto master = state.driver_services.master_port();
    if (!master) {
        state.log.KbdError("Unable to create Master port\n");
        return kMasterPortFailed;
    }
    state.masterPort = std::move(*master);
    auto port = state.masterPort->create_notification_port();
    if (!port) {
        state.log.KbdError("Unable to create Notification port\n");
        return kNotificationPortFailed;
    }
    state.notifyPort = std::move(*port);
    // The notification port is placed on the loop before any matching watch is added.
    auto source = state.notifyPort->add_to_run_loop(state.loop);
    if (!source) {
        state.log.KbdError("Unable to create Notification port\n");
        return kNotificationPortFailed;
    }
    state.notify_source = std::move(*source);

    for (const dkbd::ServiceClass& service_class : dkbd::kServiceClasses) {
        const ServiceKind kind = service_class.kind;
        auto match = state.notifyPort->add_matching_notification(
            iokit::MatchEvent::FirstMatch, service_class.name,
            [&state, kind](const iokit::Service& service) { service_matched(state, service, kind); });
        // A class that cannot be watched is logged and skipped, and the remaining classes are
        // still watched.
        if (!match) {
            state.log.KbdError("Unable to watch for %s services - returned 0x%lx\n",
                               std::string(service_class.name).c_str(),
                               static_cast<unsigned long>(static_cast<uint32_t>(match.code())));
            continue;
        }
        state.match_subscriptions.push_back(std::move(match->subscription));
        // Services already present when the watch was added come back in `existing` and are
        // matched now; later services arrive through the callback.
        take_services(state, match->existing, kind);
    }

    // Setup's final result is the result of installing the battery timer.
    return kbd_install_battery_timer(state);
}

void cleanup_backgroundapp(KbdState& state) {
    // The device entries, which hold the interest objects made on `notifyPort`, are cleared before
    // that port is reset.
    release_device_list(state);
    state.notify_source = {};
    state.match_subscriptions.clear();
    state.notifyPort.reset();
    state.masterPort.reset();
    cleanup_flock_display(state);
    cleanup_iTunes_timer_events(state);
    state.battery_timer.invalidate();
    state.session_notifications.reset();
    state.transport.reset();
}

void service_matched(KbdState& state, const iokit::Service& service, ServiceKind kind) {
    switch (kind) {
    case ServiceKind::KeyboardDriver:
        state.log.KbdInfo("New Keyboard Added (0x%lx)\n", service_text(service));
        break;
    case ServiceKind::MouseDriverNub:
        state.log.KbdInfo("New TrackDeck-controlled keyboard added (0x%lx)\n", service_text(service));
        break;
    case ServiceKind::BaseDriver:
        state.log.KbdInfo("New Base Keyboard Added (0x%lx)\n", service_text(service));
        break;
    }
    // Only a service that was actually listed gets flags, settings and a message subscription.
    if (add_keybd_device(state, service, kind) != 1)
        return;
    (void)kbd_set_keyboard_flags(state, service);
    kbd_set_keyboard_settings(state, service);
    // The entry is looked up again so the interest object can be stored in the listed entry
    // itself.
    DeviceEntry* entry = find_device_entry(state, service.registry_id);
    if (entry == nullptr || !state.notifyPort)
        return;
    const uint64_t id = service.registry_id;
    auto interest = state.notifyPort->add_interest_notification(
        service, [&state, id](const iokit::Service& from, uint32_t message_type, uint64_t) {
            if (find_device_entry(state, id) != nullptr)
                kbd_notify(state, from, message_type);
        });
    if (interest)
        entry->interest = std::move(*interest);
    else
        state.log.KbdError("Unable to register for messages of service (0x%lx) - returned 0x%lx\n",
                           service_text(service),
                           static_cast<unsigned long>(static_cast<uint32_t>(interest.code())));
}

int add_keybd_device(KbdState& state, const iokit::Service& service, ServiceKind kind) {
    keyboard_device_info info;
    // A service whose driver version cannot be read is not listed.
    if (!kbd_get_driver_version(state, service, info))
        return 0;
    keyboard_version_info& record = state.keybd_info;
    uint32_t recorded_flag = 0;
    uint32_t mismatch_flag = 0;
    uint16_t* version = nullptr;
    uint8_t* beta = nullptr;
    switch (kind) {
    case ServiceKind::KeyboardDriver:
        recorded_flag = kbd::kDriverVersionRecorded;
        mismatch_flag = kbd::kDriverVersionMismatch;
        version = &record.driver_version;
        beta = &record.driver_beta_version;
        break;
    case ServiceKind::MouseDriverNub:
        recorded_flag = kbd::kTDDriverVersionRecorded;
        mismatch_flag = kbd::kTDDriverVersionMismatch;
        version = &record.td_driver_version;
        beta = &record.td_driver_beta_version;
        break;
    case ServiceKind::BaseDriver:
        recorded_flag = kbd::kBaseDriverVersionRecorded;
        mismatch_flag = kbd::kBaseDriverVersionMismatch;
        version = &record.base_driver_version;
        beta = &record.base_driver_beta_version;
        break;
    }
    // The first driver of each kind fixes the recorded version; later drivers of that kind do not
    // change it.
    if ((record.flags & recorded_flag) == 0) {
        *version = info.driver_version;
        *beta = info.driver_beta_version;
        record.flags |= recorded_flag;
    }
    // On an interface mismatch the version is still recorded and the mismatch flag set, but the
    // device is not listed, so `service_matched` stops.
    if (info.interface_version != dkbd::kInterfaceVersion) {
        record.flags |= mismatch_flag;
        return 0;
    }
    // New devices go to the front of the list.
    DeviceEntry& entry = state.kbd_device_list.emplace_front();
    entry.info = info;
    entry.kind = kind;
    entry.service = service;
    (void)get_num_keybd_devices(state);
    update_mice(state);
    dump_keyboard_info(state);
    return 1;
}

void remove_keybd_device(KbdState& state, const iokit::Service& service) {
    // Devices are matched by registry ID; a service that is not listed is ignored.
    const auto found = std::find_if(
        state.kbd_device_list.begin(), state.kbd_device_list.end(),
        [&](const DeviceEntry& entry) { return entry.service.registry_id == service.registry_id; });
    if (found == state.kbd_device_list.end())
        return;
    state.log.KbdInfo("Removing service (0x%lx)\n", service_text(service));
    state.kbd_device_list.erase(found);
    (void)get_num_keybd_devices(state);
    update_mice(state);
    dump_keyboard_info(state);
}

void release_device_list(KbdState& state) {
    state.kbd_device_list.clear();
}

void kbd_notify(KbdState& state, const iokit::Service& service, uint32_t message_type) {
    if (message_type == iokit::kIOMessageServiceIsTerminated) {
        // Erasing the entry also destroys its stored interest object.
        remove_keybd_device(state, service);
        return;
    }
    if (message_type == dkbd::kMessageFLockOn || message_type == dkbd::kMessageFLockOff) {
        handle_flock_message(state, service, message_type == dkbd::kMessageFLockOn);
        return;
    }
    const auto key = dkbd::decode_key_message(message_type);
    // Termination and F-lock messages are handled at any time, but key messages are dropped while
    // the session is inactive.
    if (!key || !state.background_app_active)
        return;
    if (key->command == dkbd::kCommandKeyDown)
        kbd_notify_keydown(state, service, key->code);
    else if (key->command == dkbd::kCommandKeyUp)
        kbd_notify_keyup(state, service, key->code);
}

void UserSessionActivatedNotificationHandler(KbdState& state) {
    state.log.KbdInfo("%s:KeyDeck Background: User Session Activated\n", state.log.timestamp().c_str());
    state.background_app_active = true;
    // Reactivation applies the stored settings to every keyboard again.
    set_all_keyboard_settings(state);
}

void UserSessionDeactivatedNotificationHandler(KbdState& state) {
    state.log.KbdInfo("%s:KeyDeck Background: User Session & Background App Dectivated\n",
                      state.log.timestamp().c_str());
    state.background_app_active = false;
}

} // namespace corvane::keyboard_agent

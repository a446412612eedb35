/*
 * Carries out the driver calls on one keyboard service, plus the lookups and verbose dumps over
 * the agent's device list. Each call gets a user client from open_connection, which logs and
 * yields nullptr on failure. It then packs its arguments and checks the reply's status, and its
 * size where one is read. Only after that does it write the out value or the agent flags, so a
 * failed call leaves the caller's data as it was. The list functions walk state.kbd_device_list in
 * order; get_num_keybd_devices rebuilds the count, ID list and type flags of state.keybd_info,
 * which dump_keyboard_info prints as stored.
 */
#include "keyboard_agent/devices/kbd_devices.h"

#include "platform/base/packed.h"

namespace corvane::keyboard_agent {
namespace {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;

// The registry ID is what the log lines print as the service.
unsigned long service_text(const iokit::Service& service) {
    return static_cast<unsigned long>(service.registry_id);
}

// Yields nullptr in three cases, each logged: no master port, a failed open (its code is logged),
// or an open that succeeded but gave an empty client. The connection lives only as long as the
// returned pointer, so it closes when the caller returns.
std::unique_ptr<iokit::UserClient> open_connection(KbdState& state, const iokit::Service& service) {
    if (!state.masterPort) {
        state.log.KbdError("Unable to establish connection to service (0x%lx) - connection is NULL\n",
                           service_text(service));
        return nullptr;
    }
    auto client = state.masterPort->open_service(service, dkbd::kUserClientType);
    if (!client) {
        state.log.KbdError("Unable to establish connection to service (0x%lx) - returned 0x%lx\n",
                           service_text(service),
                           static_cast<unsigned long>(static_cast<uint32_t>(client.code())));
        return nullptr;
    }
    if (!*client) {
        state.log.KbdError("Unable to establish connection to service (0x%lx) - connection is NULL\n",
                           service_text(service));
        return nullptr;
    }
    return std::move(*client);
}

// Packs the 8-byte request of the keyboard-info calls: the selector word, then the value word.
std::vector<uint8_t> selector_record(uint32_t selector, uint32_t value) {
    base::ByteWriter writer;
    writer.put_u32(selector).put_u32(value);
    return std::move(writer).take();
}

unsigned long code_text(iokit::IOReturn code) {
    return static_cast<unsigned long>(static_cast<uint32_t>(code));
}

} // namespace

// The call may succeed yet return no scalars; that is treated as a failure and logged with
// kIOReturnError, because there is no code of its own to show.
bool kbd_set_keyboard_flags(KbdState& state, const iokit::Service& service) {
    auto client = open_connection(state, service);
    if (!client)
        return false;
    const uint64_t flags[] = {state.keyboardFlags};
    const auto result = client->call_scalar_method(dkbd::kMethodSetAgentFlags, flags, 1);
    if (!result.ok() || result.scalars.empty()) {
        state.log.KbdError("Error setting keyboard flags to service (0x%lx) - returned 0x%lx\n",
                           service_text(service),
                           code_text(result.ok() ? iokit::kIOReturnError : result.code));
        return false;
    }
    // Only the low 32 bits of the first returned scalar are kept.
    state.keyboardFlags = static_cast<uint32_t>(result.scalar(0));
    return true;
}

// The reply must be exactly keyboard_device_info::kSize bytes and must decode; otherwise `info` is
// left untouched and false is returned.
bool kbd_get_driver_version(KbdState& state, const iokit::Service& service, keyboard_device_info& info) {
    auto client = open_connection(state, service);
    if (!client)
        return false;
    const auto result =
        client->call_structure_method(dkbd::kMethodGetDeviceInfo, {}, keyboard_device_info::kSize);
    std::optional<keyboard_device_info> decoded;
    if (result.ok() && result.structure.size() == keyboard_device_info::kSize) {
        base::ByteReader reader(result.structure);
        decoded = keyboard_device_info::read_from(reader);
    }
    if (!decoded) {
        state.log.KbdError("Error getting keyboard device info from service (0x%lx) - returned 0x%lx\n",
                           service_text(service),
                           code_text(result.ok() ? iokit::kIOReturnError : result.code));
        return false;
    }
    info = *decoded;
    return true;
}

// Only the call's status is checked here; the reply's contents are not read.
bool kbd_set_keyboard_info(KbdState& state, const iokit::Service& service, uint32_t selector,
                           uint32_t value) {
    auto client = open_connection(state, service);
    if (!client)
        return false;
    const auto result = client->call_structure_method(
        dkbd::kMethodSetKeyboardInfo, selector_record(selector, value), dkbd::keyboard_setting::kSize);
    if (!result.ok()) {
        state.log.KbdError("Error setting keyboard info to service (0x%lx) - returned 0x%lx\n",
                           service_text(service), code_text(result.code));
        return false;
    }
    return true;
}

// The request carries the selector with a zero value. The reply must be exactly
// keyboard_setting::kSize bytes; `value` is written only when it is.
bool kbd_get_keyboard_info(KbdState& state, const iokit::Service& service, uint32_t selector,
                           uint32_t& value) {
    auto client = open_connection(state, service);
    if (!client)
        return false;
    const auto result = client->call_structure_method(
        dkbd::kMethodGetKeyboardInfo, selector_record(selector, 0), dkbd::keyboard_setting::kSize);
    if (!result.ok() || result.structure.size() != dkbd::keyboard_setting::kSize) {
        state.log.KbdError("Error getting keyboard info from service (0x%lx) - returned 0x%lx\n",
                           service_text(service),
                           code_text(result.ok() ? iokit::kIOReturnError : result.code));
        return false;
    }
    base::ByteReader reader(result.structure);
    (void)reader.get_u32();
    value = reader.get_u32();
    return true;
}

// Counts `index` down while walking the list, so index 2 gives the third entry. A negative index,
// or one past the end, gives nullptr.
DeviceEntry* get_keybd_device_entry(KbdState& state, int index) {
    if (index < 0)
        return nullptr;
    for (DeviceEntry& entry : state.kbd_device_list) {
        if (index-- == 0)
            return &entry;
    }
    return nullptr;
}

int get_keybd_device(KbdState& state, int index, keyboard_device_info& info) {
    const DeviceEntry* entry = get_keybd_device_entry(state, index);
    if (entry == nullptr)
        return 0;
    info = entry->info;
    return 1;
}

// Only the type-flag bits of `flags` are cleared, so any other bits stay. Each entry sets its
// type's bit, so two keyboards of one type set a single bit but count 2.
int16_t get_num_keybd_devices(KbdState& state) {
    keyboard_version_info& info = state.keybd_info;
    info.flags &= ~kbd::kTypeFlagsMask;
    info.num_kybds = 0;
    for (const DeviceEntry& entry : state.kbd_device_list) {
        info.flags |= kbd::keyboard_type_flag(entry.info.keybd_type);
        // Only the first kMaxIds IDs are stored, but the count goes on past them.
        if (static_cast<std::size_t>(info.num_kybds) < keyboard_version_info::kMaxIds)
            info.kbd_id_list[static_cast<std::size_t>(info.num_kybds)] = entry.info.keyboardID;
        ++info.num_kybds;
    }
    return info.num_kybds;
}

// Gives the first entry whose service has this registry ID, or nullptr when no entry does.
DeviceEntry* find_device_entry(KbdState& state, uint64_t registry_id) {
    for (DeviceEntry& entry : state.kbd_device_list) {
        if (entry.service.registry_id == registry_id)
            return &entry;
    }
    return nullptr;
}

namespace {

// One field of a dump: "    <label padded to the width> = 0x<value>", on a line of its own or followed by
// the next field.
struct DumpField {
    const char* label;
    unsigned long value;
    bool ends_line;
};

// The label is left-aligned and padded to `width`. A field with ends_line false leaves the next
// field on the same line, which is how fields print in pairs.
void dump_fields(KbdLog& log, int width, std::initializer_list<DumpField> fields) {
    for (const DumpField& field : fields)
        log.KbdVerboseNoTitle(field.ends_line ? "    %-*s = 0x%lx\n" : "    %-*s = 0x%lx", width, field.label,
                              field.value);
}

unsigned long word(uint64_t value) {
    return static_cast<unsigned long>(value);
}

} // namespace

// keybd_type and flags do not end their lines, so they share a line with keyboardID, and a blank
// line follows the whole entry.
void dump_device_entry(KbdState& state, long number, const DeviceEntry& entry) {
    KbdLog& log = state.log;
    const keyboard_device_info& info = entry.info;
    log.KbdVerboseNoTitle("  Device %ld,  Flags=0x%lx, Service=0x%lx, Info:\n", number, word(entry.flags),
                          service_text(entry.service));
    dump_fields(log, 21,
                {{"info_size", word(info.info_size), false},
                 {"interface_version", word(info.interface_version), true},
                 {"driver_version", word(info.driver_version), false},
                 {"driver_beta_version", word(info.driver_beta_version), true},
                 {"hardware_version", word(info.hardware_version), false},
                 {"hardware_beta_version", word(info.hardware_beta_version), true},
                 {"keybd_type", word(info.keybd_type), false},
                 {"flags", word(info.flags), false}});
    log.KbdVerboseNoTitle("    keyboardID = 0x%lx\n\n", word(info.keyboardID));
}

void dump_keyboard_info(KbdState& state) {
    KbdLog& log = state.log;
    const keyboard_version_info& info = state.keybd_info;
    log.KbdVerbose("information dump:\n");
    log.KbdVerboseNoTitle("  KEYBOARD_VERSION_INFO:\n");
    // The size line prints in decimal behind its "0x", as it always has.
    log.KbdVerboseNoTitle("    info_size              = 0x%ld", static_cast<long>(info.info_size));
    dump_fields(log, 22,
                {{"interface_version", word(info.interface_version), true},
                 {"driver_version", word(info.driver_version), false},
                 {"driver_beta_version", word(info.driver_beta_version), true},
                 {"bkgd_version", word(info.bkgd_version), false},
                 {"bkgd_beta_version", word(info.bkgd_beta_version), true},
                 {"td_driver_version", word(info.td_driver_version), false},
                 {"td_driver_beta_version", word(info.td_driver_beta_version), true},
                 {"base_driver_version", word(info.base_driver_version), false},
                 {"base_driver_beta_version", word(info.base_driver_beta_version), true},
                 {"num_kybds", word(info.num_kybds), false},
                 {"flags", word(info.flags), true}});
    // With no devices, the ID list and the per-device blocks are skipped. The fields above show
    // the last values written to keybd_info, without a recount here.
    if (state.kbd_device_list.empty())
        return;
    log.KbdVerboseNoTitle("    KeyboardIDs: ");
    // Stops at the smaller of num_kybds and kMaxIds, because IDs beyond kMaxIds were never stored.
    for (std::size_t index = 0;
         index < static_cast<std::size_t>(info.num_kybds) && index < keyboard_version_info::kMaxIds; ++index)
        log.KbdVerboseNoTitle("%ld  ", static_cast<long>(info.kbd_id_list[index]));
    log.KbdVerboseNoTitle("\n");
    // Devices are numbered from 1 in list order.
    long number = 1;
    for (const DeviceEntry& entry : state.kbd_device_list)
        dump_device_entry(state, number++, entry);
}

} // namespace corvane::keyboard_agent

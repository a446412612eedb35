// Apple events: a class and ID, attributes (return ID, transaction ID, target and sender), and
// parameters, which are descriptors under four-character keywords.
//
// A default-constructed AppleEvent is the null event: the reply a handler gets when its sender did not
// ask for one. Putting a parameter into it fails with kErrAENotAEDesc (-1704); reading from it fails the
// same way. Parameter reads follow the coercion rules of descriptor.h: kErrAEDescNotFound (-1701) when
// the parameter is missing, kErrAECoercionFail (-1700) when it cannot be given as the wanted type.
//
// The sender and the sender's process id are set by the transport when an event arrives (kNoProcess and
// 0 on an event that was never sent, and kNoProcess for a sender that is not a registered process).
// Events are plain values.
#pragma once

#include "platform/ae/codes.h"
#include "platform/ae/descriptor.h"
#include "platform/base/result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ae {

namespace internal {
struct EventAccess;
}

// What param_info tells about a parameter without reading it: its own type and its data size (for a
// list or record: the number of items or fields).
struct ParamInfo {
    DescType type = kTypeNull;
    std::size_t size = 0;
};

class AppleEvent {
public:
    // The null event.
    AppleEvent();

    // A new event addressed to `target`. A return ID of kAutoGenerateReturnID is replaced by a fresh one
    // when the event is sent.
    static AppleEvent make(AEEventClass event_class, AEEventID event_id, const ProcessSerialNumber& target,
                           int16_t return_id = kAutoGenerateReturnID,
                           int32_t transaction_id = kAnyTransactionID);
    // The reply to `event`: class 'aevt', ID 'ansr', the event's return and transaction IDs, addressed to
    // the event's sender.
    static AppleEvent reply_to(const AppleEvent& event);

    [[nodiscard]] bool is_null() const { return null_; }
    [[nodiscard]] AEEventClass event_class() const { return event_class_; }
    [[nodiscard]] AEEventID event_id() const { return event_id_; }
    [[nodiscard]] int16_t return_id() const { return return_id_; }
    [[nodiscard]] int32_t transaction_id() const { return transaction_id_; }
    [[nodiscard]] const ProcessSerialNumber& target() const { return target_; }
    [[nodiscard]] const ProcessSerialNumber& sender() const { return sender_; }
    [[nodiscard]] pid_t sender_pid() const { return sender_pid_; }

    base::Status put_param(AEKeyword keyword, Descriptor value);
    [[nodiscard]] base::Result<Descriptor> get_param(AEKeyword keyword,
                                                     DescType wanted = kTypeWildCard) const;
    [[nodiscard]] base::Result<ParamInfo> param_info(AEKeyword keyword) const;
    base::Status delete_param(AEKeyword keyword);
    [[nodiscard]] bool has_param(AEKeyword keyword) const;

    // Typed reads of a parameter.
    [[nodiscard]] base::Result<int16_t> get_int16(AEKeyword keyword) const;
    [[nodiscard]] base::Result<int32_t> get_int32(AEKeyword keyword) const;
    [[nodiscard]] base::Result<bool> get_bool(AEKeyword keyword) const;
    [[nodiscard]] base::Result<std::string> get_utf8(AEKeyword keyword) const;
    // The data bytes as they are, whatever the parameter's type (a list or record has none: -1700).
    [[nodiscard]] base::Result<std::vector<uint8_t>> get_bytes(AEKeyword keyword) const;

    // All parameters, as a record in insertion order.
    [[nodiscard]] const Descriptor& parameters() const { return parameters_; }

    // The 'errn' parameter of a reply, or 0 when it has none (or it is not a number).
    [[nodiscard]] int32_t error_number() const;

    friend bool operator==(const AppleEvent& left, const AppleEvent& right) = default;

private:
    friend struct internal::EventAccess;

    bool null_ = true;
    AEEventClass event_class_ = 0;
    AEEventID event_id_ = 0;
    int16_t return_id_ = 0;
    int32_t transaction_id_ = 0;
    ProcessSerialNumber target_;
    ProcessSerialNumber sender_;
    pid_t sender_pid_ = 0;
    Descriptor parameters_ = Descriptor::record();
};

} // namespace corvane::ae

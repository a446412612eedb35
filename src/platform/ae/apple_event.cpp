/*
 * Implements the event value. make and reply_to fill in the attributes. Every parameter operation
 * rejects the null event with kErrAENotAEDesc, except has_param, which answers false, and then
 * works on the record parameters_. The typed readers go through get_param with the wildcard type
 * and convert the found descriptor, passing its errors on unchanged.
 */
#include "platform/ae/apple_event.h"

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

namespace {

Error null_event() {
    return Error(kErrAENotAEDesc, "the event is null (no reply was asked for)");
}

} // namespace

AppleEvent::AppleEvent() = default;

AppleEvent AppleEvent::make(AEEventClass event_class, AEEventID event_id, const ProcessSerialNumber& target,
                            int16_t return_id, int32_t transaction_id) {
    AppleEvent event;
    event.null_ = false;
    event.event_class_ = event_class;
    event.event_id_ = event_id;
    event.return_id_ = return_id;
    event.transaction_id_ = transaction_id;
    event.target_ = target;
    return event;
}

AppleEvent AppleEvent::reply_to(const AppleEvent& event) {
    // The reply goes back to the event's sender and carries the event's return and transaction
    // IDs.
    return make(kCoreEventClass, kAEAnswer, event.sender_, event.return_id_, event.transaction_id_);
}

Status AppleEvent::put_param(AEKeyword keyword, Descriptor value) {
    if (null_)
        return null_event();
    return parameters_.put(keyword, std::move(value));
}

Result<Descriptor> AppleEvent::get_param(AEKeyword keyword, DescType wanted) const {
    if (null_)
        return null_event();
    auto found = parameters_.get(keyword, wanted);
    // Only a missing parameter gets a new message naming its keyword; coercion and other errors
    // pass through as the record reported them.
    if (!found && found.code() == kErrAEDescNotFound)
        return Error(kErrAEDescNotFound, "no '" + base::fourcc_to_string(keyword) + "' parameter");
    return found;
}

Result<ParamInfo> AppleEvent::param_info(AEKeyword keyword) const {
    auto found = get_param(keyword);
    if (!found)
        return found.error();
    // For a data descriptor the size is its byte count; for a list or record it is the item or
    // field count, so a three-item list gives 3.
    const std::size_t size = found->form() == DescriptorForm::Data ? found->bytes().size() : found->count();
    return ParamInfo{found->type(), size};
}

Status AppleEvent::delete_param(AEKeyword keyword) {
    if (null_)
        return null_event();
    return parameters_.remove(keyword);
}

bool AppleEvent::has_param(AEKeyword keyword) const {
    return !null_ && parameters_.has(keyword);
}

Result<int16_t> AppleEvent::get_int16(AEKeyword keyword) const {
    auto found = get_param(keyword);
    return found ? found->to_int16() : Result<int16_t>(found.error());
}

Result<int32_t> AppleEvent::get_int32(AEKeyword keyword) const {
    auto found = get_param(keyword);
    return found ? found->to_int32() : Result<int32_t>(found.error());
}

Result<bool> AppleEvent::get_bool(AEKeyword keyword) const {
    auto found = get_param(keyword);
    return found ? found->to_bool() : Result<bool>(found.error());
}

Result<std::string> AppleEvent::get_utf8(AEKeyword keyword) const {
    auto found = get_param(keyword);
    return found ? found->to_utf8() : Result<std::string>(found.error());
}

Result<std::vector<uint8_t>> AppleEvent::get_bytes(AEKeyword keyword) const {
    auto found = get_param(keyword);
    if (!found)
        return found.error();
    // Lists and records have no byte form, so they fail with a coercion error naming their type.
    if (found->form() != DescriptorForm::Data)
        return Error(kErrAECoercionFail, "'" + base::fourcc_to_string(found->type()) + "' has no data bytes");
    return found->bytes();
}

int32_t AppleEvent::error_number() const {
    auto number = get_int32(kKeyErrorNumber);
    // Any failure to read errn gives 0: a missing parameter, the null event or a value that does
    // not convert.
    return number ? *number : 0;
}

} // namespace corvane::ae

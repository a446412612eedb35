// The logind seat: who owns the active session on the seat, asked of sd-login on every claim.
#include "simdrivers/seat.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>

namespace corvane::simdrivers {
namespace {

// The seat name is kept as given and first checked by sd-login on the first question, so a seat
// that does not exist shows up as a refusal there rather than when the seat is made.
class LogindSeat final : public mouse::Seat {
public:
    explicit LogindSeat(std::string seat_name) : seat_name_(std::move(seat_name)) {}

    // A negative result from sd_seat_get_active is a negative errno (no active session, or no such
    // seat), hence strerror(-result). Both that case and a different uid become kPermErr.
    [[nodiscard]] base::Status holds_active_session(uid_t uid) const override {
        uid_t active = 0;
        const int result = sd_seat_get_active(seat_name_.c_str(), nullptr, &active);
        if (result < 0)
            return base::Error(base::kPermErr,
                               "no active session on " + seat_name_ + ": " + std::strerror(-result));
        if (active != uid)
            return base::Error(base::kPermErr, "uid " + std::to_string(active) + " holds " + seat_name_);
        return {};
    }
    [[nodiscard]] std::string describe() const override { return "logind, " + seat_name_; }

private:
    std::string seat_name_;
};

} // namespace

base::Result<std::shared_ptr<const mouse::Seat>> make_logind_seat(const std::string& seat_name) {
    // Never fails: the LogindSeat pointer converts to the const Seat pointer the Result holds.
    return std::shared_ptr<const mouse::Seat>(std::make_shared<LogindSeat>(seat_name));
}

} // namespace corvane::simdrivers

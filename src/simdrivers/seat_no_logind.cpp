// Builds without the logind client library have no logind seat.
#include "simdrivers/seat.h"

namespace corvane::simdrivers {

base::Result<std::shared_ptr<const mouse::Seat>> make_logind_seat(const std::string&) {
    return base::Error(base::kParamErr, "this build has no logind support; choose "
                                        "--active-user-source=state-file FILE or, for tests, any");
}

} // namespace corvane::simdrivers

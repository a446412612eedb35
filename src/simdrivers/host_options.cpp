/*
 * Declares a mouse-driver host's options on the parser, whose handlers write into the caller's
 * options and seat source. After parsing, finish_host_options checks the operands against the
 * chosen seat source, builds the seat and stores it in the options.
 */
#include "simdrivers/host_options.h"

#include "simdrivers/control_protocol.h"

#include <filesystem>
#include <system_error>

namespace corvane::simdrivers {

void add_host_options(base::OptionParser& parser, mouse::MouseOptions& options, SeatSource& seat_source) {
    parser.value("--root", "DIR", "serve under DIR instead of $CORVANE_ROOT or /", control::use_root_folder);
    parser.flag("--allow-fallback-user", "take a claim for uid 1 from any user",
                [&options] { options.fallback_user = mouse::FallbackUser::Accepted; });
    parser.value(
        "--active-user-source", "SOURCE",
        "who owns the seat: logind (the default), state-file (its FILE\nfollows), or any (tests only)",
        [&seat_source](const std::string& value) -> std::optional<std::string> {
            // An unknown source returns the refusal text and changes nothing.
            if (value == "logind")
                seat_source.kind = SeatSourceKind::Logind;
            else if (value == "state-file")
                seat_source.kind = SeatSourceKind::StateFile;
            else if (value == "any")
                seat_source.kind = SeatSourceKind::Any;
            else
                return "--active-user-source takes logind, state-file FILE or any, not \"" + value + "\"";
            return std::nullopt;
        });
}

std::optional<int> finish_host_options(base::OptionParser& parser, const SeatSource& seat_source,
                                       mouse::MouseOptions& options,
                                       const std::function<void(const std::string&)>& log_line) {
    // A copy, so the absolute state-file path is filled in without changing the caller's seat
    // source.
    SeatSource source = seat_source;
    // The state file is the one operand, and only with that source.
    const auto& operands = parser.operands();
    if (source.kind == SeatSourceKind::StateFile) {
        if (operands.size() != 1 || operands.front().empty())
            return parser.usage_error("--active-user-source=state-file needs one FILE");
        std::error_code error;
        // The error_code form does not throw; a relative operand is resolved against the current
        // directory.
        source.state_file = std::filesystem::absolute(operands.front(), error);
    } else if (!operands.empty()) {
        // Other sources take no operand; only the first unexpected one is named.
        return parser.usage_error("unexpected argument \"" + operands.front() + "\"");
    }
    auto seat = make_seat(source);
    if (!seat.ok()) {
        log_line(seat.error().context());
        // Exit status 2 when the seat cannot be made; the reason goes out through log_line.
        return 2;
    }
    options.seat = *seat;
    if (source.kind == SeatSourceKind::Any)
        log_line("warning: any user may claim the mouse driver (--active-user-source=any is for tests only)");
    return std::nullopt;
}

} // namespace corvane::simdrivers

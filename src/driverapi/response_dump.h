// Diagnostic dumps of response blocks: a set-responses request, a run of response blocks, one block's
// payload. The `display_*` forms print to standard error; the `append_*` forms add the same text to a
// string (the simulated driver's dump uses them). The dump reads only within the span it is given and
// says in its text where a block or a dataspace is invalid, too short or followed by extra bytes; it
// never fails. A label is printed as its bytes up to the NUL, at most 32 of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane::driverapi {

// A request block (request code, then response blocks back to back).
void append_set_response_request(std::string& out, std::span<const uint8_t> buffer);
void display_set_response_request(std::span<const uint8_t> buffer);

// Response blocks back to back, each a complete transfer block.
void append_response_blocks(std::string& out, std::span<const uint8_t> buffer);
void display_response_blocks(std::span<const uint8_t> buffer);

// The payload of one response block (its transfer block's contents).
void append_response_block(std::string& out, std::span<const uint8_t> payload);
void display_response_block(std::span<const uint8_t> payload);

} // namespace corvane::driverapi

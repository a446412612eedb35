// The response block under a cursor, checked once so that the recognisers and makers read its header,
// actions and the bytes after them without ever looking past the block or the run.
#pragma once

#include "responses/responses.h"

#include <cstddef>
#include <span>

namespace corvane::responses::internal {

struct CurrentBlock {
    std::span<const uint8_t> payload; // the block's contents: header, actions, dataspaces
    uint32_t length = 0;              // the whole transfer block
    driverapi::response_block_header header;

    [[nodiscard]] size_t action_count() const { return header.num_actions; }
    [[nodiscard]] driverapi::act_item action(size_t index) const;
    // The payload bytes after the actions, where the dataspace blocks lie.
    [[nodiscard]] std::span<const uint8_t> after_actions() const;
};

// The block at the cursor; kParamErr with a reason when it is not a valid response block.
base::Result<CurrentBlock> current_block(const response_cursor& cursor);

// Moves the cursor to the block after `block`, which must be its current one.
void step_past(response_cursor& cursor, const CurrentBlock& block);

// Builds one response dictionary into the cursor's builder (the body of get_resp_data, with the node
// already recorded).
bool build_response(response_cursor& cursor, const cf::Value& response, const cf::Value& defaults);

// Stores the current block's response into `destination` (the body of put_resp_data, without the
// node's content mark).
base::Status put_response(response_cursor& cursor, const cf::Value& destination, const cf::Value& defaults);

// Writes one of the system's messages to standard error exactly as given.
void report(const char* message);

} // namespace corvane::responses::internal

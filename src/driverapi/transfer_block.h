// Transfer blocks: the length-prefixed, checksummed byte blocks every exchange with the mouse driver is
// made of, and the builder that writes them without ever passing its buffer's end while still measuring
// how much room a block needs.
//
// Layout (host byte order, no alignment): a 4-byte block length counting the whole block, the contents,
// a 2-byte checksum. A request block's contents begin with a 4-byte request code, a result block's with a
// 2-byte signed result code. The checksum is 0x4321 plus every byte from offset 4 up to the checksum,
// masked with 0x7FFF; 0xFFFF marks a block whose checksum cannot be computed and never matches.
//
// Builders take a `tdtransfer_block` record and do nothing (or return 0 or null) without one. Nothing is
// written past `capacity`; `used` counts every piece, written or not, so `TDTransferEnd` returns the
// size the block needs and the caller compares it with its buffer. Fields are read and written
// byte-wise, so blocks may start at any address (nested blocks do). `used` stops at 0xFFFFFFFF rather
// than wrapping round, so a huge piece can never look as if it fitted.
//
// Readers check the block against the size of the memory it lies in before they trust any length.
// Nothing here allocates, fails loudly or calls back.
#pragma once

#include <cstdint>

namespace corvane::driverapi {

using tdtransfer_buffer_result = int16_t;

inline constexpr uint32_t kTransferLengthBytes = 4;
inline constexpr uint32_t kTransferChecksumBytes = 2;
inline constexpr uint32_t kTransferMinimumBlock = 6;
inline constexpr uint16_t kTransferChecksumSeed = 0x4321;
inline constexpr uint16_t kTransferChecksumMask = 0x7FFF;
inline constexpr uint16_t kTransferBadChecksum = 0xFFFF;

struct tdtransfer_block {
    uint8_t* block = nullptr; // none: the builder only measures
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint8_t* result = nullptr; // the 2 bytes of the result code, when a result block has room for them
};

void TDTransferStart(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity);
void TDTransferStartWithRequest(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity,
                                uint32_t request_code);
// The result field, or null when it did not fit.
uint8_t* TDTransferStartWithResult(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity);
// Adds n bytes of `data`, or with null data counts n bytes and leaves them unwritten.
void TDTransferAdd(tdtransfer_block* builder, const void* data, uint32_t n);
// Reserves n bytes and returns where they start, or null when they do not fit.
uint8_t* TDTransferTakeSpace(tdtransfer_block* builder, uint32_t n);
// The first free byte and how many follow it, or null and 0 when nothing is free.
uint8_t* TDTransferAvailSpace(tdtransfer_block* builder, uint32_t* n);
// Reserves and writes the checksum; returns the size the whole block needs.
uint32_t TDTransferEnd(tdtransfer_block* builder);
uint32_t TDTransferEndWithResult(tdtransfer_block* builder, tdtransfer_buffer_result result);

uint32_t TDTransferBlockLength(const uint8_t* block);
uint16_t TDTransferChecksum(const uint8_t* block, uint32_t size);
// The contents (offset 4), or null when the block is not valid within `size` bytes.
const uint8_t* TDTransferValidate(const uint8_t* block, uint32_t size, uint32_t* contents_length);
// The reply payload behind the result code, or null.
const uint8_t* TDTransferValidateWithResult(const uint8_t* block, uint32_t size, uint32_t* payload_length,
                                            tdtransfer_buffer_result* result);
// The request payload behind the request code, or null; the request code is left alone on failure.
const uint8_t* TDTransferValidateWithRequest(const uint8_t* block, uint32_t size, uint32_t* payload_length,
                                             uint32_t* request_code);

} // namespace corvane::driverapi

/*
 * Builds and checks transfer blocks: a 32-bit length field counting the whole block, the contents,
 * then a 16-bit checksum of the contents. A builder starts with TDTransferStart (optionally adding
 * a request code or a result field), grows through TDTransferAdd and TDTransferTakeSpace, and is
 * closed by TDTransferEnd, which appends the checksum. The builder's `used` counts every byte
 * asked for, while the length field in the buffer counts only bytes that fit, so a run with no
 * buffer measures the block. The validators check length and checksum against the given size and
 * return a pointer to the contents.
 */
#include "driverapi/transfer_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvane::driverapi {
namespace {

// memcpy reads and writes in host byte order at any alignment, so fields may sit at odd offsets.
uint32_t read_u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void write_u32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

uint16_t read_u16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void write_u16(uint8_t* at, uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

// `used` plus n, stopping at the largest value instead of wrapping round.
uint32_t grown(uint32_t used, uint32_t n) {
    // Computed in 64 bits: used 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF rather than 0x10, so a
    // measurement never shrinks to a small size.
    const uint64_t sum = uint64_t{used} + n;
    return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

// Whether the block grew by n bytes and they lie within the buffer; grows `used` either way.
bool reserve(tdtransfer_block* builder, uint32_t n) {
    // `used` grows even when the bytes don't fit and only ever grows, so once one reservation
    // fails every later one fails too and the length field counts a prefix lying in the buffer.
    // Since `used` starts at the length-field size, any reservation that fits implies the buffer
    // holds that field.
    const uint64_t wanted = uint64_t{builder->used} + n;
    builder->used = grown(builder->used, n);
    if (builder->block == nullptr || wanted > builder->capacity)
        return false;
    write_u32(builder->block, read_u32(builder->block) + n);
    return true;
}

uint16_t checksum_of(const uint8_t* block, uint32_t length) {
    // Sums the bytes between the length field and the checksum onto a seed and masks the total;
    // callers must ensure length is at least kTransferMinimumBlock, or the loop bound would
    // underflow.
    uint32_t sum = kTransferChecksumSeed;
    for (uint32_t index = kTransferLengthBytes; index < length - kTransferChecksumBytes; ++index)
        sum += block[index];
    return static_cast<uint16_t>(sum & kTransferChecksumMask);
}

} // namespace

void TDTransferStart(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity) {
    if (builder == nullptr)
        return;
    builder->block = buffer;
    builder->capacity = capacity;
    // Counts the length field even when the buffer cannot hold it, so a measuring run includes it.
    builder->used = kTransferLengthBytes;
    builder->result = nullptr;
    if (buffer != nullptr && capacity >= kTransferLengthBytes)
        write_u32(buffer, kTransferLengthBytes);
}

void TDTransferStartWithRequest(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity,
                                uint32_t request_code) {
    if (builder == nullptr)
        return;
    TDTransferStart(builder, buffer, capacity);
    TDTransferAdd(builder, &request_code, sizeof request_code);
}

uint8_t* TDTransferStartWithResult(tdtransfer_block* builder, uint8_t* buffer, uint32_t capacity) {
    if (builder == nullptr)
        return nullptr;
    TDTransferStart(builder, buffer, capacity);
    // Reserves and zeroes the result field and keeps its address for TDTransferEndWithResult; null
    // when it did not fit.
    uint8_t* field = TDTransferTakeSpace(builder, sizeof(tdtransfer_buffer_result));
    if (field != nullptr)
        write_u16(field, 0);
    builder->result = field;
    return field;
}

void TDTransferAdd(tdtransfer_block* builder, const void* data, uint32_t n) {
    if (builder == nullptr)
        return;
    const uint32_t offset = builder->used;
    if (reserve(builder, n) && data != nullptr && n != 0)
        std::memcpy(builder->block + offset, data, n);
}

uint8_t* TDTransferTakeSpace(tdtransfer_block* builder, uint32_t n) {
    if (builder == nullptr)
        return nullptr;
    const uint32_t offset = builder->used;
    return reserve(builder, n) ? builder->block + offset : nullptr;
}

uint8_t* TDTransferAvailSpace(tdtransfer_block* builder, uint32_t* n) {
    if (n != nullptr)
        *n = 0;
    // Reports the room left without reserving it, so a nested builder can write there and the
    // outer one then commits what was used with TDTransferTakeSpace; 0 and null when measuring or
    // full.
    if (builder == nullptr || builder->block == nullptr || builder->used >= builder->capacity)
        return nullptr;
    if (n != nullptr)
        *n = builder->capacity - builder->used;
    return builder->block + builder->used;
}

uint32_t TDTransferEnd(tdtransfer_block* builder) {
    if (builder == nullptr)
        return 0;
    // When the checksum does not fit, returns the total size needed and writes nothing more.
    if (!reserve(builder, kTransferChecksumBytes))
        return builder->used;
    const uint32_t length = read_u32(builder->block);
    // A block or buffer below the minimum, or a length field beyond capacity, gets
    // kTransferBadChecksum instead of a computed sum.
    const uint16_t checksum = builder->capacity < kTransferMinimumBlock || length < kTransferMinimumBlock ||
                                      length > builder->capacity
                                  ? kTransferBadChecksum
                                  : checksum_of(builder->block, length);
    if (length >= kTransferChecksumBytes && length <= builder->capacity)
        write_u16(builder->block + length - kTransferChecksumBytes, checksum);
    return builder->used;
}

uint32_t TDTransferEndWithResult(tdtransfer_block* builder, tdtransfer_buffer_result result) {
    if (builder == nullptr)
        return 0;
    // Written before TDTransferEnd so the checksum covers the result code.
    if (builder->result != nullptr)
        write_u16(builder->result, static_cast<uint16_t>(result));
    return TDTransferEnd(builder);
}

uint32_t TDTransferBlockLength(const uint8_t* block) {
    return block == nullptr ? 0 : read_u32(block);
}

uint16_t TDTransferChecksum(const uint8_t* block, uint32_t size) {
    if (block == nullptr || size < kTransferMinimumBlock)
        return kTransferBadChecksum;
    const uint32_t length = read_u32(block);
    if (length > size || length < kTransferMinimumBlock)
        return kTransferBadChecksum;
    return checksum_of(block, length);
}

const uint8_t* TDTransferValidate(const uint8_t* block, uint32_t size, uint32_t* contents_length) {
    if (contents_length != nullptr)
        *contents_length = 0;
    if (block == nullptr || size < kTransferMinimumBlock)
        return nullptr;
    const uint32_t length = read_u32(block);
    // Rejecting a length beyond `size` keeps every read inside the given bytes; bytes after the
    // block are ignored.
    if (length > size || length < kTransferMinimumBlock)
        return nullptr;
    if (read_u16(block + length - kTransferChecksumBytes) != checksum_of(block, length))
        return nullptr;
    if (contents_length != nullptr)
        *contents_length = length - kTransferMinimumBlock;
    return block + kTransferLengthBytes;
}

const uint8_t* TDTransferValidateWithResult(const uint8_t* block, uint32_t size, uint32_t* payload_length,
                                            tdtransfer_buffer_result* result) {
    if (result != nullptr)
        *result = 0;
    if (payload_length != nullptr)
        *payload_length = 0;
    uint32_t contents_length = 0;
    const uint8_t* contents = TDTransferValidate(block, size, &contents_length);
    if (contents == nullptr || contents_length < sizeof(tdtransfer_buffer_result))
        return nullptr;
    if (result != nullptr)
        *result = static_cast<tdtransfer_buffer_result>(read_u16(contents));
    if (payload_length != nullptr)
        *payload_length = contents_length - sizeof(tdtransfer_buffer_result);
    return contents + sizeof(tdtransfer_buffer_result);
}

const uint8_t* TDTransferValidateWithRequest(const uint8_t* block, uint32_t size, uint32_t* payload_length,
                                             uint32_t* request_code) {
    if (payload_length != nullptr)
        *payload_length = 0;
    uint32_t contents_length = 0;
    const uint8_t* contents = TDTransferValidate(block, size, &contents_length);
    if (contents == nullptr || contents_length < sizeof(uint32_t))
        return nullptr;
    if (request_code != nullptr)
        *request_code = read_u32(contents);
    if (payload_length != nullptr)
        *payload_length = contents_length - sizeof(uint32_t);
    return contents + sizeof(uint32_t);
}

} // namespace corvane::driverapi

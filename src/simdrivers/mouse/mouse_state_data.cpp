// The dataspace requests (1, 3, 4, 8) and the cache data of the sets (22, 23).
#include "driverapi/requests.h"
#include "platform/base/packed.h"
#include "simdrivers/mouse/internal/request_errors.h"
#include "simdrivers/mouse/mouse_state.h"

#include <algorithm>

namespace corvane::simdrivers::mouse {

using base::ByteReader;
using base::ByteWriter;
using base::Result;
using namespace internal;

namespace {

Result<driverapi::DataSpaceHeader> read_dataspace_header(std::span<const uint8_t> payload) {
    if (payload.size() < driverapi::DataSpaceHeader::kSize)
        return bad_payload(payload_size_text(payload.size(), driverapi::DataSpaceHeader::kSize));
    ByteReader reader(payload);
    return driverapi::DataSpaceHeader::read_from(reader);
}

// A header that names a dataspace and nothing else: exactly its 8 bytes, length and reserved word 0.
Result<driverapi::DataSpaceHeader> read_naming_header(std::span<const uint8_t> payload) {
    auto header = read_dataspace_header(payload);
    if (!header.ok())
        return header.error();
    CORVANE_TRY(expect_payload_size(payload, driverapi::DataSpaceHeader::kSize));
    if (header->length != 0 || header->access != 0)
        return bad_payload("a dataspace header with a length or reserved word that is not 0");
    return header;
}

} // namespace

// Local dataspace IDs resolve to the local table of the set target_set picks for this session,
// global IDs to the one shared table, and an index that driverapi classes as neither is refused as
// a bad payload.
Result<DataspaceTable*> MouseState::dataspace_table(Session& session, int16_t ds_index) {
    if (driverapi::is_local_dataspace(ds_index))
        return &target_set(session).local;
    if (driverapi::is_global_dataspace(ds_index))
        return &global_dataspaces_;
    return bad_payload("dataspace ID " + std::to_string(ds_index));
}

// A non-zero access word reads and a zero one writes. A read takes exactly the header and answers
// with the first `length` bytes. A write takes the header followed by exactly `length` bytes and
// overwrites the start of the dataspace, leaving the rest as it was. For example, a write of
// length 4 to a 16-byte dataspace carries a 12-byte payload and changes bytes 0 to 3 only.
MouseState::Handled MouseState::access_data(Session& session, std::span<const uint8_t> payload) {
    auto header = read_dataspace_header(payload);
    if (!header.ok())
        return header.error();
    auto table = dataspace_table(session, header->ds_index);
    if (!table.ok())
        return table.error();
    std::vector<uint8_t>* data = (*table)->find(header->ds_index);
    if (data == nullptr)
        return not_found("dataspace " + std::to_string(header->ds_index) + " is not allocated");
    // This bound is checked before either direction, so the read's slice and the write's copy both
    // stay inside the dataspace.
    if (header->length > data->size())
        return bad_payload(std::to_string(header->length) + " bytes of a dataspace of " +
                           std::to_string(data->size()));
    if (header->access != 0) {
        CORVANE_TRY(expect_payload_size(payload, driverapi::DataSpaceHeader::kSize));
        return Reply{kResultDone, std::vector<uint8_t>(data->begin(), data->begin() + header->length),
                     ReplyEffect::None};
    }
    // The exact-size check makes the copied range exactly `length` bytes, which the bound above
    // keeps within the dataspace.
    CORVANE_TRY(expect_payload_size(payload, driverapi::DataSpaceHeader::kSize + header->length));
    std::copy(payload.begin() + driverapi::DataSpaceHeader::kSize, payload.end(), data->begin());
    return Reply{kResultDone, {}, ReplyEffect::None};
}

// The reply's result is the dataspace ID. The two allocate IDs ask for the lowest free ID of the
// global or local table, and any other ID names the dataspace directly and must not be allocated
// yet.
MouseState::Handled MouseState::allocate_space(Session& session, std::span<const uint8_t> payload) {
    auto header = read_dataspace_header(payload);
    if (!header.ok())
        return header.error();
    CORVANE_TRY(expect_payload_size(payload, driverapi::DataSpaceHeader::kSize));
    if (header->access != 0)
        return bad_payload("the dataspace header's reserved word is not 0");
    // Zero-length requests and requests above the limit are refused, so every allocated dataspace
    // holds 1 to kMaxAllocatedDataspace bytes.
    if (header->length == 0 || header->length > kMaxAllocatedDataspace)
        return bad_payload("a dataspace of " + std::to_string(header->length) + " bytes (1 to " +
                           std::to_string(kMaxAllocatedDataspace) + ")");
    int16_t id = header->ds_index;
    DataspaceTable* table = nullptr;
    if (id == driverapi::kAllocateGlobalDataspace || id == driverapi::kAllocateLocalDataspace) {
        table = id == driverapi::kAllocateGlobalDataspace ? &global_dataspaces_ : &target_set(session).local;
        auto free = table->lowest_free();
        if (!free)
            return no_room(std::string("every ") + (table == &global_dataspaces_ ? "global" : "local") +
                           " dataspace ID is taken");
        id = static_cast<int16_t>(*free);
    } else {
        auto chosen = dataspace_table(session, id);
        if (!chosen.ok())
            return chosen.error();
        table = *chosen;
        // A second allocation of an existing ID gets kResultInUse, not the not-found or
        // bad-payload results.
        if (table->find(id) != nullptr)
            return base::Error(kResultInUse, "dataspace " + std::to_string(id) + " is allocated already");
    }
    // Room is checked only after the ID is settled, so a refusal at any step leaves both tables
    // unchanged.
    CORVANE_TRY(check_room(header->length));
    table->allocate(id, header->length);
    return Reply{id, {}, ReplyEffect::None};
}

// Like get_data_size, this takes only a naming header: exactly 8 bytes with length and reserved
// word 0.
MouseState::Handled MouseState::deallocate_space(Session& session, std::span<const uint8_t> payload) {
    auto header = read_naming_header(payload);
    if (!header.ok())
        return header.error();
    if (header->ds_index == driverapi::kAllocateLocalDataspace) {
        // -1 frees every local dataspace of the set.
        target_set(session).local.release_all();
        return Reply{kResultDone, {}, ReplyEffect::None};
    }
    auto table = dataspace_table(session, header->ds_index);
    if (!table.ok())
        return table.error();
    // A false return from release means the ID was valid but not allocated, which gets not_found.
    if (!(*table)->release(header->ds_index))
        return not_found("dataspace " + std::to_string(header->ds_index) + " is not allocated");
    return Reply{kResultDone, {}, ReplyEffect::None};
}

MouseState::Handled MouseState::get_data_size(Session& session, std::span<const uint8_t> payload) {
    auto header = read_naming_header(payload);
    if (!header.ok())
        return header.error();
    auto table = dataspace_table(session, header->ds_index);
    if (!table.ok())
        return table.error();
    const std::vector<uint8_t>* data = (*table)->find(header->ds_index);
    if (data == nullptr)
        return not_found("dataspace " + std::to_string(header->ds_index) + " is not allocated");
    // The size is carried in the 16-bit result field, not in a payload.
    return Reply{static_cast<int16_t>(data->size()), {}, ReplyEffect::None};
}

// The index is a position in sets_, not a set serial: 0 is the default set, and the payload is
// exactly that 2-byte index.
MouseState::Handled MouseState::get_cache_size(Session&, std::span<const uint8_t> payload) {
    CORVANE_TRY(expect_payload_size(payload, 2));
    ByteReader reader(payload);
    const int16_t index = reader.get_i16();
    if (index < 0)
        return bad_payload("set " + std::to_string(index));
    // A negative index is a malformed payload, while one past the last set is not_found, so
    // clients can tell the two apart.
    if (static_cast<std::size_t>(index) >= sets_.size())
        return not_found("no set " + std::to_string(index));
    ByteWriter writer;
    writer.put_u32(static_cast<uint32_t>(sets_[static_cast<std::size_t>(index)].cache.size()));
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

// The header is fully validated before the direction is used. A read answers with the first
// `length` bytes of the cache followed by its whole size as a u32. A write replaces the entire
// cache with the payload's bytes and answers with the new length.
MouseState::Handled MouseState::access_cache_data(Session&, std::span<const uint8_t> payload) {
    if (payload.size() < driverapi::ItemHeader::kSize)
        return bad_payload(payload_size_text(payload.size(), driverapi::ItemHeader::kSize));
    ByteReader reader(payload);
    const auto header = driverapi::ItemHeader::read_from(reader);
    const auto index = static_cast<int16_t>(header.index);
    if (header.reserved != 0)
        return bad_payload("the item header's reserved byte is " + std::to_string(header.reserved));
    const auto direction = static_cast<driverapi::ItemDirection>(header.direction);
    if (direction != driverapi::ItemDirection::Read && direction != driverapi::ItemDirection::Write)
        return bad_payload("direction " + std::to_string(header.direction));
    if (index < 0)
        return bad_payload("set " + std::to_string(index));
    if (static_cast<std::size_t>(index) >= sets_.size())
        return not_found("no set " + std::to_string(index));
    std::vector<uint8_t>& cache = sets_[static_cast<std::size_t>(index)].cache;

    ByteWriter writer;
    if (direction == driverapi::ItemDirection::Read) {
        CORVANE_TRY(expect_payload_size(payload, driverapi::ItemHeader::kSize));
        if (header.length > cache.size())
            return bad_payload(std::to_string(header.length) + " bytes of a cache of " +
                               std::to_string(cache.size()));
        writer.put_bytes(std::span(cache).first(header.length));
        writer.put_u32(static_cast<uint32_t>(cache.size()));
        return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
    }
    // The limit is checked before the payload size, so an oversized write is refused as no_room
    // even when its payload is also wrong.
    if (header.length > kMaxCacheBytes)
        return no_room("a cache holds at most " + std::to_string(kMaxCacheBytes) + " bytes");
    CORVANE_TRY(expect_payload_size(payload, driverapi::ItemHeader::kSize + header.length));
    // Only growth is charged against the room. Shrinking a 10-byte cache to 4 bytes skips
    // check_room, while growing it to 20 bytes checks 10 more bytes.
    if (header.length > cache.size())
        CORVANE_TRY(check_room(header.length - cache.size()));
    cache.assign(payload.begin() + driverapi::ItemHeader::kSize, payload.end());
    writer.put_u32(header.length);
    return Reply{kResultDone, std::move(writer).take(), ReplyEffect::None};
}

} // namespace corvane::simdrivers::mouse

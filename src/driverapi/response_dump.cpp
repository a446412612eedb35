/*
 * Turns response-block bytes into indented, readable text for diagnostics.
 * append_set_response_request checks the outer request block and passes its payload to
 * append_response_blocks, which validates each transfer block in turn and hands its contents to
 * append_response_block; that prints the header and actions, then walks the dataspace blocks
 * through append_dataspace. Each step checks a length before reading, reports a problem as a line
 * of text and stops at that level instead of failing. The display_* forms build the whole text
 * first and write it to standard error in one call.
 */
#include "driverapi/response_dump.h"

#include "driverapi/response_block.h"
#include "driverapi/transfer_block.h"
#include "platform/base/packed.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace corvane::driverapi {
namespace {

// Measures the text on a copy of the arguments, since a va_list can be consumed only once, then
// formats into the string with room for vsnprintf's NUL and trims that off; a format yielding 0
// characters or an error appends nothing.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length > 0) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, arguments);
        out.resize(start + static_cast<std::size_t>(length));
    }
    va_end(arguments);
}

// Clamps a span size to 32 bits for the transfer-block calls, so a span over 4 GiB is seen as 4
// GiB instead of wrapping to a small size.
uint32_t size32(std::size_t size) {
    return static_cast<uint32_t>(std::min<std::size_t>(size, std::numeric_limits<uint32_t>::max()));
}

void append_data_bytes(std::string& out, std::span<const uint8_t> data) {
    out += "            < ";
    for (std::size_t index = 0; index < data.size(); ++index) {
        // Sixteen bytes per line; %2x pads with a space, so 0x0a prints as " a".
        if (index != 0 && index % 16 == 0)
            out += "\n              ";
        appendf(out, "%2x ", data[index]);
    }
    out += " >\n";
}

// Dumps the dataspace block at the start of `bytes`; returns its length, or 0 when it is invalid.
uint32_t append_dataspace(std::string& out, long number, std::span<const uint8_t> bytes) {
    uint32_t payload_length = 0;
    // A failed check returns 0, which the caller's loop takes as its stop signal; an empty span,
    // as when the payload runs out before num_dataspaces blocks, ends here too.
    const uint8_t* payload = TDTransferValidate(bytes.data(), size32(bytes.size()), &payload_length);
    if (payload == nullptr) {
        appendf(out, "        Dataspace #%ld: <invalid>\n", number);
        return 0;
    }
    if (payload_length < kDataspaceHeaderSize) {
        appendf(out, "        Dataspace #%ld: Buffer too small (%ld) for header\n", number,
                long{payload_length});
    } else {
        base::ByteReader reader({payload, payload_length});
        const int16_t ds_index = reader.get_i16();
        const uint16_t ds_length = reader.get_u16();
        appendf(out, "        Dataspace #%ld: ds_index=%d, ds_length=%d\n", number, ds_index, ds_length);
        // Every byte after the header is printed, whatever ds_length says; a mismatch only adds a
        // note.
        const std::size_t actual = reader.remaining();
        if (ds_length != actual)
            appendf(out, "            Remaining block length (%ld) mismatches ds_length.\n",
                    static_cast<long>(actual));
        append_data_bytes(out, {payload + kDataspaceHeaderSize, actual});
    }
    // The validated block's full length, even when its header was too short, so the caller can
    // step to the next dataspace.
    return TDTransferBlockLength(bytes.data());
}

} // namespace

void append_set_response_request(std::string& out, std::span<const uint8_t> buffer) {
    uint32_t payload_length = 0;
    uint32_t request_code = 0;
    const uint8_t* payload =
        TDTransferValidateWithRequest(buffer.data(), size32(buffer.size()), &payload_length, &request_code);
    if (payload == nullptr) {
        out += "    Response request invalid\n";
        return;
    }
    appendf(out, "    API code = %ld\n", long{request_code});
    // The request code is already skipped in the payload, so the response blocks start at its
    // first byte.
    append_response_blocks(out, {payload, payload_length});
}

void append_response_blocks(std::string& out, std::span<const uint8_t> buffer) {
    std::size_t offset = 0;
    for (int number = 1; offset < buffer.size(); ++number) {
        const std::span<const uint8_t> rest = buffer.subspan(offset);
        uint32_t contents_length = 0;
        // Each block is checked against all bytes left, so its length never moves the offset past
        // the buffer; the first invalid block ends the whole dump.
        const uint8_t* contents = TDTransferValidate(rest.data(), size32(rest.size()), &contents_length);
        if (contents == nullptr) {
            appendf(out, "    Response Block #%d: <invalid>\n", number);
            return;
        }
        appendf(out, "    Response Block #%d:\n", number);
        append_response_block(out, {contents, contents_length});
        offset += TDTransferBlockLength(rest.data());
    }
}

void append_response_block(std::string& out, std::span<const uint8_t> payload) {
    if (payload.size() < response_block_header::kSize) {
        appendf(out, "        Buffer length (%ld) less than block header size\n",
                static_cast<long>(payload.size()));
        return;
    }
    base::ByteReader reader(payload);
    const response_block_header header = response_block_header::read_from(reader);
    const action_list_info& info = header.action_list_info;
    appendf(out, "        Button ID=%d, Mods=0x%x, Menuidx=%d\n", header.button_id, header.mods,
            header.menu_index);
    out += "        Response Name: " + info.name() + "\n";
    appendf(out, "        Response Flags=0x%x, Shortcut ID=%d\n", info.flags, info.short_cut);
    appendf(out, "        Num Actions=%d, Num Dataspaces = %d\n", header.num_actions, header.num_dataspaces);

    // Widened to size_t before multiplying, so 65535 actions of 16 bytes cannot overflow; when the
    // actions don't fit, neither actions nor dataspaces are printed.
    if (reader.remaining() < std::size_t{header.num_actions} * act_item::kSize) {
        appendf(out, "        Remaining Buffer length (%ld) less than action list size\n",
                static_cast<long>(reader.remaining()));
        return;
    }
    for (long number = 1; number <= header.num_actions; ++number) {
        const act_item item = act_item::read_from(reader);
        appendf(out, "        Action #%ld: act=%d, act_seq=%d, ch12=0x%x, mods=0x%x, extra_info=0x%lx\n",
                number, item.act, item.act_seq, item.ch12, item.mods,
                static_cast<unsigned long>(item.extra_info));
    }

    std::size_t position = reader.position();
    for (long number = 1; number <= header.num_dataspaces; ++number) {
        const uint32_t length = append_dataspace(out, number, payload.subspan(position));
        if (length == 0)
            break;
        position += length;
    }
    // Bytes after the last dataspace read, or after the point where an invalid one stopped the
    // loop, are reported by count.
    if (position < payload.size())
        appendf(out, "        Extra space (%ld bytes) in response block\n",
                static_cast<long>(payload.size() - position));
}

void display_set_response_request(std::span<const uint8_t> buffer) {
    std::string text;
    append_set_response_request(text, buffer);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void display_response_blocks(std::span<const uint8_t> buffer) {
    std::string text;
    append_response_blocks(text, buffer);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void display_response_block(std::span<const uint8_t> payload) {
    std::string text;
    append_response_block(text, payload);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace corvane::driverapi

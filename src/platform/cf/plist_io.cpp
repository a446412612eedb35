/*
 * Reads property lists from bytes or files, and writes them as XML. A file is opened, checked and
 * read in full within the size cap, then its bytes go to parse_property_list. That function picks
 * the binary reader or the XML parser by the opening bytes. Writing serializes through write_xml
 * and hands the text to replace_file.
 */
#include "platform/cf/plist_io.h"

#include "platform/base/unique_fd.h"
#include "platform/cf/internal/binary_plist.h"
#include "platform/cf/internal/libplist_bridge.h"
#include "platform/cf/internal/plist_common.h"
#include "platform/cf/internal/xml_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace corvane::cf {

using base::Error;
using base::Result;
using base::Status;
using internal::failure;
using internal::file_failure;
using internal::kBinaryMagic;
using internal::not_a_property_list;
using internal::parse_xml;

Result<Value> parse_property_list(std::span<const uint8_t> bytes, std::string_view source,
                                  const PlistLimits& limits) {
    // Example: with the default 16 MiB cap, an input one byte longer is refused before any
    // decoding starts.
    if (bytes.size() > limits.max_bytes || bytes.size() > std::numeric_limits<uint32_t>::max())
        return failure(kPlistTooLarge, source,
                       "file is larger than " + std::to_string(limits.max_bytes) + " bytes");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only bytes that begin with the binary magic go to the binary reader. Otherwise, input with
    // no '<' anywhere cannot be XML and is refused without calling the parser.
    if (text.starts_with(kBinaryMagic))
        return internal::read_binary_plist(bytes, source, limits);
    if (text.find('<') == std::string_view::npos)
        return not_a_property_list(source);
    return parse_xml(bytes, source, limits);
}

Result<Value> read_property_list_file(const std::filesystem::path& file, const PlistLimits& limits) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the reader.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return file_failure(file, "cannot open", errno);
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return file_failure(file, "cannot examine", errno);
    // A FIFO or device opened above is refused here, before any read.
    if (!S_ISREG(info.st_mode))
        return Error(base::kIoErr, file.string() + ": not a regular file");
    const std::string source = file.string();
    const std::string too_large = "file is larger than " + std::to_string(limits.max_bytes) + " bytes";
    if (static_cast<uint64_t>(info.st_size) > limits.max_bytes)
        return failure(kPlistTooLarge, source, too_large);

    // The file may grow while it is read; never read more than one byte past the limit.
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    while (true) {
        // The buffer starts at st_size + 1, so an unchanged file ends with a zero read and no
        // resize. If the file grew, the buffer doubles up to max_bytes + 1: a 10-byte file goes
        // 11, 22, 44 and so on. A full buffer of max_bytes + 1 bytes means the file is over the
        // limit.
        if (filled == bytes.size()) {
            if (bytes.size() > limits.max_bytes)
                return failure(kPlistTooLarge, source, too_large);
            bytes.resize(std::min(bytes.size() * 2, limits.max_bytes + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return file_failure(file, "cannot read", errno);
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    // parse_property_list checks the size again on the bytes actually read.
    return parse_property_list(bytes, source, limits);
}

Result<std::string> serialize_xml(const Value& value) {
    return internal::write_xml(value);
}

Status write_property_list_file(const std::filesystem::path& file, const Value& value, mode_t mode) {
    auto xml = serialize_xml(value);
    // The serializer's code is kept, and its text is prefixed with the file name in the "<source>:
    // <reason>" form the reader uses.
    if (!xml)
        return Error(xml.error().code(), file.string() + ": " + xml.error().context());
    return internal::replace_file(file, *xml, mode);
}

} // namespace corvane::cf

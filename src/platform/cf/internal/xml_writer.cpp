/*
 * Turns a Value tree into libplist's XML text, and replaces a file's contents atomically.
 * PlistBuilder walks the Value recursively and builds a libplist node tree, checking strings,
 * keys, dates and nesting as it goes. write_xml has libplist render that tree and refuses text
 * over the reader's size cap. replace_file does not use the builder: it writes a uniquely named
 * temporary beside the target, syncs it, renames it over the target and then syncs the folder.
 */
#include "platform/cf/internal/xml_writer.h"

#include "platform/base/macroman.h"
#include "platform/base/unique_fd.h"
#include "platform/cf/internal/plist_common.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace corvane::cf::internal {
namespace {

// Value to libplist.
class PlistBuilder {
public:
    explicit PlistBuilder(int max_depth) : max_depth_(max_depth) {}

    // Scalars map straight to libplist nodes; containers go through container(), which calls back
    // here for each child. The first error anywhere below stops the walk and is returned as it is,
    // so a null even deep inside an array fails the whole build.
    Result<PlistNode> build(const Value& value) {
        switch (value.type()) {
        case ValueType::Null:
            return Error(base::kParamErr, "a null value has no property-list form");
        case ValueType::Boolean:
            return PlistNode(plist_new_bool(*value.as_bool() ? 1 : 0));
        case ValueType::Integer:
            // libplist keeps integers as 64-bit patterns and writes them signed.
            return PlistNode(plist_new_uint(static_cast<uint64_t>(*value.as_integer())));
        case ValueType::Real:
            return PlistNode(plist_new_real(*value.as_real()));
        case ValueType::String: {
            CORVANE_TRY(check_text(*value.as_string(), "a string"));
            return PlistNode(plist_new_string(value.as_string()->c_str()));
        }
        case ValueType::Data: {
            const auto& bytes = *value.as_data();
            return PlistNode(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case ValueType::Date:
            return date(*value.as_date());
        case ValueType::Array:
        case ValueType::Dictionary:
            return container(value);
        }
        return Error(base::kParamErr, "unknown value type");
    }

private:
    // XML cannot hold U+0000, and libplist takes C strings.
    static Status check_text(const std::string& text, std::string_view what) {
        // The NUL check runs first, so text holding U+0000 gets kParamErr even though it is valid
        // UTF-8.
        if (text.find('\0') != std::string::npos)
            return Error(base::kParamErr, std::string(what) + " contains a NUL character");
        if (!base::utf8::is_valid(text))
            return Error(kPlistBadEncoding, "invalid UTF-8 in " + std::string(what));
        return {};
    }

    // The XML form holds whole seconds. libplist would round a fraction toward zero, which moves a date
    // before 2001 forward; the fraction is dropped here instead, rounding down.
    static Result<PlistNode> date(double absolute_time) {
        const double seconds = std::floor(absolute_time);
        // Example: -0.5 floors to -1 where truncation would give 0. NaN and infinities fail
        // isfinite, and any whole second outside int32 is refused rather than wrapped. The
        // sub-second argument is always 0.
        if (!std::isfinite(absolute_time) || seconds < std::numeric_limits<int32_t>::min() ||
            seconds > std::numeric_limits<int32_t>::max())
            return Error(base::kParamErr, "date out of range");
        return PlistNode(plist_new_date(static_cast<int32_t>(seconds), 0));
    }

    // A container is identified by the address of its Array or Dictionary, and path_ lists the
    // containers now open from the root down. Meeting one of them again is a cycle, which would
    // otherwise recurse without end. A container shared by two siblings is not on the path the
    // second time, so it is simply built twice.
    Result<PlistNode> container(const Value& value) {
        const void* identity = value.as_array() != nullptr ? static_cast<const void*>(value.as_array())
                                                           : static_cast<const void*>(value.as_dictionary());
        if (std::find(path_.begin(), path_.end(), identity) != path_.end())
            return Error(base::kParamErr, "a container holds itself");
        // With max_depth_ 256, the 256th nested container sees 255 entries and passes; the 257th
        // sees 256 and fails with kPlistTooDeep.
        if (static_cast<int>(path_.size()) >= max_depth_)
            return Error(kPlistTooDeep, too_deep_reason(max_depth_));
        path_.push_back(identity);
        auto node =
            value.as_array() != nullptr ? array(*value.as_array()) : dictionary(*value.as_dictionary());
        path_.pop_back();
        return node;
    }

    Result<PlistNode> array(const Array& array) {
        PlistNode node(plist_new_array());
        for (const Value& item : array) {
            auto child = build(item);
            if (!child)
                return child.error();
            // libplist's append takes ownership of the child node, so it is released from its
            // wrapper first.
            plist_array_append_item(node.get(), child->release());
        }
        return node;
    }

    Result<PlistNode> dictionary(const Dictionary& dictionary) {
        PlistNode node(plist_new_dict());
        for (const auto& [key, value] : dictionary) {
            CORVANE_TRY(check_text(key, "a dictionary key"));
            auto child = build(value);
            if (!child)
                return child.error();
            plist_dict_set_item(node.get(), key.c_str(), child->release());
        }
        return node;
    }

    int max_depth_;
    std::vector<const void*> path_;
};

// Loops because write may accept only part of the buffer, and each pass drops what was written. An
// interrupted call is retried. Any other failure returns false with errno still set by write, for
// the caller to report.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Eight characters, each picked by a random byte modulo 62 from the letters and digits: byte 200
// gives index 14, which is 'o'.
std::string random_suffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8] = {};
    // With GRND_NONBLOCK the call fails instead of waiting when the kernel's pool is not ready. A
    // short or failed read falls back to the clock mixed with the process id.
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // The name only has to be unlikely to collide; O_EXCL keeps a collision safe.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint64_t fallback = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32);
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string suffix;
    for (unsigned char byte : random)
        suffix.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    return suffix;
}

} // namespace

Result<std::string> write_xml(const Value& value) {
    // These are the same defaults the reader takes, so text written here passes the reader's depth
    // and size checks.
    const PlistLimits limits;
    auto root = PlistBuilder(limits.max_depth).build(value);
    if (!root)
        return root.error();
    CLocaleScope c_locale;
    char* xml = nullptr;
    uint32_t length = 0;
    // The return of plist_to_xml is not used; a null buffer afterwards is taken as failure.
    plist_to_xml(root->get(), &xml, &length);
    if (xml == nullptr)
        return Error(base::kCoreFoundationUnknownErr, "the XML writer failed");
    std::string text(xml, length);
    plist_to_xml_free(xml);
    // Never write what the reader would refuse.
    if (text.size() > limits.max_bytes)
        return Error(kPlistTooLarge,
                     "property list is larger than " + std::to_string(limits.max_bytes) + " bytes");
    return text;
}

// The temporary lives in the target's folder, so the rename stays within one file system, where a
// POSIX rename replaces the name atomically. O_EXCL refuses an existing name and O_NOFOLLOW
// refuses a symlink. Up to 16 names are tried; only EEXIST moves on to the next name, and any
// other open error is returned at once.
Status replace_file(const std::filesystem::path& file, std::string_view contents, mode_t mode) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Example: "prefs.plist" gives ".prefs.plist.tmp-" followed by eight random characters.
        temporary = folder / ("." + file.filename().string() + ".tmp-" + random_suffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return file_failure(file, "cannot create a temporary file", errno);
    }
    if (fd < 0)
        return file_failure(file, "cannot create a temporary file", EEXIST);

    base::UniqueFd temporary_fd(fd);
    // Each argument is evaluated before the lambda runs, so the close and unlink inside it cannot
    // change the errno that is reported. The close is skipped once temporary_fd.close() has
    // already run, as when rename fails.
    auto abandon = [&](std::string_view what, int error) {
        if (temporary_fd.get() >= 0)
            temporary_fd.close();
        ::unlink(temporary.c_str());
        return file_failure(file, what, error);
    };
    // The mode is set before the sync, so that it is as durable as the contents.
    if (!write_all(temporary_fd.get(), contents))
        return abandon("cannot write", errno);
    // mode & 07777 keeps only the permission, set-id and sticky bits. fchmod is not subject to the
    // umask, so the result is exactly those bits, not the 0600 used at creation.
    if (fchmod(temporary_fd.get(), mode & 07777) != 0)
        return abandon("cannot set the mode", errno);
    if (fsync(temporary_fd.get()) != 0)
        return abandon("cannot write", errno);
    // Close is checked too, since some file systems report a write error only at close.
    if (temporary_fd.close() != 0)
        return abandon("cannot write", errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return abandon("cannot replace", errno);

    // The new name is in place; syncing the folder makes the rename itself durable. Some file systems
    // cannot sync a folder, and the file is already replaced, so a failure here is not reported.
    base::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() >= 0)
        (void)fsync(folder_fd.get());
    return {};
}

} // namespace corvane::cf::internal

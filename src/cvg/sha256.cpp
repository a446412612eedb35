/*
 * Computes SHA-256 digests as lowercase hex for a byte span, an open descriptor or a path. Shared
 * `start` and `finish` helpers wrap the OpenSSL EVP calls, and an empty string from `finish` marks
 * failure. The path variant opens the file, checks it is a regular file, delegates to the
 * descriptor reader and closes the descriptor itself.
 */
#include "cvg/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace corvane::cvg {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Two lowercase digits per byte, high nibble first; 32 SHA-256 bytes give 64 characters.
std::string hex_of(const unsigned char* digest, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

// Returns null when either allocation or initialisation fails, so callers test one condition.
DigestContext start() {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

std::string finish(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty string signals failure; a real digest is never empty.
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return {};
    return hex_of(digest, length);
}

} // namespace

// An empty span still yields the digest of empty input. The only failure signal is an empty
// result.
std::string sha256_hex(std::span<const uint8_t> bytes) {
    DigestContext context = start();
    if (!context)
        return {};
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish(context.get());
}

// Reads from the descriptor's current offset to end of file; the descriptor is neither rewound nor
// closed.
base::Result<std::string> sha256_hex_of_fd(int fd) {
    DigestContext context = start();
    if (!context)
        return base::Error(base::kMemFullErr, "cannot start a SHA-256 digest");
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return base::Error(base::kIoErr, "cannot read the file");
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    }
    std::string hex = finish(context.get());
    if (hex.empty())
        return base::Error(base::kIoErr, "cannot finish the SHA-256 digest");
    return hex;
}

base::Result<std::string> sha256_hex_of_file(const std::filesystem::path& file) {
    // Non-blocking, so a FIFO planted at the path is refused instead of hanging the caller.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    // O_NOFOLLOW makes a symbolic link as the last path component fail to open, which reports
    // kIoErr.
    if (fd < 0)
        return base::Error(errno == ENOENT ? base::kFnfErr : base::kIoErr, "cannot open " + file.string());
    struct stat info {};
    // Preset to kParamErr, so a failing fstat is also reported as not a regular file.
    base::Result<std::string> result = base::Error(base::kParamErr, "not a regular file: " + file.string());
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        result = sha256_hex_of_fd(fd);
    ::close(fd);
    // The descriptor is already closed on both branches before returning.
    return result;
}

// Exactly 64 lowercase hex digits, the form `hex_of` produces; uppercase digits are rejected.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace corvane::cvg

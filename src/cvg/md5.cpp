/*
 * Computes a file's MD5 as lowercase hex and compares it with an expected value. The file is
 * opened read-only and non-blocking, checked to be a regular file, and streamed in 64 KiB chunks
 * through an OpenSSL EVP digest. `check_md5` drops any error as a mismatch and logs the digest at
 * the info level.
 */
#include "cvg/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace corvane::cvg {
namespace {

// Closes the descriptor on every return path; a failed open leaves -1 and nothing is closed.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

base::Result<std::string> md5_hex_of_file(const std::filesystem::path& file) {
    // Non-blocking open, so a FIFO at the path is refused instead of hanging the caller.
    FdCloser guard{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    // errno is read straight after open, before any other call can change it.
    if (guard.fd < 0)
        return base::Error(errno == ENOENT ? base::kFnfErr : base::kIoErr, "cannot open " + file.string());
    // Symbolic links are followed, and the test applies to the target. Directories, devices and
    // FIFOs are refused here, before any read.
    struct stat info {};
    if (::fstat(guard.fd, &info) != 0)
        return base::Error(base::kIoErr, "cannot examine " + file.string());
    if (!S_ISREG(info.st_mode))
        return base::Error(base::kParamErr, "not a regular file: " + file.string());

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return base::Error(base::kMemFullErr, "cannot start an MD5 digest");
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        ssize_t count = ::read(guard.fd, buffer.data(), buffer.size());
        // Interrupted or would-block reads are retried at once.
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return base::Error(base::kIoErr, "cannot read " + file.string());
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return base::Error(base::kIoErr, "cannot finish the MD5 digest");
    // Each byte becomes two digits, high nibble first; MD5's 16 bytes give 32 characters.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

bool check_md5(std::string_view expected, const std::filesystem::path& file, Diagnostics& diagnostics) {
    // Empty inputs return false without touching the file.
    if (expected.empty() || file.empty())
        return false;
    auto digest = md5_hex_of_file(file);
    // Open or read errors are not logged; they read as a mismatch.
    if (!digest.ok())
        return false;
    diagnostics.info("checkMD5:forFile: %s got result %s", file.c_str(), digest->c_str());
    // Exact comparison, so an uppercase expected digest never matches.
    if (*digest == expected)
        return true;
    diagnostics.info("...did not match expected MD5: %.*s", static_cast<int>(expected.size()),
                     expected.data());
    return false;
}

} // namespace corvane::cvg

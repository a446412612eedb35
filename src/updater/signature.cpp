/*
 * Turns the shipped base64 public key into 32 raw bytes and checks detached Ed25519 signatures
 * with OpenSSL's EVP interface. Keys and contexts live in unique_ptrs with these deleters, so each
 * early return frees whatever was already allocated.
 */
#include "updater/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::updater {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool is_base64_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

base::Result<PublicKey> decode_public_key(std::string_view base64) {
    while (!base64.empty() && (base64.front() == ' ' || base64.front() == '\n' || base64.front() == '\t'))
        base64.remove_prefix(1);
    // After trimming, the text must be exactly 44 characters: 43 from the base64 alphabet, then
    // "=". Inner whitespace or a second "=" is refused here.
    while (!base64.empty() && (base64.back() == ' ' || base64.back() == '\n' || base64.back() == '\t'))
        base64.remove_suffix(1);
    // 32 bytes are 43 characters and one "=" of padding.
    if (base64.size() != 44 || base64[43] != '=')
        return base::Error(base::kParamErr, "the public key is not the base64 text of 32 bytes");
    for (size_t i = 0; i < 43; ++i) {
        if (!is_base64_character(base64[i]))
            return base::Error(base::kParamErr, "the public key is not base64");
    }
    std::string text(base64);
    // Four base64 characters make three bytes, so 44 characters decode to 33, which fits in these
    // 48.
    std::vector<unsigned char> decoded(48);
    int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as a zero byte.
    if (length != 33)
        return base::Error(base::kParamErr, "the public key is not the base64 text of 32 bytes");
    PublicKey key{};
    // Only the first 32 bytes are kept; the 33rd comes from the padding.
    std::copy(decoded.begin(), decoded.begin() + kEd25519PublicKeySize, key.begin());
    return key;
}

bool verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                      const PublicKey& key) {
    if (signature.size() != kEd25519SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!public_key)
        return false;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest type is given and the message goes to
    // EVP_DigestVerify in a single call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return false;
    // Only a result of 1 is a match. Both 0 (bad signature) and negative errors give false.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

} // namespace corvane::updater

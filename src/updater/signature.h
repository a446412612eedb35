// Signed update information: the update information file is published with a detached Ed25519
// signature beside it ("<file>.sig", the 64 raw signature bytes), made with the publisher's private key
// over the file's exact bytes. The updater ships only the public key, as the base64 text of its 32 raw
// bytes ("UpdatePublicKey" of the updater's property file). Nothing from the file is used before its
// signature is verified.
//
// Plain functions over bytes; no callbacks.
#pragma once

#include "platform/base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::updater {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using PublicKey = std::array<uint8_t, kEd25519PublicKeySize>;

// The key from its base64 text (blanks around it allowed). kParamErr when it is not 32 bytes of base64.
base::Result<PublicKey> decode_public_key(std::string_view base64);

// Whether `signature` is a valid Ed25519 signature of `message` under `key`. A signature of any other
// length is not valid.
bool verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                      const PublicKey& key);

} // namespace corvane::updater

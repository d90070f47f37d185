#include "platform/auth/Digest.h"

#include <sodium.h>

#include <stdexcept>

namespace tessaron {

std::string Sha256Base64(std::string_view bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(sizeof digest, kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), digest, sizeof digest, kVariant);
    text.resize(text.find('\0'));
    return text;
}

}  // namespace tessaron

/*
 * Computes SHA-256 with libsodium, either in one call or through an object whose state lives in a
 * raw byte array, viewed as libsodium's type by one helper.
 */
#include "platform/auth/Digest.h"

#include <sodium.h>

#include <stdexcept>

namespace tessaron {

std::string Sha256Base64(std::string_view bytes) {
    // Repeated calls are harmless: libsodium returns 1 when already started, and only a negative
    // result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length includes the terminating NUL: 45 for a 32-byte digest. The resize below
    // cuts the text to 44.
    std::string text(sodium_base64_encoded_len(sizeof digest, kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), digest, sizeof digest, kVariant);
    text.resize(text.find('\0'));
    return text;
}

namespace {

crypto_hash_sha256_state* StateOf(std::array<unsigned char, 128>& bytes) {
    // Stops the build if libsodium's state outgrows the array.
    static_assert(sizeof(crypto_hash_sha256_state) <= 128);
    return reinterpret_cast<crypto_hash_sha256_state*>(bytes.data());
}

}  // namespace

Sha256::Sha256() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_hash_sha256_init(StateOf(m_state));
}

void Sha256::Update(const void* data, std::size_t size) {
    crypto_hash_sha256_update(StateOf(m_state), static_cast<const unsigned char*>(data), size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(StateOf(m_state), digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // Finishing uses up the state, so it is set up again for the next digest.
    crypto_hash_sha256_init(StateOf(m_state));
    return std::string(hex, 2 * sizeof digest);
}

}  // namespace tessaron

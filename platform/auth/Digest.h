// Content digests: SHA-256 of a text in base64, the form in which a Content-Security-Policy
// names an inline script or style that a page may run ('sha256-...'), and SHA-256 over bytes that
// come a piece at a time (files and archives checked as they stream), in hex.
//
// Thread safety: a Sha256 is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaron {

// The SHA-256 digest of the bytes, base64 with padding (44 characters).
std::string Sha256Base64(std::string_view bytes);

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest in 64 lower-case hex digits; the object starts afresh after it.
    std::string HexDigest();

private:
    alignas(64) std::array<unsigned char, 128> m_state{};  // crypto_hash_sha256_state
};

}  // namespace tessaron

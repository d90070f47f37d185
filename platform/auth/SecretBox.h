// Secrets kept at rest: a 32-byte key in a file only the server's account may read, and texts
// sealed with it (XSalsa20-Poly1305, a fresh random nonce per text). A sealed text is printable
// (URL-safe base64 without padding) and carries its nonce, so it can stand inside a
// "key=value;..." text of the database.
//
// Thread-safety: plain functions; the key is passed in by the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

inline constexpr size_t kSecretKeyBytes = 32;

// Reads the key from `file`; when the file does not exist, creates it (mode 0600, never
// following a link or reusing a planted file) with a fresh random key. Nothing when the file
// cannot be read or created, or does not hold a key of the right size.
std::optional<std::string> LoadOrCreateSecretKey(const std::filesystem::path& file);

// The sealed form of `plain`; `key` must be kSecretKeyBytes long.
std::string SealSecret(std::string_view key, std::string_view plain);

// The plain text of a sealed form; nothing when `sealed` is not one sealed with `key` (other
// text, damaged, or sealed with another key).
std::optional<std::string> OpenSealedSecret(std::string_view key, std::string_view sealed);

}  // namespace tessaron

// Secrets of the server: random passwords and keys, their constant-time comparison, and files
// that only the server's account may read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaron {

// A random text of `length` characters from [A-Za-z0-9], drawn from the kernel's random source.
// Throws std::runtime_error when the source cannot be read.
std::string RandomSecret(size_t length);

// `bytes` random bytes from the kernel's random source as lower-case hexadecimal (2 x bytes
// characters). Throws std::runtime_error when the source cannot be read.
std::string RandomHex(size_t bytes);

// Compares in time that depends only on the lengths, so an answer's timing tells nothing
// about how much of a secret a guess got right.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A keyed digest (BLAKE2b, 16 bytes) of `message` as lower-case hexadecimal: it tells whether two
// messages were the same without showing either, and only to those who hold the key.
std::string KeyedDigestHex(std::string_view key, std::string_view message);

// Creates `path` readable and writable by its owner only (0600) and writes `content`; an
// existing file is refused (false), so a planted link or file is never followed or reused.
bool WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view content);

// Reads a file that only its owner may read or write (a key file) into `content`, at most
// `maxBytes` and one byte more (so the caller can tell a longer file). Refused, with `error` naming
// the file (`what`, e.g. "the trusted key file") and the cause, when it is a link, not a regular
// file, or open to its group or others.
bool ReadOwnerOnlyFile(const std::filesystem::path& path, const std::string& what,
                       std::size_t maxBytes, std::string& content, std::string& error);

}  // namespace tessaron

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

// Creates `path` readable and writable by its owner only (0600) and writes `content`; an
// existing file is refused (false), so a planted link or file is never followed or reused.
bool WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tessaron

// Password hashes as the users table keeps them: Argon2id strings ("$argon2id$...", libsodium's
// crypto_pwhash_str) of 2 passes and 19 MiB, the recommended minimum, so that checking one costs
// tens of milliseconds and not seconds. Each hash carries its own salt and parameters.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

// A fresh hash (new salt each call) of the password's bytes. Throws std::bad_alloc when the
// memory the hash needs cannot be had, std::runtime_error when libsodium cannot start.
std::string HashPassword(std::string_view password);

// True when `hash` is a hash of `password`; false for anything else, a malformed hash included.
bool VerifyPasswordHash(const std::string& hash, std::string_view password);

// True when `text` has the form of a hash (it begins with "$argon2id$").
bool IsPasswordHash(std::string_view text);

}  // namespace tessaron

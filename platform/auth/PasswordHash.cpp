/*
 * Makes and checks password hashes through libsodium, which both paths start before use; a stored
 * text has to pass the prefix and length tests before the verifier sees it.
 */
#include "platform/auth/PasswordHash.h"

#include <sodium.h>

#include <new>
#include <stdexcept>

namespace tessaron {
namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u * 1024u * 1024u;
constexpr std::string_view kPrefix = "$argon2id$";

// The static result makes sodium_init run once even when threads arrive together, and a failed
// start throws again on each later call.
void InitSodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

bool IsPasswordHash(std::string_view text) {
    return text.substr(0, kPrefix.size()) == kPrefix;
}

std::string HashPassword(std::string_view password) {
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
        throw std::bad_alloc();
    return out;
}

bool VerifyPasswordHash(const std::string& hash, std::string_view password) {
    // crypto_pwhash_STRBYTES counts the closing zero, so a real hash is shorter.
    if (!IsPasswordHash(hash) || hash.size() >= crypto_pwhash_STRBYTES) return false;
    InitSodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tessaron

#include "server/directory/PasswordVerifier.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tessaron::server {

namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u * 1024u * 1024u;
constexpr char kPrefix[] = "$argon2id$";

void InitSodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Constant-time comparison of two byte strings of possibly different length.
bool SameBytes(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

bool IsPasswordVerifier(const CString& stored) {
    return stored.ToUtf8().rfind(kPrefix, 0) == 0;
}

CString MakePasswordVerifier(const CString& password) {
    InitSodium();
    const std::string utf8 = password.ToUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.data(), utf8.size(), kOpsLimit, kMemLimit) != 0)
        throw std::bad_alloc();
    return CString::FromUtf8(out);
}

bool CheckPasswordAgainst(const CString& stored, const CString& password) {
    const std::string given = password.ToUtf8();
    const std::string value = stored.ToUtf8();
    if (IsPasswordVerifier(stored)) {
        InitSodium();
        if (value.size() >= crypto_pwhash_STRBYTES) return false;
        return crypto_pwhash_str_verify(value.c_str(), given.data(), given.size()) == 0;
    }
    return SameBytes(value, given);
}

}  // namespace tessaron::server

namespace tessaron::server {
namespace {

class Inline : public PasswordWork {
public:
    CString Verifier(const CString& password) override { return MakePasswordVerifier(password); }
    bool Matches(const CString& stored, const CString& password) override {
        return CheckPasswordAgainst(stored, password);
    }
};

}  // namespace

PasswordWork& InlinePasswordWork() {
    static Inline work;
    return work;
}

}  // namespace tessaron::server

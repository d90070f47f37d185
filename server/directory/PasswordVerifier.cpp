/*
 * Makes and checks the password values of user accounts, and offers the same two operations as a
 * PasswordWork object that runs them at once on the calling thread. The form of the stored value
 * alone decides how a password is checked.
 */
#include "server/directory/PasswordVerifier.h"

#include <string>

#include "platform/auth/PasswordHash.h"
#include "platform/auth/Secret.h"

namespace tessaron::server {

bool IsPasswordVerifier(const CString& stored) {
    return IsPasswordHash(stored.ToUtf8());
}

CString MakePasswordVerifier(const CString& password) {
    return CString::FromUtf8(HashPassword(password.ToUtf8()));
}

bool CheckPasswordAgainst(const CString& stored, const CString& password) {
    const std::string given = password.ToUtf8();
    const std::string value = stored.ToUtf8();
    // A value in hash form is never compared as plain text, so giving the stored verifier itself
    // as the password does not match.
    if (IsPasswordHash(value)) return VerifyPasswordHash(value, given);
    return ConstantTimeEquals(value, given);
}

}  // namespace tessaron::server

namespace tessaron::server {
namespace {

// Want keeps its empty default, since Verifier does the work when asked.
class Inline : public PasswordWork {
public:
    CString Verifier(const CString& password) override { return MakePasswordVerifier(password); }
    bool Matches(const CString& stored, const CString& password) override {
        return CheckPasswordAgainst(stored, password);
    }
};

}  // namespace

const CString& StandInVerifier() {
    // Made once with MakePasswordVerifier of a random password, which was then forgotten.
    static const CString verifier(
        u"$argon2id$v=19$m=19456,t=2,p=1$UlPHf2QZYqMjorqhx3qxZA$"
        u"Ctd/4ezHScusYP3ah+DMcrAwfWp1HfMWc8Oi2WZueqM");
    return verifier;
}

PasswordWork& InlinePasswordWork() {
    static Inline work;
    return work;
}

}  // namespace tessaron::server

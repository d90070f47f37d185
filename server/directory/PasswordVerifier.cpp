#include "server/directory/PasswordVerifier.h"

#include <string>

#include "platform/auth/PasswordHash.h"
#include "platform/auth/Secret.h"

namespace tessaron {

bool IsPasswordVerifier(const CString& stored) {
    return IsPasswordHash(stored.ToUtf8());
}

CString MakePasswordVerifier(const CString& password) {
    return CString::FromUtf8(HashPassword(password.ToUtf8()));
}

bool CheckPasswordAgainst(const CString& stored, const CString& password) {
    const std::string given = password.ToUtf8();
    const std::string value = stored.ToUtf8();
    if (IsPasswordHash(value)) return VerifyPasswordHash(value, given);
    return ConstantTimeEquals(value, given);
}

}  // namespace tessaron

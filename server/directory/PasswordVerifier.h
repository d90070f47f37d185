// Password verifiers of USER_PWD: Argon2id strings ("$argon2id$..."), 2 passes and 19 MiB, so
// that one login costs the single worker thread tens of milliseconds. A stored value that is not
// such a string is a plain password from before verifiers (or written by hand) and still checks,
// compared with case.
#pragma once

#include "platform/text/String.h"

namespace tessaron::server {

// A fresh verifier (new salt each call) of the password.
CString MakePasswordVerifier(const CString& password);

// True when `stored` is a verifier of `password`, or a plain value equal to it.
bool CheckPasswordAgainst(const CString& stored, const CString& password);

// True when `stored` has the form of a verifier.
bool IsPasswordVerifier(const CString& stored);

}  // namespace tessaron::server

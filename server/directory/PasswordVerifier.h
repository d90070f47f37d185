// Password verifiers of USER_PWD: Argon2id strings ("$argon2id$..."), 2 passes and 19 MiB, so
// that one costs tens of milliseconds. A stored value that is not such a string is a plain
// password from before verifiers (or written by hand) and still checks, compared with case.
#pragma once

#include "platform/text/String.h"

namespace tessaron::server {

// A fresh verifier (new salt each call) of the password.
CString MakePasswordVerifier(const CString& password);

// True when `stored` is a verifier of `password`, or a plain value equal to it.
bool CheckPasswordAgainst(const CString& stored, const CString& password);

// True when `stored` has the form of a verifier.
bool IsPasswordVerifier(const CString& stored);

// A verifier with the parameters of every stored one, of a random password nobody knows: what the
// login of an account that does not exist is checked against, so that it costs what the check of
// a real one costs.
const CString& StandInVerifier();

// Where an operation has its verifiers made and checked. The server's requests do it off the
// worker thread: a call whose work is not done yet parks the request (it leaves by exception
// and is run again once the work is done). InlinePasswordWork does it at once, on the caller's
// thread, for set-up tools and tests.
class PasswordWork {
public:
    virtual ~PasswordWork() = default;
    // A new verifier of the password.
    virtual CString Verifier(const CString& password) = 0;
    // CheckPasswordAgainst(stored, password).
    virtual bool Matches(const CString& stored, const CString& password) = 0;
    // Starts the verifier of a password that Verifier will ask for, so that the verifiers of a
    // list are made side by side.
    virtual void Want(const CString& password) { (void)password; }
};

PasswordWork& InlinePasswordWork();

}  // namespace tessaron::server

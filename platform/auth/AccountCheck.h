// Checks an operating-system account's password through PAM, in place of the Windows
// account check of the login. The service file comes from a folder the project ships beside the
// program (pam_start_confdir), so nothing needs to be installed in /etc/pam.d; a setting may name
// another folder.
//
// Thread-safety: each call builds its own PAM transaction; calls may run on any thread.
// Only root can check accounts other than the caller's own (pam_unix's helper rule).
#pragma once

#include <string>

namespace tessaron {

struct PamSettings {
    std::string service = "tessaron";  // name of the service file inside configDir
    std::string configDir;             // folder holding the service file; empty: /etc/pam.d
};

// The folder of the service file as installed: "pam" in the running program's folder.
std::string DefaultPamConfigDir();

// TRUE when PAM authenticates `user` with `password` and its account check passes.
// An empty user or password is refused without asking PAM. PAM's delay after a failure
// is switched off for the transaction, so a wrong password answers at once.
bool CheckAccountPassword(const PamSettings& settings, const std::string& user,
                          const std::string& password);

}  // namespace tessaron

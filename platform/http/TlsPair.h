// A TLS certificate and its private key checked as the web tier will load them (PEM files, the
// certificate chain and the key that must match its first certificate), so that a tool can refuse
// a pair before it writes a profile that names it.
//
// Thread safety: stateless; may be called from any thread.
#pragma once

#include <string>

namespace tessaron {

// Empty when the certificate chain and the key load and match; else why not (OpenSSL's reason).
std::string CheckTlsPair(const std::string& certificateFile, const std::string& keyFile);

}  // namespace tessaron

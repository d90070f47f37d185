// Content digests: SHA-256 of a text in base64, the form in which a Content-Security-Policy
// names an inline script or style that a page may run ('sha256-...').
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

// The SHA-256 digest of the bytes, base64 with padding (44 characters).
std::string Sha256Base64(std::string_view bytes);

}  // namespace tessaron

// Character classes of the condition language, for UTF-16 code units: letters and decimal digits
// of any script (so that field names in Chinese or with accents read as names), and white space.
// Each code unit is classified on its own; a surrogate half is neither letter nor digit.
#pragma once

namespace tessaron::server {

namespace expr {

bool IsLetter(char16_t c);
bool IsDigit(char16_t c);  // a decimal digit of any script
bool IsLetterOrDigit(char16_t c);
bool IsSpace(char16_t c);

}  // namespace expr

}  // namespace tessaron::server

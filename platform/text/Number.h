// Reading a decimal floating-point number from text, as std::from_chars reads a double. The
// browser's standard library has no floating-point from_chars; there the C library's strtod
// reads it (its "C" locale is the only one in the browser), with the same results for the texts
// the callers build: decimal digits, an optional point, an optional exponent.
#pragma once

#include <charconv>

#include "platform/text/String.h"

namespace tessaron {

// Reads a double from [first, last) in std::from_chars' general format. Out of range (too big,
// or too small to be anything but zero) gives std::errc::result_out_of_range and leaves `value`.
std::from_chars_result FromCharsDouble(const char* first, const char* last, double& value);

// The strtod form of FromCharsDouble, used where the standard library has no floating-point
// from_chars; built everywhere so that it is tested against from_chars.
std::from_chars_result FromCharsDoubleByStrtod(const char* first, const char* last, double& value);

// A number in the server's form ("1234.5", "-3", ".5") shown with `mark` and, when `decimals`
// is 0 or more, padded with zeros to that many decimals ("1234,50"); digits are never cut. A text
// that is not in the server's form (empty, "1e+20", "inf") is given back as it is.
CString ShowNumber(const CString& stored, char16_t mark, int decimals);

}  // namespace tessaron

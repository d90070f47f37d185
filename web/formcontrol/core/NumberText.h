// Numbers as people write them: the decimal mark of a language, a typed number read into the
// text the server takes ("." before the decimals, no grouping), and a stored number shown with
// the mark and as many decimals as its field declares. Pure functions, reentrant.
//
// A text is read with one mark only. The other mark is never taken for a decimal mark, nor
// skipped as a thousands separator: "64,90" where "." is the mark (or "1.234" where "," is) is
// refused, so that an amount is never multiplied or divided by a power of ten without a word.
#pragma once

#include <optional>
#include <string_view>

#include "platform/text/Number.h"
#include "platform/text/String.h"

namespace pelto {

// The decimal mark of a language: a user's language setting ("EN", "CH") or a browser's
// language tag ("de-DE", "fr", "en-US", "de-CH"). '.' for an empty or unknown one.
char16_t DecimalMarkOf(const CString& language);
// The language an Accept-Language header puts first ("de-DE" of "de-DE,de;q=0.9,en;q=0.8");
// empty for none or "*".
CString FirstAcceptedLanguage(std::string_view header);

// The decimal mark of a web session: the user's language setting when there is one, else the
// language the browser puts first in its Accept-Language header.
char16_t DecimalMarkOfSession(const CString& userLanguage, std::string_view acceptLanguage);

// Why a typed text is not a number.
enum class NumberFault {
    kNone,
    kNotANumber,  // a character that is no digit, sign or the mark, or no digit at all
    kOtherMark,   // the mark of other languages ("," where "." is the mark, or the reverse)
    kTwoMarks,    // a second decimal mark
    kMisplacedSign,
};

struct NumberReading {
    NumberFault fault = NumberFault::kNone;
    CString text;  // the number as the server takes it: optional "-", digits, "." and digits
    bool ok() const { return fault == NumberFault::kNone; }
};

// Reads what was typed with `mark` as the decimal mark: blanks at both ends are cut; then an
// optional "+" or "-", digits, at most one mark and digits (at least one digit in all). An empty
// text reads as an empty number.
NumberReading ReadNumber(const CString& typed, char16_t mark);

// Shows a stored number with the mark and its field's decimals (platform/text/Number.h).
using tessaron::ShowNumber;

}  // namespace pelto

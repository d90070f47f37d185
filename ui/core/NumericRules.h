// The rules of the numeric edit (CQEdit) without a window: the canonical form of a numeric text,
// which typed characters are taken, the range check on leaving the control and its message.
//
// A numeric text has at most `integerDigits` digits before the point and `decimalDigits` after
// it, and a leading "-" when the sign is allowed. Typing is held to those counts; formatting keeps
// the sign and every integer digit, so a value that arrives longer than the format is never
// silently changed into another number.
#pragma once

#include "platform/text/String.h"

namespace zintab {

struct NumericFormat {
    int integerDigits = 3;
    int decimalDigits = 3;
    bool signAllowed = false;
};

// The canonical form: leading zeros dropped ("0" for no digits), the sign kept, the decimals cut
// or padded to exactly `decimalDigits`; no point when `decimalDigits` is 0.
CString FormatNumericText(const CString& text, const NumericFormat& format);

// What the edit state is when a character arrives: its text and selection [selStart, selEnd);
// with no selection both are the caret.
struct EditState {
    CString text;
    int selStart = 0;
    int selEnd = 0;
};

enum class KeyVerdict {
    Refuse,   // not taken; the control beeps
    Drop,     // not taken, silently (Tab)
    Default,  // the edit inserts it (replacing the selection) or deletes (Backspace)
    Rewrite,  // the control writes `text` itself and puts the caret at `caret`
};

struct KeyResult {
    KeyVerdict verdict = KeyVerdict::Refuse;
    bool modified = false;  // the control's modified flag is set
    int caretFirst = -1;    // >= 0: the caret moves there before anything else
    CString text;           // Rewrite only
    int caret = 0;          // Rewrite only
};

struct KeyContext {
    bool readOnly = false;
    bool numericMode = false;
    NumericFormat format;
};

// The verdict on one typed character (Backspace is u'\b', Tab u'\t').
KeyResult NumericKey(const EditState& state, char16_t ch, const KeyContext& context);

// The state after the edit's own handling of an accepted character (for callers without a window).
EditState ApplyDefaultKey(const EditState& state, char16_t ch);

struct Limits {
    bool hasMin = false;
    double min = 0;
    bool hasMax = false;
    double max = 0;
};

// The value of a text as the edit reads it (a leading number; 0 when there is none).
double NumericValue(const CString& text);

// The text saved when the control gets the focus: with both limits present the value is clamped
// into them (written with "%f") and formatted.
CString SavedTextOnFocus(const CString& text, const NumericFormat& format, const Limits& limits);

// True when the value of `text` lies outside a limit that is present.
bool IsOutOfRange(const CString& text, const Limits& limits);

// The out-of-range message: the pattern ("Input range%%%sf--%%%sf") is first filled with
// "%d.%d" of the digit counts, then with minimum and maximum.
CString RangeMessage(const CString& pattern, const NumericFormat& format, const Limits& limits);

}  // namespace zintab

/*
 * Brings numeric text into one form, judges typed characters and checks values against limits.
 * NumericKey changes nothing itself: it returns a verdict, and on Default the edit makes the
 * change, which ApplyDefaultKey imitates on an EditState. Formatting works on characters, so long
 * integers lose no digits, while the limit checks convert the text to a double.
 */
#include "ui/core/NumericRules.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zintab {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

// With three decimals "-007.5" becomes "-7.500" and an empty text becomes "0.000". The integer
// part ends at its first character that is not a digit, so "12a4.5" gives "12.500". A minus stays
// even before zero.
CString FormatNumericText(const CString& text, const NumericFormat& format) {
    const int point = text.Find(u'.');
    CString integer = point < 0 ? text : text.Left(point);
    CString decimals = point < 0 ? CString() : text.Mid(point + 1);

    // Sign and the leading run of digits; zeros in front of the first other digit go.
    const bool negative = !integer.IsEmpty() && integer[0] == u'-';
    std::u16string digits;
    for (int i = negative ? 1 : 0; i < integer.GetLength() && IsDigit(integer[i]); ++i) {
        if (digits.empty() && integer[i] == u'0') continue;
        digits += integer[i];
    }
    if (digits.empty()) digits = u"0";
    CString result = negative ? CString(u"-") + CString(digits) : CString(digits);

    if (format.decimalDigits <= 0) return result;
    // Surplus decimals are cut, not rounded: "1.2399" becomes "1.239" with three.
    decimals = decimals.Left(format.decimalDigits);
    while (decimals.GetLength() < format.decimalDigits) decimals += u'0';
    return result + u"." + decimals;
}

// The result starts as Refuse, so an early return that sets no verdict refuses the character. The
// order of the tests matters: read-only comes before all else, and the mode is settled before any
// numeric rule applies.
KeyResult NumericKey(const EditState& in, char16_t ch, const KeyContext& context) {
    KeyResult r;
    if (context.readOnly) return r;
    if (!context.numericMode) {
        r.verdict = ch == u'\'' ? KeyVerdict::Refuse : KeyVerdict::Default;
        return r;
    }
    if (ch == u'\t') {
        r.verdict = KeyVerdict::Drop;
        return r;
    }
    const bool handled = IsDigit(ch) || ch == u'+' || ch == u'-' || ch == u'.' || ch == u'\b';
    if (!handled) return r;
    r.modified = true;

    EditState s = in;
    const CString& text = s.text;
    const bool leadingMinus = !text.IsEmpty() && text[0] == u'-';
    // A digit typed in front of the minus would give "5-12". The caret goes to the end instead,
    // and caretFirst tells the control to do the same, so the checks below and the edit use one
    // position.
    if (leadingMinus && s.selStart == s.selEnd && s.selStart == 0) {
        s.selStart = s.selEnd = text.GetLength();
        r.caretFirst = s.selEnd;
    }
    const bool hasSelection = s.selStart != s.selEnd;

    if (ch == u'\b') {
        r.verdict = KeyVerdict::Default;
        return r;
    }

    if (ch == u'+' || ch == u'-') {
        if (!context.format.signAllowed) return r;
        // The selection goes first, then a leading minus, and "-" puts one back, so typing "-"
        // twice does not toggle the sign. With "-12" and the caret at 2, "+" gives "12" with the
        // caret at 1, while "-" leaves both text and caret as they were.
        CString t = text.Left(s.selStart) + text.Mid(s.selEnd);
        int caret = s.selStart;
        if (!t.IsEmpty() && t[0] == u'-') {
            t = t.Mid(1);
            caret = std::max(0, caret - 1);
        }
        if (ch == u'-') {
            t = CString(u"-") + t;
            ++caret;
        }
        if (!t.IsEmpty() && t[0] == u'-') caret = std::max(caret, 1);
        caret = std::min(caret, t.GetLength());
        r.verdict = KeyVerdict::Rewrite;
        r.text = t;
        r.caret = caret;
        return r;
    }

    const int point = text.Find(u'.');
    if (ch == u'.') {
        if (context.format.decimalDigits == 0) return r;
        // A second point is taken only when the selection covers the present one, as typing then
        // replaces it.
        if (point < 0 || (s.selStart <= point && point < s.selEnd)) r.verdict = KeyVerdict::Default;
        return r;
    }

    // A digit.
    if (!hasSelection) {
        const int sign = leadingMinus ? 1 : 0;
        // The caret's side of the point picks the count to test, and a caret right before the
        // point belongs to the integer side. With three and three, "12.345" takes a digit at caret
        // 2 but refuses one at 3.
        if (point < 0) {
            if (text.GetLength() - sign >= context.format.integerDigits) return r;
        } else if (s.selStart > point) {
            if (text.GetLength() - point - 1 >= context.format.decimalDigits) return r;
        } else if (point - sign >= context.format.integerDigits) {
            return r;
        }
    }
    r.verdict = KeyVerdict::Default;
    return r;
}

// Does not judge the character: call it only after a Default verdict, and move the caret to
// caretFirst beforehand when that is set. It needs selStart <= selEnd.
EditState ApplyDefaultKey(const EditState& state, char16_t ch) {
    EditState s = state;
    if (ch == u'\b') {
        if (s.selStart != s.selEnd) {
            s.text = s.text.Left(s.selStart) + s.text.Mid(s.selEnd);
        } else if (s.selStart > 0) {
            s.text = s.text.Left(s.selStart - 1) + s.text.Mid(s.selStart);
            --s.selStart;
        }
        s.selEnd = s.selStart;
        return s;
    }
    s.text = s.text.Left(s.selStart) + CString(ch) + s.text.Mid(s.selEnd);
    s.selEnd = ++s.selStart;
    return s;
}

double NumericValue(const CString& text) {
    const std::string utf8 = text.ToUtf8();
    // strtod takes its decimal point from the C locale, so "1.5" reads as 1.5 only where that is a
    // point.
    return std::strtod(utf8.c_str(), nullptr);
}

CString SavedTextOnFocus(const CString& text, const NumericFormat& format, const Limits& limits) {
    // With either limit missing the text goes back as it came, not even formatted.
    if (!limits.hasMin || !limits.hasMax) return text;
    const double value = NumericValue(text);
    CString saved = text;
    // A minimum of 0.5 is written as "0.500000", which the formatting below cuts to "0.500" for
    // three decimals.
    if (value < limits.min) saved = FormatString(CString(u"%f"), limits.min);
    if (value > limits.max) saved = FormatString(CString(u"%f"), limits.max);
    return FormatNumericText(saved, format);
}

bool IsOutOfRange(const CString& text, const Limits& limits) {
    const double value = NumericValue(text);
    // A value equal to a limit is in range. The has-flags are tested first so that the default 0
    // of an absent limit is never compared.
    return (limits.hasMin && value < limits.min) || (limits.hasMax && value > limits.max);
}

CString RangeMessage(const CString& pattern, const NumericFormat& format, const Limits& limits) {
    // For 3 and 2 digits this is "3.2". Filling the pattern turns each "%%%sf" into "%3.2f", which
    // the second call uses as its format for minimum and maximum. The pattern must therefore
    // escape its outer percent signs.
    const CString digits =
        FormatString(CString(u"%d.%d"), format.integerDigits, format.decimalDigits);
    const CString withDigits = FormatString(pattern, digits, digits);
    return FormatString(withDigits, limits.min, limits.max);
}

}  // namespace zintab

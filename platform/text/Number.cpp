/*
 * Reads doubles from character ranges and prepares stored decimal text for display.
 * FromCharsDouble chooses its reader at compile time; both readers report a stop position in the
 * caller's range and an error code. ShowNumber edits the text alone and never goes through a
 * double, so no digit is rounded.
 */
#include "platform/text/Number.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tessaron {

std::from_chars_result FromCharsDoubleByStrtod(const char* first, const char* last, double& value) {
    // strtod also takes blanks, a "+" and hexadecimal forms, which from_chars refuses or stops
    // before: the text is cut to the characters of a decimal number first (infinity and NaN
    // aside, which both read).
    if (first == last || *first == ' ' || *first == '\t' || *first == '+')
        return {first, std::errc::invalid_argument};
    const char* afterSign = first + (*first == '-' ? 1 : 0);
    // A letter here can only begin infinity or NaN, so the whole range goes to strtod; the cut
    // below would leave nothing of it.
    const bool named = afterSign != last && std::isalpha(static_cast<unsigned char>(*afterSign));
    const char* cut = first;
    if (named) {
        cut = last;
    } else {
        while (cut != last && (std::isdigit(static_cast<unsigned char>(*cut)) || *cut == '.' ||
                               *cut == 'e' || *cut == 'E' || *cut == '+' || *cut == '-'))
            ++cut;
    }
    // strtod needs a closing NUL, which the caller's range need not have.
    const std::string text(first, cut);
    // strtod does not reset errno, and an old ERANGE would make a plain "0" look out of range.
    errno = 0;
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return {first, std::errc::invalid_argument};
    // `end` points into the copy, so its offset is carried over to the caller's range: "1e" stops
    // after 1 character.
    const char* stop = first + (end - text.c_str());
    // ERANGE alone is not enough: it may also be set for tiny non-zero results such as 4.9e-324,
    // which are kept.
    if (errno == ERANGE && (std::isinf(read) || read == 0.0))
        return {stop, std::errc::result_out_of_range};
    value = read;
    return {stop, std::errc()};
}

std::from_chars_result FromCharsDouble(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
    return std::from_chars(first, last, value);
#else
    return FromCharsDoubleByStrtod(first, last, value);
#endif
}

CString ShowNumber(const CString& stored, char16_t mark, int decimals) {
    const int n = stored.GetLength();
    int i = n > 0 && stored[0] == u'-' ? 1 : 0;
    int point = -1;
    bool digit = false;
    for (; i < n; ++i) {
        if ((stored[i] >= u'0' && stored[i] <= u'9')) {
            digit = true;
        } else if (stored[i] == u'.' && point < 0) {
            point = i;
        } else {
            return stored;
        }
    }
    // Texts such as "", "-" and "." pass the loop without a digit.
    if (!digit) return stored;
    CString shown = stored;
    // For "1234.5", n is 6 and point is 4, so have is 1 and two decimals need one more zero.
    int have = point < 0 ? 0 : n - point - 1;
    if (decimals > 0 && point < 0) {
        shown += u'.';
        point = n;
    }
    for (; have < decimals; ++have) shown += u'0';
    // The mark replaces the point even when `decimals` is negative and nothing was padded.
    if (point >= 0 && point < shown.GetLength()) shown.SetAt(point, mark);
    return shown;
}

}  // namespace tessaron

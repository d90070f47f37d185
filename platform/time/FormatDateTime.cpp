/*
 * Cuts the pattern at each character above U+00FF, passes the runs between them to
 * COleDateTime::Format and copies the wide characters themselves, so an empty pattern gives an
 * empty result.
 */
#include "platform/time/FormatDateTime.h"

CString FormatDateTime(const COleDateTime& date, const CString& pattern) {
    CString result;
    CString rest = pattern;
    for (;;) {
        int wide = -1;
        for (int i = 0; i < rest.GetLength(); ++i) {
            if (rest.GetAt(i) > 0xFF) {
                wide = i;
                break;
            }
        }
        if (wide < 0) {
            if (!rest.IsEmpty()) result += date.Format(rest);
            return result;
        }
        if (wide > 0) result += date.Format(rest.Left(wide));
        result += rest.GetAt(wide);
        rest = rest.Mid(wide + 1);
    }
}

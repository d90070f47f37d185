/*
 * Chooses the page's mode by which of the two ids is a plain decimal number, trying the process id
 * first.
 */
#include "web/formcontrol/core/PageMode.h"

#include <limits>

namespace pelto {

LONG PropertyNumber(const CString& text) {
    if (text.IsEmpty()) return -1;
    long long value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text.GetAt(i);
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so that value cannot overflow however long the text is.
        if (value > std::numeric_limits<LONG>::max()) return -1;
    }
    return static_cast<LONG>(value);
}

int PageMode(const CString& procId, const CString& taskId) {
    if (PropertyNumber(procId) != -1) return kModeProcess;
    if (PropertyNumber(taskId) != -1) return kModeView;
    return kModeStart;
}

}  // namespace pelto

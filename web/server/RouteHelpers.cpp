/*
 * Turns request text into checked values and fills in replies for the route handlers. The
 * functions share no state, and input they refuse yields a fallback, false or an empty text.
 */
#include "web/server/RouteHelpers.h"

#include "foundation/protocol/ErrorCodes.h"
#include "web/server/WebTexts.h"

namespace tessaron::web {

CString Trimmed(const std::string& text) {
    CString s = CString::FromUtf8(text);
    s.Trim();
    return s;
}

LONG NumberOf(const std::string& text, LONG fallback) {
    // Nine digits reach at most 999,999,999, which fits a 32-bit LONG, so the sum below cannot
    // overflow; "42" gives 4, then 4 * 10 + 2.
    if (text.empty() || text.size() > 9) return fallback;
    LONG n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return fallback;
        n = n * 10 + (ch - '0');
    }
    return n;
}

void Html(http::HttpResponse& response, const CString& html, int status) {
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html.ToUtf8();
}

void Forbidden(http::HttpResponse& response) {
    response.status = 403;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Forbidden\n";
}

bool IsLocalPath(const CString& next) {
    if (next.GetLength() < 1 || next[0] != u'/') return false;
    // Browsers read "//host" as another site and take a backslash for a slash.
    if (next.GetLength() > 1 && (next[1] == u'/' || next[1] == u'\\')) return false;
    for (int i = 0; i < next.GetLength(); ++i) {
        const char16_t ch = next[i];
        if (ch < 0x20 || ch == 0x7F || ch == u'\\') return false;
    }
    return true;
}

CString FieldErrorText(const CString& language, DWORD code, const CString& serverText) {
    if (code < kErrEmptyValue || code > kErrValueTooLong) return CString();
    // The server's text names the field in quotes: "table.column".
    const int open = serverText.Find(u'"');
    const int close = open < 0 ? -1 : serverText.Find(u'"', open + 1);
    // A missing quote leaves close at -1 and an empty pair puts it at open + 1; both stop here,
    // before Mid gets a length below one.
    if (close <= open + 1) return CString();
    CString name = serverText.Mid(open + 1, close - open - 1);
    const int dot = name.ReverseFind(u'.');
    if (dot >= 0) name = name.Mid(dot + 1);
    name.Trim();
    if (name.IsEmpty()) return CString();
    // Only ASCII letters are raised; another first character stays as it is.
    if (name[0] >= u'a' && name[0] <= u'z')
        name.SetAt(0, static_cast<char16_t>(name[0] - u'a' + u'A'));
    return FormatString(
        Text(language, code == kErrEmptyValue ? WebText::kFieldRequired : WebText::kFieldRefused),
        name.GetString());
}

}  // namespace tessaron::web

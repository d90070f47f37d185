#include "web/server/RouteHelpers.h"

namespace tessaron::web {

CString Trimmed(const std::string& text) {
    CString s = CString::FromUtf8(text);
    s.Trim();
    return s;
}

LONG NumberOf(const std::string& text, LONG fallback) {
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

}  // namespace tessaron::web

#include "platform/text/UrlJoin.h"

namespace tessaron {

CString JoinUrl(const CString& base, const CString& path) {
    CString head = base;
    head.Trim();
    // The "//" after a scheme is no closing "/": "http://" stays as it is.
    const int scheme = head.Find(u"://");
    const int keep = scheme < 0 ? 0 : scheme + 3;
    int end = head.GetLength();
    while (end > keep && head[end - 1] == u'/') --end;
    head = head.Left(end);
    int start = 0;
    while (start < path.GetLength() && path[start] == u'/') ++start;
    return head + u"/" + path.Mid(start);
}

}  // namespace tessaron

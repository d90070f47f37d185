// What the page objects read of a browser's request: the path, the query string as sent and its
// parameters, the peer. The readers never fail: what is missing reads as empty text.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/text/String.h"

namespace tessaron::http {
struct HttpRequest;
}

namespace tessaron::web {

// One query parameter: its key (as first spelled) and every value given for it, in order. Keys
// that differ only in the case of A-Z are one parameter, as the page readers have always seen them.
struct QueryItem {
    CString key;
    std::vector<CString> values;
};

struct PageRequest {
    CString method;       // "GET"
    CString url;          // the path, decoded: "/bin/report.asp"
    CString queryString;  // the query as sent, without "?"
    std::vector<QueryItem> query;
    CString peer;

    // A request for a path and a query as sent (the query is parsed here).
    static PageRequest Make(const CString& url, const CString& queryString);
    static PageRequest FromHttp(const http::HttpRequest& request);
};

// "URL", "QUERY_STRING", "REMOTE_ADDR" and "REQUEST_METHOD" (names without regard to case); any
// other name reads empty: an identity never comes from what the browser sends.
CString GetServerVariable(const PageRequest& request, const CString& name);

// The first value of the parameter (key without regard to case); empty when it is missing.
CString GetQueryValue(const PageRequest& request, const CString& name);

// The query again, without the parameters named (without regard to case): key=first value of every
// other parameter with a value, both percent-encoded, joined by "&".
CString BuildQueryStringExcept(const PageRequest& request,
                               std::initializer_list<const char16_t*> except);

// The query as sent, without every pair whose key is `name` (the whole key, without regard to
// case); the other pairs keep their order and are percent-encoded afresh.
CString QueryStringWithout(const CString& queryString, const CString& name);

}  // namespace tessaron::web

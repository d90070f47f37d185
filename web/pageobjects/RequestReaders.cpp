/*
 * Parses a request's query into parameters grouped by key and answers later lookups from that
 * grouped copy. Make does the grouping and FromHttp builds on it for a real request; the lookup
 * functions then only read the finished PageRequest. QueryStringWithout stands apart: it takes raw
 * query text and parses it afresh. Text passes through UTF-8 on its way to and from the URL
 * helpers.
 */
#include "web/pageobjects/RequestReaders.h"

#include "platform/http/HttpServer.h"
#include "platform/http/UrlCode.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {

PageRequest PageRequest::Make(const CString& url, const CString& queryString) {
    PageRequest r;
    r.method = u"GET";
    r.url = url;
    r.queryString = queryString;
    // "a=1&A=2&b=3" becomes two items: "a" with the values 1 and 2, and "b" with 3.
    for (const http::UrlPair& p : http::ParseUrlEncoded(queryString.ToUtf8())) {
        CString key = CString::FromUtf8(p.key);
        CString value = CString::FromUtf8(p.value);
        QueryItem* item = nullptr;
        for (QueryItem& q : r.query)
            if (q.key.CompareNoCase(key) == 0) item = &q;
        if (!item) {
            // push_back may move the items already there, so the pointer is taken again after it
            // and is not kept for the next pair.
            r.query.push_back({key, {}});
            item = &r.query.back();
        }
        item->values.push_back(value);
    }
    return r;
}

PageRequest PageRequest::FromHttp(const http::HttpRequest& request) {
    // Make sets the method to GET, so the request's real method has to be assigned after this
    // call.
    PageRequest r = Make(CString::FromUtf8(request.path), CString::FromUtf8(request.query));
    r.method = CString::FromUtf8(request.method);
    r.peer = CString::FromUtf8(request.peer);
    return r;
}

CString GetServerVariable(const PageRequest& request, const CString& name) {
    if (name.CompareNoCase(u"URL") == 0) return request.url;
    if (name.CompareNoCase(u"QUERY_STRING") == 0) return request.queryString;
    if (name.CompareNoCase(u"REMOTE_ADDR") == 0) return request.peer;
    if (name.CompareNoCase(u"REQUEST_METHOD") == 0) return request.method;
    return CString();
}

CString GetQueryValue(const PageRequest& request, const CString& name) {
    for (const QueryItem& q : request.query)
        if (q.key.CompareNoCase(name) == 0) return q.values.empty() ? CString() : q.values.front();
    return CString();
}

CString BuildQueryStringExcept(const PageRequest& request,
                               std::initializer_list<const char16_t*> except) {
    CString out;
    for (const QueryItem& q : request.query) {
        // A parameter without values is skipped, which also keeps front() below from reading an
        // empty vector.
        bool skip = q.values.empty();
        for (const char16_t* e : except)
            if (q.key.CompareNoCase(e) == 0) skip = true;
        if (skip) continue;
        // Testing the output rather than the position leaves no stray "&" when the first
        // parameters are skipped.
        if (!out.IsEmpty()) out += u"&";
        out += UrlEncodePart(q.key) + u"=" + UrlEncodePart(q.values.front());
    }
    return out;
}

CString QueryStringWithout(const CString& queryString, const CString& name) {
    http::UrlPairs kept;
    // Repeated keys stay separate pairs here, whereas BuildQueryStringExcept keeps just the first
    // value of each.
    for (http::UrlPair& p : http::ParseUrlEncoded(queryString.ToUtf8()))
        if (CString::FromUtf8(p.key).CompareNoCase(name) != 0) kept.push_back(std::move(p));
    return CString::FromUtf8(http::BuildUrlEncoded(kept, "/,"));
}

}  // namespace tessaron::web

// Text forms of the web pages: HTML escaping of every echoed value, percent-encoding of URL parts
// and JavaScript string escaping. UTF-16 in and out; URL parts are percent-encoded as UTF-8.
#pragma once

#include "platform/text/String.h"

namespace tessaron::web {

// & < > " ' as character references: safe as element text and inside quoted attributes.
CString HtmlEscape(const CString& text);

// A URL part (path, query key or value) percent-encoded: every byte of its UTF-8 form but the
// unreserved characters and "/" and "," (which mean nothing inside a query value).
CString UrlEncodePart(const CString& text);
CString UrlDecodePart(const CString& text, bool plusIsSpace = true);

// A text for a single- or double-quoted JavaScript string: every character outside [A-Za-z0-9 _.-]
// as \uXXXX, so that no quote, backslash, "<" or "&" stays.
CString JsStringEscape(const CString& text);

}  // namespace tessaron::web

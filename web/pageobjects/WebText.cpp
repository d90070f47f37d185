/*
 * Turns text into forms that fit into HTML, URLs and scripts; the URL functions go through UTF-8
 * because percent-encoding works on bytes.
 */
#include "web/pageobjects/WebText.h"

#include "platform/http/UrlCode.h"

namespace tessaron::web {

CString HtmlEscape(const CString& text) {
    return EscapeMarkup(text, Markup::Html);
}

CString UrlEncodePart(const CString& text) {
    return CString::FromUtf8(http::UrlEncode(text.ToUtf8(), "/,"));
}

CString UrlDecodePart(const CString& text, bool plusIsSpace) {
    return CString::FromUtf8(http::UrlDecode(text.ToUtf8(), plusIsSpace));
}

CString JsStringEscape(const CString& text) {
    std::u16string out;
    for (char16_t c : text.View()) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
            c == u' ' || c == u'_' || c == u'.' || c == u'-') {
            out += c;
        } else {
            static const char16_t kHex[] = u"0123456789ABCDEF";
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    return CString(std::move(out));
}

}  // namespace tessaron::web

#include "web/pageobjects/WebText.h"

#include "platform/http/UrlCode.h"

namespace tessaron::web {

CString HtmlEscape(const CString& text) {
    std::u16string out;
    out.reserve(text.View().size());
    for (char16_t c : text.View()) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\'':
                out += u"&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return CString(std::move(out));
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

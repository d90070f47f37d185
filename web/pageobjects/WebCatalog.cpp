/*
 * Loads the two catalogue files into maps at construction and answers each lookup with a reference
 * to a stored text. Chinese is tried first when asked for, then English.
 */
#include "web/pageobjects/WebCatalog.h"

#include "platform/messages/MessageCatalog.h"
#include "web/pageobjects/PageHelpers.h"

namespace tessaron::web {

WebCatalog::WebCatalog(std::string_view english, std::string_view chinese)
    : m_english(Read(english)), m_chinese(Read(chinese)) {}

const CString& WebCatalog::Text(const CString& languageCode, DWORD id) const {
    if (LanguageOfCode(languageCode) == 2052) {
        const auto it = m_chinese.find(id);
        if (it != m_chinese.end() && !it->second.IsEmpty()) return it->second;
    }
    // Static, so the reference returned for a missing id stays valid after the call.
    static const CString kNone;
    const auto it = m_english.find(id);
    return it == m_english.end() ? kNone : it->second;
}

std::map<DWORD, CString> WebCatalog::Read(std::string_view file) {
    std::map<DWORD, CString> texts = MessageCatalog::Parse(file);
    for (auto& [id, text] : texts) {
        const int length = text.GetLength();
        // The length test stops a lone quote from counting as both ends.
        if (length >= 2 && text[0] == u'"' && text[length - 1] == u'"')
            text = text.Mid(1, length - 2);
        text.Replace(CString(u"\\n"), CString(u"\n"));
    }
    return texts;
}

}  // namespace tessaron::web

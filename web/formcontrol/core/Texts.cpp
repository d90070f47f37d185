/*
 * Keeps two parsed catalogs and looks each id up in the translated one first, then in the English
 * one. Line breaks are expanded at lookup, on a copy, so the maps stay as parsed.
 */
#include "web/formcontrol/core/Texts.h"

#include "platform/messages/MessageCatalog.h"

namespace pelto {

// The catalog files, built into the library (CatalogData.cpp is generated from them).
extern const char* const kCatalogEnglish;
extern const char* const kCatalogChinese;

// Any language but 2052 is stored as 1033: 1041 gives Language() 1033 and no translation.
CControlTexts::CControlTexts(WORD language)
    : CControlTexts(kCatalogEnglish,
                    language == kChinese ? std::string_view(kCatalogChinese) : std::string_view(),
                    language == kChinese ? kChinese : kEnglish) {}

CControlTexts::CControlTexts(std::string_view english, std::string_view translated, WORD language)
    : m_language(language),
      m_texts(tessaron::MessageCatalog::Parse(translated)),
      m_english(tessaron::MessageCatalog::Parse(english)) {}

CString CControlTexts::LoadResString(UINT id) const {
    CString text;
    // A translation that is present but empty also falls back to English.
    if (auto it = m_texts.find(id); it != m_texts.end() && !it->second.IsEmpty())
        text = it->second;
    else if (auto en = m_english.find(id); en != m_english.end())
        text = en->second;
    text.Replace(CString(u"\\n"), CString(u"\n"));
    return text;
}

WORD CControlTexts::LanguageOfCookie(const CString& loginLanguage) {
    return loginLanguage.CompareNoCase(CString(u"CH")) == 0 ? kChinese : kEnglish;
}

}  // namespace pelto

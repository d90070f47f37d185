// CControlTexts: the control's own strings (calculator messages, field-error messages, the
// signature table's date pattern and heading words) in the user's language, 1033 English or 2052
// Simplified Chinese, from the control's catalogs (web/formcontrol/catalog, built into the
// library). An id missing in Chinese is taken from English; an unknown id gives an empty text.
// A backslash followed by "n" in a catalog text is a line break.
#pragma once

#include <map>
#include <string_view>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace pelto {

class CControlTexts {
public:
    static constexpr WORD kEnglish = 1033;
    static constexpr WORD kChinese = 2052;

    // The built-in catalogs; 2052 selects Chinese, any other language English.
    explicit CControlTexts(WORD language = kEnglish);
    // Catalogs given as file contents (id, white space, text per line; "#" starts a comment).
    CControlTexts(std::string_view english, std::string_view translated, WORD language);

    WORD Language() const { return m_language; }
    CString LoadResString(UINT id) const;

    // The language a page's login cookie names: "CH" (any case) is Chinese, anything else English.
    static WORD LanguageOfCookie(const CString& loginLanguage);

private:
    WORD m_language;
    std::map<DWORD, CString> m_texts;
    std::map<DWORD, CString> m_english;
};

}  // namespace pelto

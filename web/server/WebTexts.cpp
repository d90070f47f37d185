#include "web/server/WebTexts.h"

#include <string_view>

#include "web/pageobjects/WebCatalog.h"

namespace tessaron::web {

// The pages' texts, packed into the program from catalog/*.txt (tessaron_embed).
extern const std::string_view kWebTextsEnglish;
extern const std::string_view kWebTextsChinese;

CString Text(const CString& languageCode, WebText id) {
    static const WebCatalog texts(kWebTextsEnglish, kWebTextsChinese);
    return texts.Text(languageCode, static_cast<DWORD>(id));
}

}  // namespace tessaron::web

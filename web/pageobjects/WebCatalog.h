// WebCatalog: the web tier's texts by id in the two languages it speaks, English (1033) and
// Simplified Chinese (2052), from catalogue files the build packs into the program
// (tessaron_embed): web/server/catalog for the pages, web/pageobjects/catalog for the page
// objects.
//
// A catalogue file has the form of platform/messages/MessageCatalog.h: one text per line, its id,
// white space, the text. The texts are printf formats where the code fills them in; "\n" in a text
// is a line break, and a text with a space at its start or end stands between double quotes.
//
// Thread-safety: read-only once made; safe to use from several threads.
#pragma once

#include <map>
#include <string_view>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::web {

class WebCatalog {
public:
    WebCatalog(std::string_view english, std::string_view chinese);

    // The text of `id` in the language of the code ("CH" in any case: Chinese), English where the
    // Chinese file has none or an empty one; empty for an id neither file has.
    const CString& Text(const CString& languageCode, DWORD id) const;

    // The texts of one catalogue file, as Text gives them.
    static std::map<DWORD, CString> Read(std::string_view file);

private:
    std::map<DWORD, CString> m_english;
    std::map<DWORD, CString> m_chinese;
};

}  // namespace tessaron::web

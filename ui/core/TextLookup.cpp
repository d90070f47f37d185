/*
 * Chooses between Chinese and English, finds a text in the chosen language, and parses a menu
 * written as one line of text into nested items. A language on the command line wins over the
 * fallback the caller passes in. The menu parser is recursive descent: one position moves forward
 * through the text, each pair of braces is one nested call, and any syntax error makes the whole
 * parse return nullopt, with no partial menu.
 */
#include "ui/core/TextLookup.h"

#include <cstring>
#include <string>

namespace zintab {

CString LookupLocalizedText(DWORD id, WORD lang, const RawTextLookup& raw) {
    if (lang != kLangEnglish) {
        // An empty text counts as missing, so the English one is used. For English itself this
        // step is skipped, which saves asking twice.
        std::optional<CString> own = raw(id, lang);
        if (own && !own->IsEmpty()) return *own;
    }
    std::optional<CString> english = raw(id, kLangEnglish);
    return english ? *english : CString();
}

WORD LanguageFromLocaleName(std::string_view name) {
    // The third character must be a separator, so "zh_CN.UTF-8" matches but "zhx" does not.
    if (name.size() >= 2 && (name[0] == 'z' || name[0] == 'Z') &&
        (name[1] == 'h' || name[1] == 'H') &&
        (name.size() == 2 || name[2] == '_' || name[2] == '-' || name[2] == '.'))
        return kLangChinese;
    return kLangEnglish;
}

namespace {

// Matches whole spellings only: "zh_TW" is unknown here, although LanguageFromLocaleName takes it
// as Chinese.
std::optional<WORD> LanguageName(std::string_view v) {
    if (v == "2052" || v == "zh" || v == "ZH" || v == "CH" || v == "ch" || v == "zh_CN" ||
        v == "zh-CN")
        return kLangChinese;
    if (v == "1033" || v == "en" || v == "EN" || v == "en_US" || v == "en-US") return kLangEnglish;
    return std::nullopt;
}

}  // namespace

WORD LanguageFromArgs(int argc, const char* const* argv, WORD fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        std::optional<WORD> lang;
        // A "--lang" with no argument after it falls through to the last branch and is ignored.
        if (arg == "--lang" && i + 1 < argc && argv[i + 1] != nullptr) {
            lang = LanguageName(argv[i + 1]);
        } else if (arg.substr(0, 7) == "--lang=") {
            lang = LanguageName(arg.substr(7));
        } else {
            continue;
        }
        // The first language option decides. If its value is unknown the fallback is returned at
        // once, and later options are not looked at.
        return lang ? *lang : fallback;
    }
    return fallback;
}

namespace {

class MenuParser {
public:
    explicit MenuParser(const CString& text) : m_text(text.View()) {}

    std::optional<std::vector<MenuItemDesc>> Parse() {
        std::vector<MenuItemDesc> items;
        if (!Items(items, 0)) return std::nullopt;
        // Items also stops at a closing brace, so a stray one, as in "A=1}", is caught here as
        // text left over.
        if (m_pos != m_text.size()) return std::nullopt;
        return items;
    }

private:
    // Items up to the end or a closing brace (not consumed).
    bool Items(std::vector<MenuItemDesc>& items, int depth) {
        // Bounds the recursion, since the nesting depth comes from the text.
        if (depth > 16) return false;
        for (;;) {
            // Also reached after a ";", so a trailing one is accepted, as are an empty menu and an
            // empty popup.
            if (AtEnd() || Peek() == u'}') return true;
            MenuItemDesc item;
            std::u16string label;
            // Spaces around a label lay the catalogue's line out ("&File {...}; &Edit {...}"):
            // they are no part of the text, unless escaped.
            std::size_t kept = 0;
            while (!AtEnd() && Peek() == u' ') ++m_pos;
            while (!AtEnd() && Peek() != u';' && Peek() != u'{' && Peek() != u'}' &&
                   Peek() != u'=') {
                char16_t c = m_text[m_pos++];
                // The character after a backslash goes into the label as it stands, so "\;" does
                // not end the item. A backslash at the very end fails the parse.
                const bool escaped = c == u'\\';
                if (escaped) {
                    if (AtEnd()) return false;
                    c = m_text[m_pos++];
                }
                label += c;
                // `kept` is the label's length up to its last character that is escaped or not a
                // space; the resize below drops the spaces after it.
                if (escaped || c != u' ') kept = label.size();
            }
            label.resize(kept);
            if (!AtEnd() && Peek() == u'{') {
                ++m_pos;
                item.popup = true;
                item.text = CString(label);
                if (!Items(item.items, depth + 1)) return false;
                // The nested call leaves its closing brace unread, so this level checks and
                // consumes it.
                if (AtEnd() || Peek() != u'}') return false;
                ++m_pos;
            } else if (!AtEnd() && Peek() == u'=') {
                ++m_pos;
                unsigned long long id = 0;
                std::size_t digits = 0;
                // Ten digits fit easily in 64 bits, so the range test below sees the true value:
                // 4294967295 passes and 4294967296 fails. An eleventh digit stays unread and fails
                // the ";" test.
                while (!AtEnd() && Peek() >= u'0' && Peek() <= u'9' && digits < 10) {
                    id = id * 10 + (m_text[m_pos++] - u'0');
                    ++digits;
                }
                if (digits == 0 || id > 0xFFFFFFFFull) return false;
                item.text = CString(label);
                item.id = static_cast<UINT>(id);
            } else if (label == u"-") {
                item.separator = true;
            } else {
                return false;
            }
            items.push_back(std::move(item));
            while (!AtEnd() && Peek() == u' ') ++m_pos;
            if (AtEnd() || Peek() == u'}') return true;
            if (Peek() != u';') return false;
            ++m_pos;
        }
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Has no bounds check, so test AtEnd first.
    char16_t Peek() const { return m_text[m_pos]; }

    // A view, so the parsed string must outlive the parser.
    std::u16string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::optional<std::vector<MenuItemDesc>> ParseMenuText(const CString& text) {
    return MenuParser(text).Parse();
}

}  // namespace zintab

// Texts and menus by id in the user's language, without a window: the lookup rule over a
// module's catalogue (the language's entry unless empty, else English), the language from the
// locale or the command line, and the one-line menu description that a catalogue entry holds.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace zintab {

inline constexpr WORD kLangEnglish = 1033;
inline constexpr WORD kLangChinese = 2052;

// The raw entry of an id in exactly one language's file; nullopt when the file has no such id.
using RawTextLookup = std::function<std::optional<CString>(DWORD id, WORD lang)>;

// The language's entry when it is not empty, else the English entry; empty when neither exists.
CString LookupLocalizedText(DWORD id, WORD lang, const RawTextLookup& raw);

// 2052 for a Chinese locale name ("zh_CN.UTF-8", "zh-Hans", "zh"), else 1033.
WORD LanguageFromLocaleName(std::string_view name);
// The value of "--lang X" or "--lang=X" (2052, 1033, "zh", "en", "CH", "EN"); `fallback` when the
// option is missing or names no language of ours.
WORD LanguageFromArgs(int argc, const char* const* argv, WORD fallback);

// A menu described in one catalogue entry: items separated by ";"; "text=id" is a command,
// "-" a separator, "text{...}" a popup holding items; "\" takes the next character as it is.
//   &File{&Open=57601;-;E&xit=57665};&Help{&About=57664}
struct MenuItemDesc {
    CString text;
    UINT id = 0;
    bool separator = false;
    bool popup = false;
    std::vector<MenuItemDesc> items;
};
// The top-level items; nullopt when the text is not a well-formed description.
std::optional<std::vector<MenuItemDesc>> ParseMenuText(const CString& text);

}  // namespace zintab

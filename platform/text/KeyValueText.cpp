/*
 * Splits texts of key=value parts in one pass from left to right, and writes single values in a
 * form which that pass reads back unchanged. The brace rules therefore live twice, in the reading
 * loop and in QuoteKeyValue, and have to change together. AppendKeyValue builds a whole text part
 * by part on top of the quoting.
 */
#include "platform/text/KeyValueText.h"

namespace tessaron {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<KeyValuePart> SplitKeyValueText(std::string_view text) {
    std::vector<KeyValuePart> parts;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        KeyValuePart part;
        part.begin = i;
        std::size_t j = i;
        while (j < n && text[j] != '=' && text[j] != ';') ++j;
        part.key = std::string(TrimBlanks(text.substr(i, j - i)));
        std::size_t end = j;
        if (j < n && text[j] == '=') {
            part.hasValue = true;
            end = j + 1;
            // Only a brace right after '=' counts: k= {a} is read as the plain value {a}, braces
            // kept.
            if (end < n && text[end] == '{') {
                ++end;
                while (end < n) {
                    if (text[end] == '}') {
                        // Doubling is checked first, so {a}}b} gives a}b: the first two closing
                        // braces make one '}' and the third ends the value.
                        if (end + 1 < n && text[end + 1] == '}') {
                            part.value += '}';
                            end += 2;
                            continue;
                        }
                        ++end;
                        break;
                    }
                    part.value += text[end++];
                }
                while (end < n && text[end] != ';') ++end;
            } else {
                while (end < n && text[end] != ';') ++end;
                part.value = std::string(TrimBlanks(text.substr(j + 1, end - j - 1)));
            }
        }
        part.end = end;
        parts.push_back(std::move(part));
        // Steps over the ';'. When the part ran to the end of the text instead, i becomes n + 1
        // and the loop ends.
        i = end + 1;
    }
    return parts;
}

std::string QuoteKeyValue(std::string_view value) {
    // An '=' needs no braces, since a plain value runs to the next ';'.
    const bool braced = value.find_first_of(";{}") != std::string_view::npos ||
                        (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
    if (!braced) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

// The key goes in unquoted, so it must hold no '=' or ';' and no outer blanks to read back the
// same.
void AppendKeyValue(std::string& out, std::string_view key, std::string_view value) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    out += QuoteKeyValue(value);
}

}  // namespace tessaron

#include "platform/db/ConnectionString.h"

namespace tessaron {
namespace {

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::vector<ConnectionStringPart> SplitConnectionString(std::string_view text) {
    std::vector<ConnectionStringPart> parts;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        ConnectionStringPart part;
        part.begin = i;
        std::size_t j = i;
        while (j < n && text[j] != '=' && text[j] != ';') ++j;
        part.key = LowerAscii(TrimBlanks(text.substr(i, j - i)));
        std::size_t end = j;
        if (j < n && text[j] == '=') {
            part.hasValue = true;
            end = j + 1;
            if (end < n && text[end] == '{') {
                const std::size_t open = end;
                while (end < n && text[end] != '}') ++end;
                part.value = std::string(text.substr(open + 1, end - open - 1));
                while (end < n && text[end] != ';') ++end;
            } else {
                while (end < n && text[end] != ';') ++end;
                part.value = std::string(TrimBlanks(text.substr(j + 1, end - j - 1)));
            }
        }
        part.end = end;
        parts.push_back(std::move(part));
        i = end + 1;
    }
    return parts;
}

std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
    std::map<std::string, std::string> out;
    for (ConnectionStringPart& part : SplitConnectionString(text))
        if (part.hasValue) out[part.key] = std::move(part.value);
    return out;
}

CString RemovePasswordFromConnectionString(const CString& text) {
    const std::string utf8 = text.ToUtf8();
    std::string out;
    for (const ConnectionStringPart& part : SplitConnectionString(utf8)) {
        if (part.key == "pwd" || part.key == "password" || part.end == part.begin) continue;
        if (!out.empty()) out += ';';
        out += utf8.substr(part.begin, part.end - part.begin);
    }
    return CString::FromUtf8(out);
}

}  // namespace tessaron

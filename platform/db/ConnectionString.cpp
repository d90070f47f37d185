/*
 * Turns the parts found by the shared key-value splitter into connection string parts with
 * lower-case keys. Both the parsed map and the password removal go through SplitConnectionString,
 * so they agree on where each part begins and ends.
 */
#include "platform/db/ConnectionString.h"

#include "platform/text/KeyValueText.h"

namespace tessaron {

std::vector<ConnectionStringPart> SplitConnectionString(std::string_view text) {
    std::vector<ConnectionStringPart> parts;
    for (KeyValuePart& kv : SplitKeyValueText(text)) {
        ConnectionStringPart part;
        part.key = std::move(kv.key);
        // Only ASCII letters change, so the bytes of UTF-8 characters stay intact.
        for (char& ch : part.key)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        part.value = std::move(kv.value);
        part.hasValue = kv.hasValue;
        part.begin = kv.begin;
        part.end = kv.end;
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string BuildConnectionString(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out;
    for (const auto& [key, value] : parts) AppendKeyValue(out, key, value);
    return out;
}

std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
    std::map<std::string, std::string> out;
    // Assignment lets a later duplicate win: "Driver=X;Driver=Y" yields Y.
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
        // Copying the original range keeps the braces and key case as written.
        out += utf8.substr(part.begin, part.end - part.begin);
    }
    return CString::FromUtf8(out);
}

}  // namespace tessaron

// Connection strings in the ODBC form "key=value;...", read and written by the rules of
// platform/text/KeyValueText.h: a value that begins right after '=' with '{' runs to the first
// '}' that is not doubled and may hold ';'; the writer braces what needs it. Keys compare without
// regard to case (A-Z) and may have blanks around them. A part without '=' is a key without a
// value.
//
// This is the one reader of connection strings: the database layer opens what it finds here and
// the server shows what it finds here without the password, so a key the one takes for a password
// is a key the other removes.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/String.h"

namespace tessaron {

struct ConnectionStringPart {
    std::string key;    // lower case (A-Z), without surrounding blanks
    std::string value;  // without braces; a plain value without surrounding blanks
    bool hasValue = false;
    std::size_t begin = 0, end = 0;  // the part's text, without the ';' that ends it
};

// The parts in order, empty ones included.
std::vector<ConnectionStringPart> SplitConnectionString(std::string_view text);

// The keys with values (the last of a key counts).
std::map<std::string, std::string> ParseConnectionString(std::string_view text);

// The string of the keys and values in order ("key=value;key=value"), each value written so that
// the parser reads it back unchanged.
std::string BuildConnectionString(const std::vector<std::pair<std::string, std::string>>& parts);

// The string without its password parts (keys Pwd and Password) and without empty parts, the
// others as written; for showing to clients.
CString RemovePasswordFromConnectionString(const CString& text);

}  // namespace tessaron

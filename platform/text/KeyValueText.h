// Texts of "key=value;key=value" parts (connection strings, stored settings): the one reader and
// the one writer of a value, so that whatever a writer puts in comes back unchanged.
//
//   - Parts are separated by ';'. A key runs to the first '=' or ';' and keeps its spelling;
//     blanks (space, tab) around it are dropped. A part without '=' is a key without a value.
//   - A value that begins right after '=' with '{' is braced: it runs to the first '}' that is
//     not doubled, "}}" standing for one '}'; it may hold ';', '=' and blanks. Whatever follows
//     the closing brace up to the next ';' is ignored. An unclosed brace runs to the end.
//   - Any other value runs to the next ';', without the blanks around it.
//
// QuoteKeyValue writes a value braced when the plain form would not read back the same: it holds
// ';', '{' or '}', or begins or ends with a blank. Other values are written as they are.
//
// Standard C++ only (the records library and the browser build use it). Thread safety: stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

struct KeyValuePart {
    std::string key;    // as written, without surrounding blanks
    std::string value;  // as read: without braces, "}}" made '}', a plain value trimmed
    bool hasValue = false;
    std::size_t begin = 0, end = 0;  // the part's text, without the ';' that ends it
};

// The parts in order, empty ones included.
std::vector<KeyValuePart> SplitKeyValueText(std::string_view text);

// The value as it must be written after "key=".
std::string QuoteKeyValue(std::string_view value);

// "key=" and the quoted value; `out` gains a ';' first when it is not empty.
void AppendKeyValue(std::string& out, std::string_view key, std::string_view value);

}  // namespace tessaron

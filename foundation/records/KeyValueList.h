// Key=value lists of the records (adapter connection texts): read and written through the one
// quote/split pair of platform/text, so that a value holding ";" or braces stays one value.
// Lists with neither ";" nor "{" keep their old reading, pieces split at ",".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text/String.h"

namespace tessaron::record {

// One piece of a key=value list, with the place of its value in the list's UTF-8 text.
struct KeyValuePiece {
    CString key;    // without the blanks before "="
    CString value;  // a braced value unbraced ("}}" read as "}"); a plain one without the blanks
                    // after "="
    bool hasValue = false;
    bool braced = false;
    std::size_t valueBegin = 0, valueEnd = 0;  // just after "=", and the end of the piece
};

std::vector<KeyValuePiece> SplitKeyValueList(const std::string& utf8);

// The value as it must follow "key=": braced when it holds ";", "{" or "}" or blanks at either
// end, or when `braced` is asked for; otherwise as it is.
CString QuoteListValue(const CString& value, bool braced = false);

}  // namespace tessaron::record

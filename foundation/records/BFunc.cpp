/*
 * Cuts plain lists into pieces and reads lists of key=value pairs, the latter as UTF-8 text. A key
 * lookup goes through SplitKeyValueList, which chooses one of two syntaxes for the whole text and
 * builds the pieces of both with one lambda. QuoteListValue serves the writing side, and no state
 * is kept between calls.
 */
#include "foundation/records/BFunc.h"

#include "foundation/records/KeyValueList.h"
#include "platform/text/KeyValueText.h"

void CBFunc::SplitString(const CString& text, CStringArray& pieces) {
    CString rest = text;
    while (!rest.IsEmpty()) {
        // The search starts anew on each rest, so commas cut only after the last semicolon:
        // "a,b;c,d" gives "a,b", "c" and "d".
        int pos = rest.Find(u';');
        if (pos < 0) pos = rest.Find(u',');
        if (pos < 0) {
            pieces.Add(rest);
            break;
        }
        pieces.Add(rest.Left(pos));
        rest = rest.Mid(pos + 1);
    }
}

void CBFunc::SplitString(const CString& text, const CString& separator, CString& left,
                         CString& right) {
    // An empty separator counts as not found.
    const int pos = separator.IsEmpty() ? -1 : text.Find(separator);
    if (pos < 0) {
        left.Empty();
        right.Empty();
        return;
    }
    // Both halves are built before either output is written, so text may be the same string as
    // left or right.
    CString l = text.Left(pos);
    CString r = text.Mid(pos + separator.GetLength());
    l.TrimRight();
    r.TrimLeft();
    left = l;
    right = r;
}

void CBFunc::SplitToString(const CString& text, CString& left, CString& right) {
    SplitString(text, CString(u"->"), left, right);
}

// A value written in braces ("pwd={a;b}") is read whole.
CString CBFunc::QueryString(const CString& list, const CString& key) {
    // The first matching piece wins; a later duplicate of the key is ignored.
    for (const tessaron::record::KeyValuePiece& piece :
         tessaron::record::SplitKeyValueList(list.ToUtf8()))
        if (piece.key.CompareNoCase(key) == 0) return piece.value;
    return CString();
}

namespace tessaron::record {

std::vector<KeyValuePiece> SplitKeyValueList(const std::string& utf8) {
    std::vector<KeyValuePiece> pieces;
    auto plain = [&](std::size_t begin, std::size_t end) {
        KeyValuePiece piece;
        // The search can run past this piece, hence the check against end: in "a,b=1" the piece
        // "a" ends at 1 but finds the "=" at 3, so it has no value.
        const std::size_t equals = utf8.find('=', begin);
        piece.valueBegin = piece.valueEnd = end;
        if (equals != std::string::npos && equals < end) {
            piece.hasValue = true;
            piece.valueBegin = equals + 1;
            CString key = CString::FromUtf8(utf8.substr(begin, equals - begin));
            CString value = CString::FromUtf8(utf8.substr(equals + 1, end - equals - 1));
            piece.key = key.TrimRight();
            piece.value = value.TrimLeft();
        }
        return piece;
    };
    // One ";" or "{" anywhere takes the whole text off the comma path: "a=1,b=2" is cut here,
    // "a=1,b=2;c=3" goes to SplitKeyValueText.
    if (utf8.find_first_of(";{") == std::string::npos) {
        // An old list of "," pieces.
        std::size_t begin = 0;
        while (begin < utf8.size()) {
            std::size_t end = utf8.find(',', begin);
            if (end == std::string::npos) end = utf8.size();
            pieces.push_back(plain(begin, end));
            begin = end + 1;
        }
        return pieces;
    }
    for (const tessaron::KeyValuePart& part : tessaron::SplitKeyValueText(utf8)) {
        KeyValuePiece piece = plain(part.begin, part.end);
        if (piece.hasValue && piece.valueBegin < utf8.size() && utf8[piece.valueBegin] == '{') {
            piece.braced = true;
            piece.value = CString::FromUtf8(part.value);
        }
        pieces.push_back(piece);
    }
    return pieces;
}

CString QuoteListValue(const CString& value, bool braced) {
    const std::string quoted = tessaron::QuoteKeyValue(value.ToUtf8());
    if (!braced || (!quoted.empty() && quoted.front() == '{')) return CString::FromUtf8(quoted);
    // Forced braces: the braced form of a value that would not need them is "{" value "}"
    // (it holds no "}" to double, or the quoting above would have braced it).
    return u"{" + value + u"}";
}

}  // namespace tessaron::record

// CBFunc: the text utilities that records and their users share: list splitting, pairs joined by
// a separator, and key lookup in lists of key=value pairs.
#pragma once

#include "platform/containers/Arrays.h"
#include "platform/text/String.h"

class CBFunc {
public:
    CBFunc() = default;
    virtual ~CBFunc() = default;

    // Cuts the text at ";" (or, in a rest without ";", at ",") and appends the pieces; empty pieces
    // between separators are kept, a separator at the end gives no empty last piece, and pieces are
    // not trimmed. The array is not cleared.
    static void SplitString(const CString& text, CStringArray& pieces);
    // Splits at the first occurrence of the separator: left loses its trailing white space, right
    // its leading white space; both empty when the separator does not occur.
    static void SplitString(const CString& text, const CString& separator, CString& left,
                            CString& right);
    static void SplitToString(const CString& text, CString& left, CString& right);
    // The value of `key` (compared without regard to case) in a list of key=value pieces; "" when
    // missing.
    static CString QueryString(const CString& list, const CString& key);
};

#include "foundation/records/BFunc.h"

void CBFunc::SplitString(const CString& text, CStringArray& pieces) {
    CString rest = text;
    while (!rest.IsEmpty()) {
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
    const int pos = separator.IsEmpty() ? -1 : text.Find(separator);
    if (pos < 0) {
        left.Empty();
        right.Empty();
        return;
    }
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

CString CBFunc::QueryString(const CString& list, const CString& key) {
    CStringArray pieces;
    SplitString(list, pieces);
    for (const CString& piece : pieces) {
        CString k, v;
        SplitString(piece, CString(u"="), k, v);
        if (k.CompareNoCase(key) == 0) return v;
    }
    return CString();
}

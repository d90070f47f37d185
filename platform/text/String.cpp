// Editing, searching and comparing operations of CString.
#include "platform/text/String.h"

#include <algorithm>

namespace {

using Size = std::u16string::size_type;

// Only A to Z change, whatever the locale; other units pass through, so folding never alters a
// length.
char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Needs lo <= hi. The callers pass 0 and a length, or 0 and what is left after an already clamped
// start.
int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

CString CString::Left(int nCount) const {
    nCount = Clamp(nCount, 0, GetLength());
    return CString(m_str.substr(0, static_cast<Size>(nCount)));
}

CString CString::Mid(int nFirst) const {
    // The full length is at least what remains after nFirst, and the other overload cuts it down.
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const {
    nFirst = Clamp(nFirst, 0, GetLength());
    // nFirst must be clamped first, or the upper limit could be negative. On "abcdef", Mid(4, 99)
    // becomes start 4, count 2.
    nCount = Clamp(nCount, 0, GetLength() - nFirst);
    return CString(m_str.substr(static_cast<Size>(nFirst), static_cast<Size>(nCount)));
}

CString CString::Right(int nCount) const {
    nCount = Clamp(nCount, 0, GetLength());
    return CString(m_str.substr(m_str.size() - static_cast<Size>(nCount)));
}

CString CString::SpanIncluding(const CString& set) const {
    // npos means that no unit lies outside the set, so the whole string is the span; this covers
    // an empty string too.
    Size n = m_str.find_first_not_of(set.m_str);
    return n == std::u16string::npos ? *this : CString(m_str.substr(0, n));
}

CString CString::SpanExcluding(const CString& set) const {
    Size n = m_str.find_first_of(set.m_str);
    return n == std::u16string::npos ? *this : CString(m_str.substr(0, n));
}

int CString::Find(char16_t ch, int nStart) const {
    if (nStart < 0) nStart = 0;
    if (nStart >= GetLength()) return -1;
    Size n = m_str.find(ch, static_cast<Size>(nStart));
    return n == std::u16string::npos ? -1 : static_cast<int>(n);
}

int CString::Find(const CString& sub, int nStart) const {
    if (nStart < 0) nStart = 0;
    // A start equal to the length is allowed here, unlike in the single-character search, because
    // an empty `sub` is found at the very end.
    if (nStart > GetLength()) return -1;
    Size n = m_str.find(sub.m_str, static_cast<Size>(nStart));
    return n == std::u16string::npos ? -1 : static_cast<int>(n);
}

int CString::ReverseFind(char16_t ch) const {
    Size n = m_str.rfind(ch);
    return n == std::u16string::npos ? -1 : static_cast<int>(n);
}

int CString::FindOneOf(const CString& set) const {
    Size n = m_str.find_first_of(set.m_str);
    return n == std::u16string::npos ? -1 : static_cast<int>(n);
}

CString& CString::MakeUpper() {
    for (char16_t& c : m_str)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return *this;
}

CString& CString::MakeLower() {
    for (char16_t& c : m_str) c = FoldAscii(c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_str.begin(), m_str.end());
    return *this;
}

int CString::Compare(const CString& other) const {
    // The library promises only the sign of the result, so it is reduced to -1, 0 or 1. The order
    // is by code unit.
    int r = m_str.compare(other.m_str);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const CString& other) const {
    Size n = std::min(m_str.size(), other.m_str.size());
    for (Size i = 0; i < n; ++i) {
        char16_t a = FoldAscii(m_str[i]);
        char16_t b = FoldAscii(other.m_str[i]);
        // Both sides are compared in lower case, which also fixes the order against other
        // characters: "_" sorts before every letter.
        if (a != b) return a < b ? -1 : 1;
    }
    // The common part is equal, so the shorter string comes first: "ABC" before "abcd".
    if (m_str.size() == other.m_str.size()) return 0;
    return m_str.size() < other.m_str.size() ? -1 : 1;
}

CString& CString::TrimLeft() {
    Size i = 0;
    while (i < m_str.size() && IsSpace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    Size n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::Trim() {
    // Trimming the end first leaves fewer units to move when the front is erased.
    return TrimRight().TrimLeft();
}

CString& CString::TrimLeft(char16_t ch) {
    return TrimLeft(CString(ch));
}
CString& CString::TrimRight(char16_t ch) {
    return TrimRight(CString(ch));
}
CString& CString::Trim(char16_t ch) {
    return TrimRight(ch).TrimLeft(ch);
}

CString& CString::TrimLeft(const CString& set) {
    Size n = m_str.find_first_not_of(set.m_str);
    // npos means every unit is in the set, and the string is emptied. With an empty set the first
    // unit already stops the search and nothing is trimmed.
    m_str.erase(0, n == std::u16string::npos ? m_str.size() : n);
    return *this;
}

CString& CString::TrimRight(const CString& set) {
    Size n = m_str.find_last_not_of(set.m_str);
    // n is the last unit kept, hence n + 1: "xyaxy" without trailing "yx" has n = 2 and keeps 3
    // units.
    m_str.resize(n == std::u16string::npos ? 0 : n + 1);
    return *this;
}

CString& CString::Trim(const CString& set) {
    return TrimRight(set).TrimLeft(set);
}

int CString::Replace(char16_t oldCh, char16_t newCh) {
    int count = 0;
    for (char16_t& c : m_str) {
        if (c == oldCh) {
            c = newCh;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const CString& oldText, const CString& newText) {
    // An empty pattern would match at `pos` without moving it on, and the loop would never end.
    if (oldText.m_str.empty()) return 0;
    std::u16string out;
    int count = 0;
    Size pos = 0;
    for (;;) {
        Size hit = m_str.find(oldText.m_str, pos);
        if (hit == std::u16string::npos) break;
        out.append(m_str, pos, hit - pos);
        out += newText.m_str;
        // The search goes on behind the match in the old text, so inserted text is never searched
        // again: replacing "/" by "//" in "a/b/c" ends after 2 hits.
        pos = hit + oldText.m_str.size();
        ++count;
    }
    if (count == 0) return 0;
    out.append(m_str, pos, std::u16string::npos);
    // The string changes only here, after the last use of both arguments, so either of them may be
    // this string itself.
    m_str.swap(out);
    return count;
}

int CString::Remove(char16_t ch) {
    Size before = m_str.size();
    // std::remove moves the kept units forward and leaves the length alone; erase then drops the
    // leftover tail, and the lost length is the number removed.
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return static_cast<int>(before - m_str.size());
}

int CString::Insert(int nIndex, char16_t ch) {
    return Insert(nIndex, CString(ch));
}

int CString::Insert(int nIndex, const CString& text) {
    // An index outside the string inserts at the nearer end: 99 appends, a negative one prepends.
    // The new length is returned.
    nIndex = Clamp(nIndex, 0, GetLength());
    m_str.insert(static_cast<Size>(nIndex), text.m_str);
    return GetLength();
}

int CString::Delete(int nIndex, int nCount) {
    nIndex = Clamp(nIndex, 0, GetLength());
    // The count is limited to what follows the clamped index, so too large a count deletes to the
    // end and a negative one deletes nothing.
    nCount = Clamp(nCount, 0, GetLength() - nIndex);
    m_str.erase(static_cast<Size>(nIndex), static_cast<Size>(nCount));
    return GetLength();
}

namespace tessaron {

// One pass into a separate buffer, so the "&" of an inserted reference is not escaped again. Text
// that already holds references is escaped once more: "&lt;" becomes "&amp;lt;".
CString EscapeMarkup(const CString& text, Markup markup) {
    std::u16string out;
    // This is only the least size needed; the buffer grows when a character is replaced by its
    // longer reference.
    out.reserve(text.View().size());
    for (char16_t c : text.View()) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\'':
                out += markup == Markup::Xml ? u"&apos;" : u"&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return CString(std::move(out));
}

}  // namespace tessaron

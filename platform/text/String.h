// CString: a value-type string of UTF-16 code units, with the editing, searching and printf-style
// formatting operations the system's code uses. UTF-8 appears only at the edges (files, sockets,
// the OS), through FromUtf8/ToUtf8. A CString may hold embedded NULs; GetString() is always
// NUL-terminated. Not thread-safe for concurrent mutation (plain value semantics).
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text/Types.h"

class CString;

namespace tessaron {

// One argument of CString::Format, captured with its kind so that a conversion that does not match
// the argument is handled without undefined behaviour.
struct FormatArg {
    enum Kind { kNone, kSigned, kUnsigned, kDouble, kText, kChar };
    Kind kind = kNone;
    int bits = 32;  // width of the original integer type (for %x/%u of negative values)
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
    std::u16string_view s;
    bool nullText = false;
    char16_t c = 0;
};

inline FormatArg MakeFormatArg(char16_t ch) {
    FormatArg a;
    a.kind = FormatArg::kChar;
    a.c = ch;
    return a;
}
inline FormatArg MakeFormatArg(char ch) {
    FormatArg a;
    a.kind = FormatArg::kChar;
    a.c = static_cast<unsigned char>(ch);
    return a;
}
inline FormatArg MakeFormatArg(bool b) {
    FormatArg a;
    a.kind = FormatArg::kSigned;
    a.i = b ? 1 : 0;
    return a;
}
template <class T>
requires(std::is_integral_v<T>&& std::is_signed_v<T>) FormatArg MakeFormatArg(T v) {
    FormatArg a;
    a.kind = FormatArg::kSigned;
    a.bits = sizeof(T) * 8 < 32 ? 32 : static_cast<int>(sizeof(T) * 8);
    a.i = static_cast<std::int64_t>(v);
    return a;
}
template <class T>
requires(std::is_integral_v<T>&& std::is_unsigned_v<T>) FormatArg MakeFormatArg(T v) {
    FormatArg a;
    a.kind = FormatArg::kUnsigned;
    a.bits = sizeof(T) * 8 < 32 ? 32 : static_cast<int>(sizeof(T) * 8);
    a.u = static_cast<std::uint64_t>(v);
    return a;
}
template <class T>
requires std::is_enum_v<T> FormatArg MakeFormatArg(T v) {
    return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
}
inline FormatArg MakeFormatArg(double v) {
    FormatArg a;
    a.kind = FormatArg::kDouble;
    a.d = v;
    return a;
}
inline FormatArg MakeFormatArg(float v) {
    return MakeFormatArg(static_cast<double>(v));
}
inline FormatArg MakeFormatArg(long double v) {
    return MakeFormatArg(static_cast<double>(v));
}
inline FormatArg MakeFormatArg(const char16_t* s) {
    FormatArg a;
    a.kind = FormatArg::kText;
    if (s == nullptr)
        a.nullText = true;
    else
        a.s = std::u16string_view(s);
    return a;
}
inline FormatArg MakeFormatArg(char16_t* s) {
    return MakeFormatArg(static_cast<const char16_t*>(s));
}
inline FormatArg MakeFormatArg(std::u16string_view s) {
    FormatArg a;
    a.kind = FormatArg::kText;
    a.s = s;
    return a;
}
inline FormatArg MakeFormatArg(const std::u16string& s) {
    return MakeFormatArg(std::u16string_view(s));
}
FormatArg MakeFormatArg(const CString& s);

// Formats `fmt` with printf rules over the captured arguments; appends to `out`.
void FormatInto(std::u16string& out, std::u16string_view fmt, const FormatArg* args,
                std::size_t count);

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; embedded NULs pass through.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The position of the first code unit that cannot be stored as text: a NUL, or a surrogate
// without its partner (which UTF-8 and the databases cannot hold); npos when there is none.
std::size_t FindUnstorableUnit(std::u16string_view utf16);

}  // namespace tessaron

class CString {
public:
    CString() = default;
    CString(const char16_t* s) : m_str(s ? s : u"") {}
    CString(const char16_t* s, int nLength)
        : m_str(s && nLength > 0 ? std::u16string(s, nLength) : std::u16string()) {}
    CString(const std::u16string& s) : m_str(s) {}
    CString(std::u16string&& s) : m_str(std::move(s)) {}
    CString(std::u16string_view s) : m_str(s) {}
    explicit CString(char16_t ch, int nRepeat = 1)
        : m_str(nRepeat > 0 ? static_cast<std::size_t>(nRepeat) : 0, ch) {}

    static CString FromUtf8(std::string_view utf8) { return CString(tessaron::Utf8ToUtf16(utf8)); }
    std::string ToUtf8() const { return tessaron::Utf16ToUtf8(m_str); }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty() ? TRUE : FALSE; }
    void Empty() { m_str.clear(); }
    char16_t GetAt(int i) const { return m_str.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, char16_t ch) { m_str.at(static_cast<std::size_t>(i)) = ch; }
    char16_t operator[](int i) const { return GetAt(i); }
    const char16_t* GetString() const { return m_str.c_str(); }
    const std::u16string& Str() const { return m_str; }
    std::u16string& Str() { return m_str; }
    std::u16string_view View() const { return m_str; }

    CString Left(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(const CString& set) const;
    CString SpanExcluding(const CString& set) const;

    int Find(char16_t ch, int nStart = 0) const;
    int Find(const CString& sub, int nStart = 0) const;
    int Find(const char16_t* sub, int nStart = 0) const { return Find(CString(sub), nStart); }
    int ReverseFind(char16_t ch) const;
    int FindOneOf(const CString& set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    int Compare(const CString& other) const;
    int CompareNoCase(const CString& other) const;
    int Compare(const char16_t* other) const { return Compare(CString(other)); }
    int CompareNoCase(const char16_t* other) const { return CompareNoCase(CString(other)); }

    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();
    CString& TrimLeft(char16_t ch);
    CString& TrimRight(char16_t ch);
    CString& Trim(char16_t ch);
    CString& TrimLeft(const CString& set);
    CString& TrimRight(const CString& set);
    CString& Trim(const CString& set);

    int Replace(char16_t oldCh, char16_t newCh);
    int Replace(const CString& oldText, const CString& newText);
    int Remove(char16_t ch);
    int Insert(int nIndex, char16_t ch);
    int Insert(int nIndex, const CString& text);
    int Delete(int nIndex, int nCount = 1);

    template <class... A>
    void Format(const CString& fmt, const A&... args) {
        // Built aside first: the format or an argument may be this string itself.
        CString out;
        out.AppendFormat(fmt, args...);
        m_str.swap(out.m_str);
    }
    template <class... A>
    void AppendFormat(const CString& fmt, const A&... args) {
        // Formatted aside first: the format or an argument may be this string itself.
        std::u16string out;
        if constexpr (sizeof...(A) == 0) {
            tessaron::FormatInto(out, fmt.View(), nullptr, 0);
        } else {
            const tessaron::FormatArg captured[] = {tessaron::MakeFormatArg(args)...};
            tessaron::FormatInto(out, fmt.View(), captured, sizeof...(A));
        }
        m_str += out;
    }

    CString& operator+=(const CString& s) {
        m_str += s.m_str;
        return *this;
    }
    CString& operator+=(const char16_t* s) {
        if (s) m_str += s;
        return *this;
    }
    CString& operator+=(char16_t ch) {
        m_str += ch;
        return *this;
    }

    friend CString operator+(const CString& a, const CString& b) {
        return CString(a.m_str + b.m_str);
    }
    friend CString operator+(const CString& a, const char16_t* b) { return CString(a) += b; }
    friend CString operator+(const char16_t* a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, char16_t b) { return CString(a) += b; }
    friend CString operator+(char16_t a, const CString& b) { return CString(a) += b; }

    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char16_t* b) {
        return a.m_str == std::u16string_view(b ? b : u"");
    }
    friend auto operator<=>(const CString& a, const CString& b) {
        return a.m_str.compare(b.m_str) <=> 0;
    }
    friend auto operator<=>(const CString& a, const char16_t* b) {
        // compare(), not the strings' own <=>: the browser's standard library lacks it.
        return std::u16string_view(a.m_str).compare(b ? b : u"") <=> 0;
    }

private:
    std::u16string m_str;
};

template <class... A>
CString FormatString(const CString& fmt, const A&... args) {
    CString s;
    s.Format(fmt, args...);
    return s;
}

namespace tessaron {
inline FormatArg MakeFormatArg(const CString& s) {
    return MakeFormatArg(s.View());
}

// & < > " ' as character references: safe as element text and inside quoted attributes. The
// apostrophe is &#39; for HTML, &apos; for XML.
enum class Markup { Html, Xml };
CString EscapeMarkup(const CString& text, Markup markup = Markup::Html);
}  // namespace tessaron

template <>
struct std::hash<CString> {
    std::size_t operator()(const CString& s) const noexcept {
        return std::hash<std::u16string>()(s.Str());
    }
};

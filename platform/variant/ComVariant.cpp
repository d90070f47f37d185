// Construction, comparison and type coercion of CComVariant.
#include "platform/variant/ComVariant.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/text/Number.h"

namespace {

// ---- 96-bit decimal mantissas ---------------------------------------------------------------

// Little-endian 32-bit limbs of an unsigned 96-bit integer.
using U96 = std::array<std::uint32_t, 3>;

// Limb 0 is the lowest. Sign and scale are left behind, so callers must carry them alongside the
// mantissa.
U96 FromDecimal(const DECIMAL& d) {
    return {static_cast<std::uint32_t>(d.Lo64), static_cast<std::uint32_t>(d.Lo64 >> 32), d.Hi32};
}

// The scale is narrowed to a byte unchecked, so callers keep it within 0..28. A zero mantissa
// loses its minus sign, which matters because operator== compares the sign field.
DECIMAL ToDecimal(const U96& m, int scale, bool negative) {
    DECIMAL d;
    d.Lo64 = (static_cast<std::uint64_t>(m[1]) << 32) | m[0];
    d.Hi32 = m[2];
    d.scale = static_cast<BYTE>(scale);
    bool zero = m[0] == 0 && m[1] == 0 && m[2] == 0;
    d.sign = negative && !zero ? DECIMAL_NEG : 0;
    return d;
}

bool IsZero(const U96& m) {
    return m[0] == 0 && m[1] == 0 && m[2] == 0;
}

// m = m * 10 + digit; false on overflow (m unchanged).
bool MulAdd10(U96& m, std::uint32_t digit) {
    // The result is built in a copy so that an overflow found in the top limb leaves m as it was.
    // A limb times 10 plus the carry fits easily in 64 bits.
    U96 r;
    std::uint64_t carry = digit;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t v = static_cast<std::uint64_t>(m[i]) * 10 + carry;
        r[i] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    if (carry != 0) return false;
    m = r;
    return true;
}

// Divides m by 10 in place and returns the remainder, its last decimal digit: 123 becomes 12 and 3
// is returned. Long division from the top limb keeps rem below 10, so each quotient fits in 32
// bits.
std::uint32_t DivMod10(U96& m) {
    std::uint64_t rem = 0;
    for (int i = 2; i >= 0; --i) {
        std::uint64_t cur = (rem << 32) | m[i];
        m[i] = static_cast<std::uint32_t>(cur / 10);
        rem = cur % 10;
    }
    return static_cast<std::uint32_t>(rem);
}

// A limb that wraps to 0 passes the carry to the next one. If all three wrap, the value was 2^96 -
// 1; it is put back and false reports the overflow.
bool Increment(U96& m) {
    for (auto& limb : m) {
        if (++limb != 0) return true;
    }
    m = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    return false;
}

// The factors are 2^64 and 2^32. A double holds 53 bits, so larger mantissas come out rounded;
// paths that must stay exact work on the digits instead.
double U96ToDouble(const U96& m) {
    return static_cast<double>(m[2]) * 18446744073709551616.0 +
           static_cast<double>(m[1]) * 4294967296.0 + static_cast<double>(m[0]);
}

// ---- text of numbers ------------------------------------------------------------------------

std::u16string_view TrimView(std::u16string_view s) {
    // Only these four characters count as blanks; other Unicode spaces stay and make a number
    // unreadable.
    auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A number written as [sign] digits [. digits] [E [sign] digits], split into its digits.
struct NumberText {
    bool negative = false;
    // Zero has a single form: no digits, scale 0 and not negative. Other code tests digits.empty()
    // to recognise it.
    std::string digits;  // integer and fraction digits, leading zeros removed
    // The value is digits / 10^scale: 0.05 is "5" with scale 2, and 3e4 is "3" with scale -4.
    int scale = 0;       // how many of `digits` stand after the decimal point (may be negative)
};

// Appends to n without resetting it, so n must be freshly constructed. On failure n may be partly
// filled and must not be used. For "-1.50e2" the digits are "150", with 2 of them after the point,
// and the exponent 2 brings the scale to 0, giving -150.
bool ParseNumberText(std::u16string_view s, NumberText& n) {
    s = TrimView(s);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) n.negative = s[i++] == u'-';
    bool anyDigit = false;
    int fraction = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            anyDigit = true;
            // A zero is skipped only while no other digit has been stored. The count of fraction
            // digits below still includes it, which is what keeps 0.05 apart from 0.5.
            if (!(n.digits.empty() && c == u'0')) n.digits += static_cast<char>(c);
            if (point) ++fraction;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses empty text, a lone sign and a lone point; "5." and ".5" both pass.
    if (!anyDigit) return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negExp = s[i++] == u'-';
        std::size_t start = i;
        // Once the exponent reaches 100000 further digits are read but ignored, so it stays below
        // 1000000 and cannot overflow the long or the int scale.
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
        // An 'e' with no digits after it, as in "1e", is refused rather than read as 1.
        if (i == start) return false;
        if (negExp) exponent = -exponent;
    }
    // Whatever stopped the scan early, such as the second point in "1.2.3", is refused here.
    if (i != s.size()) return false;
    // Digits after the point that were leading zeros still count towards the scale.
    n.scale = static_cast<int>(fraction - exponent);
    if (n.digits.empty()) {
        n.scale = 0;
        n.negative = false;
    }
    return true;
}

// Rewrites the number as digits and an exponent, so 1.50 becomes "150e-2", and leaves the rounding
// to one library call. Scaling by powers of ten here would round more than once. The sign is
// applied afterwards.
bool NumberTextToDouble(const NumberText& n, double& out) {
    std::string text = n.digits.empty() ? "0" : n.digits;
    text += 'e';
    text += std::to_string(-n.scale);
    auto r = tessaron::FromCharsDouble(text.data(), text.data() + text.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
        // Tiny values become zero; huge ones do not fit.
        if (n.scale > 0) {
            out = 0;
            return true;
        }
        return false;
    }
    if (r.ec != std::errc()) return false;
    if (n.negative) out = -out;
    return std::isfinite(out);
}

// Rounds the digits to `scale` places after the point, half to even; false when the result has
// more than 29 digits (does not fit 96 bits).
bool NumberTextToU96(const NumberText& n, int scale, U96& m) {
    // m starts from zero, so its earlier content does not matter. When the function returns false,
    // m may hold a partial value.
    m = {0, 0, 0};
    // 12.345 to 2 places drops 1 digit, keeps "1234" and stays 1234, because the dropped 5 is a
    // tie and 4 is even; 12.355 goes from 1235 up to 1236. The digits "3" with scale -2 get two
    // zeros and become 300.
    int drop = n.scale - scale;  // digits to drop from the right (negative: zeros to add)
    std::size_t keep = n.digits.size();
    if (drop > 0)
        keep = static_cast<std::size_t>(drop) >= n.digits.size() ? 0 : n.digits.size() - drop;
    for (std::size_t i = 0; i < keep; ++i)
        if (!MulAdd10(m, static_cast<std::uint32_t>(n.digits[i] - '0'))) return false;
    // A huge exponent does not make this loop long: a non-zero m overflows within 29
    // multiplications, and zero was given scale 0 by the parser.
    for (int i = 0; i < -drop; ++i)
        if (!MulAdd10(m, 0)) return false;
    if (drop > 0 && keep < n.digits.size()) {
        // The first dropped digit decides; a 5 followed only by zeros goes to the even neighbour.
        const bool firstDropped = static_cast<std::size_t>(drop) <= n.digits.size();
        // If more places are dropped than there are digits, the first dropped one is an implied
        // zero. Rounding 0.05 to a whole number drops 2 places of "5", so first is '0' and the
        // result stays 0, whereas 0.51 has first '5' with a 1 behind it and becomes 1.
        const char first = firstDropped ? n.digits[keep] : '0';
        bool restNonZero = false;
        for (std::size_t i = keep + 1; i < n.digits.size(); ++i)
            restNonZero = restNonZero || n.digits[i] != '0';
        const bool odd = (m[0] & 1u) != 0;
        // Rounding up may itself overflow when m is already the largest 96-bit value, and that
        // counts as not fitting.
        if (first > '5' || (first == '5' && (restNonZero || odd)))
            if (!Increment(m)) return false;
    }
    return true;
}

// m is taken by value because peeling off its digits destroys it. The do loop runs at least once,
// so zero gives "0". Zeros are then added in front until a digit stands before the point: 5 with
// scale 2 becomes "005" and then "0.05".
CString U96ToText(U96 m, int scale, bool negative) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + DivMod10(m)));
    } while (!IsZero(m));
    while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), u'0');
    // Trailing zeros are removed only when there is a point to stop at, otherwise 100 would turn
    // into 1. 1.50 becomes "1.5", and 3.00 loses the point as well.
    if (scale > 0) {
        digits.insert(digits.end() - scale, u'.');
        while (digits.back() == u'0') digits.pop_back();
        if (digits.back() == u'.') digits.pop_back();
    }
    // The check runs after the zeros are gone, so a negative zero of any scale prints as "0".
    if (negative && digits != u"0") digits.insert(digits.begin(), u'-');
    return CString(digits);
}

CString DoubleText(double d, int precision) {
    // Caught first because printf would write negative zero as "-0".
    if (d == 0) return CString(u"0");
    char buf[64];
    // %G drops trailing zeros and switches to exponent form when the exponent reaches the
    // precision: 1e15 at 15 digits is "1E+15", a form ParseNumberText reads back.
    std::snprintf(buf, sizeof buf, "%.*G", precision, d);
    return CString::FromUtf8(buf);
}

// ---- reading a variant ----------------------------------------------------------------------

enum class Kind {
    kEmpty,
    kNull,
    kBool,
    kSigned,
    kUnsigned,
    kReal,
    kCy,
    kDecimal,
    kDate,
    kText,
    kError,
    kOther
};

// Groups the types that convert alike, so that each conversion handles kinds instead of every
// VARTYPE. The match is on the whole value, so a type carrying the array or by-reference flag ends
// up in kOther.
Kind KindOf(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
            return Kind::kEmpty;
        case VT_NULL:
            return Kind::kNull;
        case VT_BOOL:
            return Kind::kBool;
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
            return Kind::kSigned;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
            return Kind::kUnsigned;
        case VT_R4:
        case VT_R8:
            return Kind::kReal;
        case VT_CY:
            return Kind::kCy;
        case VT_DECIMAL:
            return Kind::kDecimal;
        case VT_DATE:
            return Kind::kDate;
        case VT_BSTR:
            return Kind::kText;
        case VT_ERROR:
            return Kind::kError;
        default:
            return Kind::kOther;
    }
}

// Valid only for types KindOf calls kSigned. Among those only VT_I8 reaches the default; any other
// type would be read through the wrong member.
std::int64_t SignedOf(const CComVariant& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_INT:
            return v.intVal;
        default:
            return v.llVal;
    }
}

// The unsigned counterpart, with the same condition: only kUnsigned types may be passed, and
// VT_UI8 is the one left to the default.
std::uint64_t UnsignedOf(const CComVariant& v) {
    switch (v.vt) {
        case VT_UI1:
            return v.bVal;
        case VT_UI2:
            return v.uiVal;
        case VT_UI4:
            return v.ulVal;
        case VT_UINT:
            return v.uintVal;
        default:
            return v.ullVal;
    }
}

// Approximate for long mantissas, since the 96 bits are rounded to a double before the division.
double DecimalToDouble(const DECIMAL& d) {
    double v = U96ToDouble(FromDecimal(d)) / std::pow(10.0, d.scale);
    return (d.sign & DECIMAL_NEG) ? -v : v;
}

// An exact integer as sign and magnitude.
struct Integer {
    // Sign and magnitude together cover both -2^63 and 2^64 - 1, which no single 64-bit type can
    // hold. RangeOf describes its limits in the same form.
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Integer FromSigned(std::int64_t v) {
    Integer r;
    r.negative = v < 0;
    // Negating the lowest int64 directly would overflow. Adding 1 first gives
    // -9223372036854775807, which can be negated, and the 1 is added back in unsigned arithmetic
    // to reach 9223372036854775808.
    r.magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    return r;
}

HRESULT RoundDouble(double d, Integer& out) {
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, matching the rounding of
    // decimals and text in this file.
    d = std::nearbyint(d);  // the default rounding mode: half to even
    // The limit is 2^64 and must be tested before the cast, because converting a double outside
    // the target's range is undefined.
    if (std::fabs(d) >= 18446744073709551616.0) return DISP_E_OVERFLOW;
    out.negative = d < 0;
    out.magnitude = static_cast<std::uint64_t>(std::fabs(d));
    if (out.magnitude == 0) out.negative = false;
    return S_OK;
}

HRESULT DecimalToInteger(const DECIMAL& d, Integer& out) {
    U96 m = FromDecimal(d);
    std::uint32_t last = 0;
    bool restNonZero = false;
    for (int i = 0; i < d.scale; ++i) {
        // The digits come off lowest first, so last ends as the tenths digit and restNonZero
        // remembers whether anything below it was non-zero. This update must precede the next
        // division. 2.501 ends with last 5, a non-zero rest and m = 2, and rounds to 3; 2.5 has no
        // rest and stays at 2.
        restNonZero = restNonZero || last != 0;
        last = DivMod10(m);
    }
    if (last > 5 || (last == 5 && (restNonZero || (m[0] & 1u))))
        if (!Increment(m)) return DISP_E_OVERFLOW;
    // Only the low 64 bits go into the magnitude, so anything in the top limb is an overflow.
    if (m[2] != 0) return DISP_E_OVERFLOW;
    out.magnitude = (static_cast<std::uint64_t>(m[1]) << 32) | m[0];
    out.negative = (d.sign & DECIMAL_NEG) && out.magnitude != 0;
    return S_OK;
}

// Turns a variant into an exact rounded integer without regard to the target's size; Convert
// applies the range afterwards. Null, error and object types are a type mismatch.
HRESULT ToInteger(const CComVariant& v, Integer& out) {
    switch (KindOf(v.vt)) {
        case Kind::kEmpty:
            out = Integer();
            return S_OK;
        case Kind::kBool:
            // True counts as -1, and any non-zero boolVal is true.
            out = FromSigned(v.boolVal ? -1 : 0);
            return S_OK;
        case Kind::kSigned:
            out = FromSigned(SignedOf(v));
            return S_OK;
        case Kind::kUnsigned:
            out.negative = false;
            out.magnitude = UnsignedOf(v);
            return S_OK;
        case Kind::kReal:
            return RoundDouble(v.vt == VT_R4 ? v.fltVal : v.dblVal, out);
        case Kind::kDate:
            // Rounds to a whole day number: 1.5, which is noon on day 1, becomes 2.
            return RoundDouble(v.date, out);
        case Kind::kCy: {
            DECIMAL d;
            Integer mag = FromSigned(v.cyVal.int64);
            d.Lo64 = mag.magnitude;
            d.sign = mag.negative ? DECIMAL_NEG : 0;
            // Currency is an integer count of ten-thousandths, so it is treated as a decimal with
            // scale 4 and shares that rounding: 25000 is 2.5 and gives 2.
            d.scale = 4;
            return DecimalToInteger(d, out);
        }
        case Kind::kDecimal:
            return DecimalToInteger(v.decVal, out);
        case Kind::kText: {
            NumberText n;
            if (!ParseNumberText(v.bstrVal.View(), n)) return DISP_E_TYPEMISMATCH;
            U96 m;
            // Text goes from digits to integer without passing through a double, so a 20-digit
            // number keeps all its digits. Anything over 64 bits overflows.
            if (!NumberTextToU96(n, 0, m) || m[2] != 0) return DISP_E_OVERFLOW;
            out.magnitude = (static_cast<std::uint64_t>(m[1]) << 32) | m[0];
            out.negative = n.negative && out.magnitude != 0;
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToDouble(const CComVariant& v, double& out) {
    switch (KindOf(v.vt)) {
        case Kind::kEmpty:
            out = 0;
            return S_OK;
        case Kind::kBool:
            out = v.boolVal ? -1.0 : 0.0;
            return S_OK;
        case Kind::kSigned:
            out = static_cast<double>(SignedOf(v));
            return S_OK;
        case Kind::kUnsigned:
            out = static_cast<double>(UnsignedOf(v));
            return S_OK;
        case Kind::kReal:
            out = v.vt == VT_R4 ? v.fltVal : v.dblVal;
            return S_OK;
        case Kind::kDate:
            out = v.date;
            return S_OK;
        case Kind::kCy:
            out = static_cast<double>(v.cyVal.int64) / 10000.0;
            return S_OK;
        case Kind::kDecimal:
            out = DecimalToDouble(v.decVal);
            return S_OK;
        case Kind::kText: {
            NumberText n;
            if (!ParseNumberText(v.bstrVal.View(), n)) return DISP_E_TYPEMISMATCH;
            // Unreadable text is a type mismatch, while a readable number that is too large for a
            // double is an overflow.
            return NumberTextToDouble(n, out) ? S_OK : DISP_E_OVERFLOW;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Any number as decimal digits, exactly where the source is exact.
HRESULT ToNumberText(const CComVariant& v, NumberText& n) {
    // Used for currency and decimal targets, where a detour through a double would lose digits.
    // Like the parser it fills, it needs a fresh n.
    switch (KindOf(v.vt)) {
        case Kind::kText:
            return ParseNumberText(v.bstrVal.View(), n) ? S_OK : DISP_E_TYPEMISMATCH;
        case Kind::kDecimal:
            // Going through text also drops trailing zeros: 1.50 arrives as "15" with scale 1.
            return ParseNumberText(
                       U96ToText(FromDecimal(v.decVal), v.decVal.scale, v.decVal.sign & DECIMAL_NEG)
                           .View(),
                       n)
                       ? S_OK
                       : DISP_E_TYPEMISMATCH;
        case Kind::kCy: {
            Integer mag = FromSigned(v.cyVal.int64);
            U96 m = {static_cast<std::uint32_t>(mag.magnitude),
                     static_cast<std::uint32_t>(mag.magnitude >> 32), 0};
            ParseNumberText(U96ToText(m, 4, mag.negative).View(), n);
            return S_OK;
        }
        case Kind::kEmpty:
        case Kind::kBool:
        case Kind::kSigned:
        case Kind::kUnsigned: {
            Integer i;
            HRESULT hr = ToInteger(v, i);
            if (FAILED(hr)) return hr;
            n = NumberText();
            n.negative = i.negative;
            // Zero leaves digits empty, the form the other functions expect for it.
            if (i.magnitude) n.digits = std::to_string(i.magnitude);
            return S_OK;
        }
        case Kind::kReal:
        case Kind::kDate: {
            double d;
            HRESULT hr = ToDouble(v, d);
            if (FAILED(hr)) return hr;
            // Infinity and NaN would print as words the parser refuses, so they are reported as
            // overflow here.
            if (!std::isfinite(d)) return DISP_E_OVERFLOW;
            // Limiting the digits to 7 for a float and 15 for a double hides the binary rounding
            // error: the float nearest 0.1 is 0.10000000149..., yet it reads as exactly 0.1.
            return ParseNumberText(DoubleText(d, v.vt == VT_R4 ? 7 : 15).View(), n)
                       ? S_OK
                       : DISP_E_OVERFLOW;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Null, error and object types have no text and give a type mismatch; only an empty variant turns
// into an empty string.
HRESULT ToText(const CComVariant& v, CString& out) {
    switch (KindOf(v.vt)) {
        case Kind::kEmpty:
            out.Empty();
            return S_OK;
        case Kind::kBool:
            out = v.boolVal ? u"True" : u"False";
            return S_OK;
        case Kind::kSigned:
            out = FormatString(u"%lld", static_cast<long long>(SignedOf(v)));
            return S_OK;
        case Kind::kUnsigned:
            out = FormatString(u"%llu", static_cast<unsigned long long>(UnsignedOf(v)));
            return S_OK;
        case Kind::kReal:
            out = DoubleText(v.vt == VT_R4 ? v.fltVal : v.dblVal, v.vt == VT_R4 ? 7 : 15);
            return S_OK;
        case Kind::kCy:
        case Kind::kDecimal: {
            NumberText n;
            ToNumberText(v, n);
            U96 m;
            // The result needs no check: the digits come from a mantissa that already fitted in 96
            // bits, and dropping trailing zeros can only make it smaller.
            NumberTextToU96(n, n.scale < 0 ? 0 : n.scale, m);
            out = U96ToText(m, n.scale < 0 ? 0 : n.scale, n.negative);
            return S_OK;
        }
        case Kind::kDate: {
            COleDateTime d(v.date);
            // A DATE outside the calendar range has no printable parts, so it is reported as an
            // overflow instead of yielding the text for an invalid date.
            if (d.GetStatus() != COleDateTime::valid) return DISP_E_OVERFLOW;
            out = d.FormatIso();
            return S_OK;
        }
        case Kind::kText:
            out = v.bstrVal;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return CString(a).CompareNoCase(CString(b)) == 0;
}

// Text is tried as the words True and False in any letter case, then as a number; other text is
// refused. The remaining kinds are true when they are not zero, so NaN counts as true.
HRESULT ToBool(const CComVariant& v, bool& out) {
    if (v.vt == VT_BSTR) {
        std::u16string_view t = TrimView(v.bstrVal.View());
        if (EqualsNoCase(t, u"True")) {
            out = true;
            return S_OK;
        }
        if (EqualsNoCase(t, u"False")) {
            out = false;
            return S_OK;
        }
        NumberText n;
        if (!ParseNumberText(t, n)) return DISP_E_TYPEMISMATCH;
        // Any non-zero digit makes it true. No conversion to a double takes place, so "1e-400" is
        // true although a double would hold it as zero.
        out = !n.digits.empty();
        return S_OK;
    }
    switch (KindOf(v.vt)) {
        case Kind::kEmpty:
            out = false;
            return S_OK;
        case Kind::kBool:
            out = v.boolVal != 0;
            return S_OK;
        case Kind::kSigned:
            out = SignedOf(v) != 0;
            return S_OK;
        case Kind::kUnsigned:
            out = UnsignedOf(v) != 0;
            return S_OK;
        case Kind::kReal:
            out = (v.vt == VT_R4 ? v.fltVal : v.dblVal) != 0;
            return S_OK;
        case Kind::kDate:
            out = v.date != 0;
            return S_OK;
        case Kind::kCy:
            out = v.cyVal.int64 != 0;
            return S_OK;
        case Kind::kDecimal:
            // Only the mantissa decides, so zero is false whatever its scale or sign.
            out = v.decVal.Lo64 != 0 || v.decVal.Hi32 != 0;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToDate(const CComVariant& v, DATE& out) {
    // Text must be in one of the forms ParseDateTime reads; it is not tried as a number of days.
    if (v.vt == VT_BSTR) {
        COleDateTime d;
        if (!d.ParseDateTime(v.bstrVal)) return DISP_E_TYPEMISMATCH;
        out = d.m_dt;
        return S_OK;
    }
    double d;
    HRESULT hr = ToDouble(v, d);
    if (FAILED(hr)) return hr;
    // NaN fails both comparisons, so it needs the separate check. The small addition lifts the
    // limit to about 2958466.0, which lets in the whole of the last day.
    if (!std::isfinite(d) || d < COleDateTime::kMinDate || d >= COleDateTime::kMaxDate + 0.00001)
        return DISP_E_OVERFLOW;
    out = d;
    return S_OK;
}

// Range of each integer type as sign-magnitude bounds.
struct Range {
    // Zero here also marks an unsigned type, which Convert relies on when it stores True.
    std::uint64_t maxNegative;  // largest magnitude of a negative value
    std::uint64_t maxPositive;
};

Range RangeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
            return {128, 127};
        case VT_I2:
            return {32768, 32767};
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            return {2147483648u, 2147483647u};
        case VT_I8:
            return {9223372036854775808u, 9223372036854775807u};
        case VT_UI1:
            return {0, 0xFF};
        case VT_UI2:
            return {0, 0xFFFF};
        case VT_UI4:
        case VT_UINT:
            return {0, 0xFFFFFFFFu};
        // Reached from Convert only by VT_UI8, whose range is all 64 bits.
        default:
            return {0, 0xFFFFFFFFFFFFFFFFu};
    }
}

// Converts src into dst. On failure dst is not meaningful, and because it is cleared before src is
// read, the two must be different objects; ChangeType passes a local result for that reason. The
// early returns settle identical types, flags, empty and null before any value is read.
HRESULT Convert(const CComVariant& src, VARTYPE vtNew, CComVariant& dst) {
    dst.Clear();
    // Comes before the flag check, so an array or by-reference variant can still be copied to its
    // own type.
    if (src.vt == vtNew) {
        dst = src;
        return S_OK;
    }
    if ((src.vt & (VT_ARRAY | VT_BYREF)) || (vtNew & (VT_ARRAY | VT_BYREF)))
        return DISP_E_TYPEMISMATCH;
    // Nothing needs to be stored, as dst was just cleared. Standing ahead of the check on kinds,
    // this lets null and error values become empty.
    if (vtNew == VT_EMPTY) return S_OK;
    if (vtNew == VT_NULL) {
        // Null to null was already handled as an identical type, so empty is the only other source
        // allowed.
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        dst.vt = VT_NULL;
        return S_OK;
    }
    // A null or an error value, and the object types, carry no value that converts.
    Kind from = KindOf(src.vt);
    if (from == Kind::kNull || from == Kind::kOther) return DISP_E_TYPEMISMATCH;
    // An error code can be read as a VT_I4 and as no other number or text.
    if (from == Kind::kError && vtNew != VT_I4) return DISP_E_TYPEMISMATCH;
    switch (vtNew) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
        case VT_ERROR: {
            Integer i;
            // ToInteger refuses error values, so the code is taken directly from scode; the comma
            // expression supplies the S_OK.
            HRESULT hr =
                from == Kind::kError ? (i = FromSigned(src.scode), S_OK) : ToInteger(src, i);
            if (FAILED(hr)) return hr;
            const Range r = RangeOf(vtNew);
            // True is all bits set in an unsigned type.
            if (from == Kind::kBool && i.negative && r.maxNegative == 0)
                i = Integer{false, r.maxPositive};
            // The bounds differ by sign: for VT_I1 a magnitude of 128 is allowed when negative but
            // not when positive. For unsigned types any negative number fails, since their
            // negative bound is 0.
            if (i.negative ? i.magnitude > r.maxNegative : i.magnitude > r.maxPositive)
                return DISP_E_OVERFLOW;
            // Builds the two's complement pattern, so 5 with a minus sign becomes ...FFFB. The
            // casts below keep only the low bits, which loses nothing because the range was
            // checked first.
            const std::uint64_t bits = i.negative ? ~i.magnitude + 1 : i.magnitude;
            dst.vt = vtNew;
            // The member written must be the one that belongs to vt, because SignedOf and
            // UnsignedOf choose what to read by vt alone.
            switch (vtNew) {
                case VT_I1:
                    dst.cVal = static_cast<char>(static_cast<std::int8_t>(bits));
                    break;
                case VT_I2:
                    dst.iVal = static_cast<SHORT>(bits);
                    break;
                case VT_I4:
                    dst.lVal = static_cast<LONG>(bits);
                    break;
                case VT_INT:
                    dst.intVal = static_cast<INT>(bits);
                    break;
                case VT_ERROR:
                    dst.scode = static_cast<HRESULT>(bits);
                    break;
                case VT_I8:
                    dst.llVal = static_cast<LONGLONG>(bits);
                    break;
                case VT_UI1:
                    dst.bVal = static_cast<BYTE>(bits);
                    break;
                case VT_UI2:
                    dst.uiVal = static_cast<USHORT>(bits);
                    break;
                case VT_UI4:
                    dst.ulVal = static_cast<ULONG>(bits);
                    break;
                case VT_UINT:
                    dst.uintVal = static_cast<UINT>(bits);
                    break;
                default:
                    dst.ullVal = bits;
                    break;
            }
            return S_OK;
        }
        case VT_R4:
        case VT_R8: {
            double d;
            HRESULT hr = ToDouble(src, d);
            if (FAILED(hr)) return hr;
            if (vtNew == VT_R4) {
                // A finite double beyond the float range must be refused before the cast. Infinity
                // and NaN exist in a float too and pass through.
                if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                    return DISP_E_OVERFLOW;
                dst.vt = VT_R4;
                dst.fltVal = static_cast<float>(d);
            } else {
                dst.vt = VT_R8;
                dst.dblVal = d;
            }
            return S_OK;
        }
        case VT_CY: {
            NumberText n;
            HRESULT hr = ToNumberText(src, n);
            if (FAILED(hr)) return hr;
            U96 m;
            // Scale 4 makes the mantissa the count of ten-thousandths: 1.23455 leaves 12345 and a
            // dropped 5, and since 12345 is odd it becomes 12346, or 1.2346.
            if (!NumberTextToU96(n, 4, m) || m[2] != 0) return DISP_E_OVERFLOW;
            const std::uint64_t mag = (static_cast<std::uint64_t>(m[1]) << 32) | m[0];
            // The negative side reaches one further, as int64 does; the pattern for the sign is
            // then formed as for the integers above.
            if (n.negative ? mag > 9223372036854775808u : mag > 9223372036854775807u)
                return DISP_E_OVERFLOW;
            dst.vt = VT_CY;
            dst.cyVal.int64 = static_cast<std::int64_t>(n.negative ? ~mag + 1 : mag);
            return S_OK;
        }
        case VT_DECIMAL: {
            NumberText n;
            HRESULT hr = ToNumberText(src, n);
            if (FAILED(hr)) return hr;
            // A decimal holds at most 28 places and no negative scale. A number such as 3e4 gets
            // scale 0 and has its zeros written out in the mantissa.
            int scale = n.scale < 0 ? 0 : (n.scale > 28 ? 28 : n.scale);
            U96 m;
            // Too many digits after the point for 96 bits: give up places until the value fits.
            while (!NumberTextToU96(n, scale, m)) {
                // With no places left to give up, the integer part itself is too large. Otherwise
                // one place goes: 9.333... with 28 threes would need a mantissa above 2^96 - 1,
                // about 7.9e28, and fits with 27. Each attempt starts again from the full digits,
                // so the value is rounded only once.
                if (scale == 0 || n.scale <= 0) return DISP_E_OVERFLOW;
                --scale;
            }
            dst.vt = VT_DECIMAL;
            dst.decVal = ToDecimal(m, scale, n.negative);
            return S_OK;
        }
        case VT_DATE: {
            DATE d;
            HRESULT hr = ToDate(src, d);
            if (FAILED(hr)) return hr;
            dst.vt = VT_DATE;
            dst.date = d;
            return S_OK;
        }
        case VT_BSTR: {
            CString s;
            HRESULT hr = ToText(src, s);
            if (FAILED(hr)) return hr;
            dst.vt = VT_BSTR;
            dst.bstrVal = s;
            return S_OK;
        }
        case VT_BOOL: {
            bool b;
            HRESULT hr = ToBool(src, b);
            if (FAILED(hr)) return hr;
            dst.vt = VT_BOOL;
            dst.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// Picks the type by value, because long is 32 or 64 bits wide depending on the platform. With a
// 64-bit long, 3000000000 becomes a VT_I8, while small values are VT_I4 on both.
CComVariant::CComVariant(long v) : llVal(0) {
    if (v >= std::numeric_limits<LONG>::min() && v <= std::numeric_limits<LONG>::max()) {
        vt = VT_I4;
        lVal = static_cast<LONG>(v);
    } else {
        vt = VT_I8;
        llVal = v;
    }
}

// Same choice for unsigned values: VT_UI4 up to 4294967295, VT_UI8 beyond.
CComVariant::CComVariant(unsigned long v) : llVal(0) {
    if (v <= std::numeric_limits<ULONG>::max()) {
        vt = VT_UI4;
        ulVal = static_cast<ULONG>(v);
    } else {
        vt = VT_UI8;
        ullVal = v;
    }
}

// Starts as a VT_I4 and converts itself to vtSrc. A constructor has no return value, so a failed
// conversion shows as VT_ERROR holding E_INVALIDARG: 300 as VT_UI1 ends that way. Callers who pass
// a type that may not fit should look at vt.
CComVariant::CComVariant(LONG v, VARTYPE vtSrc) : vt(VT_I4), llVal(0) {
    lVal = v;
    if (vtSrc == VT_I4) return;
    if (vtSrc == VT_ERROR) {
        vt = VT_ERROR;
        scode = v;
        return;
    }
    if (FAILED(ChangeType(vtSrc))) {
        vt = VT_ERROR;
        scode = E_INVALIDARG;
    }
}

HRESULT CComVariant::ChangeType(VARTYPE vtNew, const CComVariant* pSrc) {
    // Converting into a local keeps *this unchanged on failure and makes it harmless for pSrc to
    // be null or to point at this object.
    CComVariant result;
    HRESULT hr = Convert(pSrc ? *pSrc : *this, vtNew, result);
    if (SUCCEEDED(hr)) *this = result;
    return hr;
}

CString CComVariant::ToString() const {
    CString s;
    // A failure gives the same empty string as an empty variant, so callers who must tell them
    // apart should use ChangeType with VT_BSTR.
    if (FAILED(ToText(*this, s))) s.Empty();
    return s;
}

// Equality is strict about the type: a VT_I2 holding 1 differs from a VT_I4 holding 1, and nothing
// is converted.
bool operator==(const CComVariant& a, const CComVariant& b) {
    if (a.vt != b.vt) return false;
    switch (KindOf(a.vt)) {
        case Kind::kEmpty:
        case Kind::kNull:
            return true;
        case Kind::kBool:
            // Compares truth rather than bits, so two different non-zero values are equal.
            return (a.boolVal != 0) == (b.boolVal != 0);
        case Kind::kSigned:
            return SignedOf(a) == SignedOf(b);
        case Kind::kUnsigned:
            return UnsignedOf(a) == UnsignedOf(b);
        case Kind::kReal:
            // Ordinary floating-point equality, so a variant holding NaN is not equal even to
            // itself.
            return a.vt == VT_R4 ? a.fltVal == b.fltVal : a.dblVal == b.dblVal;
        case Kind::kCy:
            return a.cyVal == b.cyVal;
        case Kind::kDecimal:
            // Compares the stored form, not the numeric value: 1.5 as 15 with scale 1 differs from
            // 1.50 as 150 with scale 2.
            return a.decVal.scale == b.decVal.scale && a.decVal.sign == b.decVal.sign &&
                   a.decVal.Hi32 == b.decVal.Hi32 && a.decVal.Lo64 == b.decVal.Lo64;
        case Kind::kDate:
            return a.date == b.date;
        case Kind::kText:
            return a.bstrVal == b.bstrVal;
        case Kind::kError:
            return a.scode == b.scode;
        default:
            return a.llVal == b.llVal;
    }
}

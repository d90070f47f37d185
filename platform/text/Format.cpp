// printf-style formatting for CString::Format over type-captured arguments. Numbers go through
// std::snprintf with a conversion rebuilt from the parsed one, so flags, width and precision
// behave as in C; text and characters are padded here, in UTF-16. An argument of another kind than
// the conversion expects is converted (number <-> text, integer <-> floating point), never
// reinterpreted; a missing argument prints nothing.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/text/String.h"

namespace tessaron {

namespace {

// Widths and precisions above this are cut: a format read from a file must not allocate
// without bound.
constexpr int kMaxWidth = 4096;

// One parsed conversion. A width or precision of -1 means not given, which differs from 0: a
// precision of 0 cuts text to nothing.
struct Conversion {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;
    int precision = -1;
    enum Size { kDefault, kChar, kShort, kLong, kLongLong } size = kDefault;
    char conv = 0;
};

// Goes through unsigned char so that a byte above 0x7F is not sign-extended into a code unit such
// as 0xFFE9.
void AppendAscii(std::u16string& out, const char* s, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
}

// Rebuilds the conversion for snprintf. The length must match the type the caller passes, not the
// modifier parsed from the format: integers arrive as long long with "ll", doubles with "". So
// %08lX becomes %08llX.
std::string NarrowConversion(const Conversion& sp, const char* length, char conv) {
    std::string f = "%";
    if (sp.left) f += '-';
    if (sp.plus) f += '+';
    if (sp.space) f += ' ';
    if (sp.zero) f += '0';
    if (sp.alt) f += '#';
    if (sp.width >= 0) f += std::to_string(sp.width);
    if (sp.precision >= 0) f += '.' + std::to_string(sp.precision);
    f += length;
    f += conv;
    return f;
}

template <class T>
void AppendPrintf(std::u16string& out, const std::string& f, T value) {
    char buf[128];
    // snprintf returns the length the whole text needs, without the terminator, even when buf was
    // too small. A result of 128 or more therefore means a second pass into a buffer of n + 1: %f
    // of 1e300 takes that path with 308 characters.
    int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        AppendAscii(out, buf, n);
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    AppendAscii(out, big.data(), n);
}

// Precision cuts first and width pads what is left: Bob with %5.2s gives three blanks and Bo.
// Width alone does not cut. The zero flag has no effect here, as padding is done with blanks.
void AppendPadded(std::u16string& out, const Conversion& sp, std::u16string_view text) {
    if (sp.precision >= 0 && static_cast<std::size_t>(sp.precision) < text.size())
        text = text.substr(0, sp.precision);
    std::size_t pad = sp.width > 0 && static_cast<std::size_t>(sp.width) > text.size()
                          ? sp.width - text.size()
                          : 0;
    if (!sp.left) out.append(pad, u' ');
    out += text;
    if (sp.left) out.append(pad, u' ');
}

double AsDouble(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::kSigned:
            return static_cast<double>(a.i);
        case FormatArg::kUnsigned:
            return static_cast<double>(a.u);
        case FormatArg::kDouble:
            return a.d;
        case FormatArg::kChar:
            return static_cast<double>(a.c);
        default:
            return 0.0;
    }
}

// Doubles outside the 64-bit range saturate instead of overflowing the conversion.
std::int64_t DoubleToInt64(double d) {
    // NaN fails both comparisons below, so it needs its own answer before the cast, which is
    // undefined for it.
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, the first value that no longer fits, hence >= and
    // not >.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Applies the length modifier the way a C vararg of that width would read the value; a value
// wider than 32 bits without a modifier is kept whole rather than cut.
std::int64_t SignedValue(const FormatArg& a, const Conversion& sp) {
    std::int64_t v = 0;
    int bits = a.bits;
    switch (a.kind) {
        case FormatArg::kSigned:
            v = a.i;
            break;
        case FormatArg::kUnsigned:
            v = static_cast<std::int64_t>(a.u);
            break;
        case FormatArg::kDouble:
            v = DoubleToInt64(a.d);
            // Keeps the default case below from cutting a large double to 32 bits: 3e9 with %d
            // prints 3000000000.
            bits = 64;
            break;
        case FormatArg::kChar:
            v = a.c;
            break;
        default:
            break;
    }
    switch (sp.size) {
        case Conversion::kChar:
            return static_cast<signed char>(v);
        case Conversion::kShort:
            return static_cast<std::int16_t>(v);
        case Conversion::kLongLong:
            return v;
        default:
            // kLong lands here too, so a single l leaves a 32-bit argument at 32 bits. An unsigned
            // 32-bit 0xFFFFFFFF becomes -1.
            return bits <= 32 ? static_cast<std::int32_t>(v) : v;
    }
}

// The counterpart of SignedValue for u, x, X, o and p. A negative number wraps at the width chosen
// below: -12 held in 32 bits gives 4294967284, and with ll it gives 18446744073709551604.
std::uint64_t UnsignedValue(const FormatArg& a, const Conversion& sp) {
    std::uint64_t v = 0;
    int bits = a.bits;
    switch (a.kind) {
        case FormatArg::kSigned:
            v = static_cast<std::uint64_t>(a.i);
            break;
        case FormatArg::kUnsigned:
            v = a.u;
            break;
        case FormatArg::kDouble:
            v = static_cast<std::uint64_t>(DoubleToInt64(a.d));
            bits = 64;
            break;
        case FormatArg::kChar:
            v = a.c;
            break;
        default:
            break;
    }
    switch (sp.size) {
        case Conversion::kChar:
            return static_cast<unsigned char>(v);
        case Conversion::kShort:
            return static_cast<std::uint16_t>(v);
        case Conversion::kLongLong:
            return v;
        default:
            return bits <= 32 ? static_cast<std::uint32_t>(v) : v;
    }
}

// Returns a copy of the text, or a number in its plain form. Null text becomes (null), which the
// caller's precision can still cut: %.3s gives (nu.
std::u16string ArgAsText(const FormatArg& a) {
    std::u16string t;
    switch (a.kind) {
        case FormatArg::kText:
            if (a.nullText) return u"(null)";
            return std::u16string(a.s);
        case FormatArg::kChar:
            return std::u16string(1, a.c);
        case FormatArg::kSigned:
            AppendPrintf(t, "%lld", static_cast<long long>(a.i));
            return t;
        case FormatArg::kUnsigned:
            AppendPrintf(t, "%llu", static_cast<unsigned long long>(a.u));
            return t;
        case FormatArg::kDouble:
            AppendPrintf(t, "%g", a.d);
            return t;
        default:
            return t;
    }
}

// Advances i past the whole run of digits even once the value has stopped growing, so the rest of
// an oversized number is not taken for a conversion letter. The value grows only while below 4096,
// so it cannot pass 40959 before the final cut. Without a digit the result is 0, which gives %.f a
// precision of 0.
int Digits(std::u16string_view fmt, std::size_t& i) {
    long v = 0;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
        if (v < kMaxWidth) v = v * 10 + (fmt[i] - u'0');
        ++i;
    }
    return static_cast<int>(v > kMaxWidth ? kMaxWidth : v);
}

// Bounds both signs, so the caller can negate a negative width without overflow.
int ClampWidth(std::int64_t v) {
    if (v > kMaxWidth) return kMaxWidth;
    if (v < -kMaxWidth) return -kMaxWidth;
    return static_cast<int>(v);
}

}  // namespace

// Walks fmt once: plain characters are copied, and after a % come flags, width, precision, length
// modifiers and the conversion letter, in that order. Arguments are taken strictly from left to
// right, a * for width or precision taking its own before the value. Since out grows during the
// walk and its storage may move, fmt must not view that storage.
void FormatInto(std::u16string& out, std::u16string_view fmt, const FormatArg* args,
                std::size_t count) {
    std::size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
    std::size_t i = 0;
    while (i < fmt.size()) {
        char16_t c = fmt[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        // Remembers the %, so that text which turns out not to be a conversion can be copied back
        // whole.
        const std::size_t start = i++;
        if (i < fmt.size() && fmt[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        Conversion sp;
        // A leading 0 is a flag, and the width begins at the first other digit: %08d reads as the
        // zero flag and width 8.
        for (; i < fmt.size(); ++i) {
            char16_t f = fmt[i];
            if (f == u'-')
                sp.left = true;
            else if (f == u'+')
                sp.plus = true;
            else if (f == u' ')
                sp.space = true;
            else if (f == u'0')
                sp.zero = true;
            else if (f == u'#')
                sp.alt = true;
            else
                break;
        }
        if (i < fmt.size() && fmt[i] == u'*') {
            ++i;
            const FormatArg* w = take();
            if (w) {
                int width = ClampWidth(SignedValue(*w, Conversion{}));
                // As in C, a negative * width means left-aligned in the positive width: -5 acts
                // like %-5d.
                if (width < 0) {
                    sp.left = true;
                    width = -width;
                }
                sp.width = width;
            }
        } else if (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
            sp.width = Digits(fmt, i);
        }
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            if (i < fmt.size() && fmt[i] == u'*') {
                ++i;
                const FormatArg* p = take();
                int prec = p ? ClampWidth(SignedValue(*p, Conversion{})) : 0;
                // As in C, a negative * precision counts as not given.
                sp.precision = prec < 0 ? -1 : prec;
            } else {
                sp.precision = Digits(fmt, i);
            }
        }
        // Length modifiers: C's and the platform's I64 / I32 / I.
        for (bool more = true; more && i < fmt.size();) {
            char16_t m = fmt[i];
            if (m == u'h') {
                // A second h turns kShort into kChar, as hh does in C; l and ll work the same way
                // below.
                sp.size = sp.size == Conversion::kShort ? Conversion::kChar : Conversion::kShort;
                ++i;
            } else if (m == u'l') {
                sp.size = sp.size == Conversion::kLong ? Conversion::kLongLong : Conversion::kLong;
                ++i;
            } else if (m == u'L' || m == u'q' || m == u'j' || m == u'z' || m == u't') {
                sp.size = Conversion::kLongLong;
                ++i;
            } else if (m == u'w') {
                ++i;
            } else if (m == u'I') {
                if (fmt.substr(i, 3) == u"I64") {
                    sp.size = Conversion::kLongLong;
                    i += 3;
                } else if (fmt.substr(i, 3) == u"I32") {
                    i += 3;
                } else {
                    sp.size = Conversion::kLongLong;
                    ++i;
                }
            } else {
                more = false;
            }
        }
        // The format ended inside a conversion, so it is copied from its % as written.
        if (i >= fmt.size()) {
            out += fmt.substr(start);
            break;
        }
        const char16_t conv = fmt[i++];
        switch (conv) {
            case u'd':
            case u'i': {
                const FormatArg* a = take();
                // This break leaves the switch, not the loop, so the text after a missing argument
                // is still printed.
                if (!a) break;
                if (a->kind == FormatArg::kText) {
                    AppendPadded(out, sp, ArgAsText(*a));
                    break;
                }
                AppendPrintf(out, NarrowConversion(sp, "ll", 'd'),
                             static_cast<long long>(SignedValue(*a, sp)));
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o':
            case u'p': {
                const FormatArg* a = take();
                if (!a) break;
                if (a->kind == FormatArg::kText) {
                    AppendPadded(out, sp, ArgAsText(*a));
                    break;
                }
                // %p prints bare upper-case hexadecimal digits, without the 0x prefix that a C
                // library's own %p may add.
                char cv = conv == u'p' ? 'X' : static_cast<char>(conv);
                AppendPrintf(out, NarrowConversion(sp, "ll", cv),
                             static_cast<unsigned long long>(UnsignedValue(*a, sp)));
                break;
            }
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                const FormatArg* a = take();
                if (!a) break;
                if (a->kind == FormatArg::kText) {
                    AppendPadded(out, sp, ArgAsText(*a));
                    break;
                }
                // The parsed length modifier is dropped, as the value passed is a plain double
                // whatever the format said; an L kept here would make snprintf read a long double.
                AppendPrintf(out, NarrowConversion(sp, "", static_cast<char>(conv)), AsDouble(*a));
                break;
            }
            case u's':
            case u'S': {
                const FormatArg* a = take();
                if (!a) break;
                AppendPadded(out, sp, ArgAsText(*a));
                break;
            }
            case u'c':
            case u'C': {
                const FormatArg* a = take();
                if (!a) break;
                char16_t ch = 0;
                // Becomes false only for null or empty text, which leaves just the padding; a
                // character of value 0 is still written.
                bool any = true;
                if (a->kind == FormatArg::kChar)
                    ch = a->c;
                else if (a->kind == FormatArg::kText) {
                    any = !a->nullText && !a->s.empty();
                    if (any) ch = a->s[0];
                } else
                    ch = static_cast<char16_t>(UnsignedValue(*a, sp));
                Conversion textConversion = sp;
                // A precision of 0 would otherwise remove the character.
                textConversion.precision = -1;
                AppendPadded(out, textConversion,
                             any ? std::u16string_view(&ch, 1) : std::u16string_view());
                break;
            }
            case u'n':
                take();  // writing through a pointer is never done; the argument is skipped
                break;
            // No value argument is taken, so the next conversion gets the one this would have had.
            default:
                // Not a conversion: the text stands as written.
                out += fmt.substr(start, i - start);
                break;
        }
    }
}

}  // namespace tessaron

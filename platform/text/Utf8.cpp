// UTF-8 <-> UTF-16 conversion. Malformed input never throws: each maximal ill-formed
// subsequence of UTF-8, and each unpaired surrogate of UTF-16, becomes one U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/String.h"

namespace tessaron {

namespace {
constexpr char16_t kReplacement = 0xFFFD;

// Writes the shortest form of one code point. It checks nothing, so the caller has to replace lone
// surrogates first, as Utf16ToUtf8 does. U+4E2D takes the three-byte branch: 0xE0|0x4, 0x80|0x38,
// 0x80|0x2D gives E4 B8 AD.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // One unit per byte is an upper bound: a four-byte sequence gives two units, and a malformed
    // run of one or more bytes gives one.
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(in[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // The allowed range of the second byte rules out overlong forms, surrogates and values
        // above U+10FFFF (the well-formed table of the Unicode standard).
        std::uint8_t lo = 0x80, hi = 0xBF;
        // C0 and C1 could start only overlong forms, so they fall through to the last branch
        // together with stray continuation bytes and F5..FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        // Only the second byte has the narrowed range; later ones take 80..BF. When the loop stops
        // early, j is at the offending byte or at n.
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<std::uint8_t>(in[j]);
            const std::uint8_t min = k == 0 ? lo : 0x80;
            const std::uint8_t max = k == 0 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out += kReplacement;
            // Since j is at least i + 1, the loop always moves on. E4 B8 'x' gives one U+FFFD and
            // then reads x afresh; E0 80 AF stops at 80, so each of its three bytes ends up as its
            // own U+FFFD.
            i = j;  // resume at the byte that broke the sequence
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    // Only an estimate: units from U+0800 up take three bytes each, and the string then grows as
    // needed.
    out.reserve(in.size() + in.size() / 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            // The low half is used up here, on top of the loop's own step.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Returns the index of the first NUL or unpaired surrogate, or npos if there is none. NUL is
// reported here although both converters carry it through.
std::size_t FindUnstorableUnit(std::u16string_view in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c == 0) return i;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return i;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return i;
    }
    return std::u16string_view::npos;
}

}  // namespace tessaron

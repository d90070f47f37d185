/*
 * Encodes and decodes percent-escapes byte by byte and builds the key=value handling of queries
 * and form bodies on top of that. Parsing splits the raw text first and decodes the pieces
 * afterwards, so an escaped "&" or "=" stays part of its key or value.
 */
#include "platform/http/UrlCode.h"

namespace tessaron::http {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The -1 for any other character is what lets UrlDecode tell a broken escape from a real one.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UrlEncode(std::string_view text, std::string_view keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that a byte from 0x80 up gives a table index of 8 to 15 in the shift below
        // and not a negative one.
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte is escaped even when `keep` holds one.
        if (IsUnreserved(c) || (c != 0 && keep.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: "%4a" gives 4 * 16 + 10 = 74, "J", while "%4" at
        // the end is copied as it is.
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

UrlPairs ParseUrlEncoded(std::string_view text) {
    UrlPairs pairs;
    size_t start = 0;
    // An end at text.size() moves start one past it, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            UrlPair pair;
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pair.key = UrlDecode(piece, true);
                pair.hasValue = false;
            } else {
                pair.key = UrlDecode(piece.substr(0, eq), true);
                // Only the first "=" splits, so "a=b=c" has the value "b=c".
                pair.value = UrlDecode(piece.substr(eq + 1), true);
            }
            pairs.push_back(std::move(pair));
        }
        start = end + 1;
    }
    return pairs;
}

std::string BuildUrlEncoded(const UrlPairs& pairs, std::string_view keep) {
    std::string out;
    for (const UrlPair& p : pairs) {
        if (!out.empty()) out += '&';
        out += UrlEncode(p.key, keep);
        if (p.hasValue) {
            out += '=';
            out += UrlEncode(p.value, keep);
        }
    }
    return out;
}

}  // namespace tessaron::http

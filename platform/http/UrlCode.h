// Percent-encoding of URL parts and the key=value&... form of query strings and form bodies.
// Texts are UTF-8 bytes; encoding works byte by byte, so any text survives a round trip.
// All functions are reentrant.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron::http {

// One key=value pair of a query or form body, decoded. `hasValue` is false for a bare key
// ("a&b=1" gives a without value).
struct UrlPair {
    std::string key;
    std::string value;
    bool hasValue = true;
};
using UrlPairs = std::vector<UrlPair>;

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and those in `keep` becomes %XX.
std::string UrlEncode(std::string_view text, std::string_view keep = {});

// %XX becomes its byte (a % not followed by two hexadecimal digits stays as it is); with
// `plusIsSpace`, as in query strings and form bodies, + becomes a blank.
std::string UrlDecode(std::string_view text, bool plusIsSpace);

// Splits "a=1&b=2&c" at "&" and the first "=" of each piece, decoding both sides (+ as blank).
// Empty pieces are skipped; order and repeated keys are kept.
UrlPairs ParseUrlEncoded(std::string_view text);

// The pairs written back as a query: key=value joined by "&", each side encoded (with `keep`).
std::string BuildUrlEncoded(const UrlPairs& pairs, std::string_view keep = {});

}  // namespace tessaron::http

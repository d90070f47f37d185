/*
 * Recognises a PROXY protocol header, text (v1) or binary (v2), at the start of a connection's
 * bytes and extracts the client's address from it. ParseProxyHeader picks the version by signature
 * and hands over to ParseV1 or ParseV2. No state is kept between calls: on kIncomplete the caller
 * comes back with the bytes so far plus more, and parsing starts again from the first byte. On
 * kComplete, header.length is the number of bytes the header takes up, and header.source is the
 * address, or empty when the header gives none. Addresses are parsed to bytes and formatted again,
 * so one address has one spelling, which NormalizeAddress also produces for text from elsewhere.
 */
#include "server/shell/ProxyHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaron::server {
namespace {

constexpr std::uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                           0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1Signature = "PROXY ";
// Counts the closing CR LF as well.
constexpr std::size_t kV1MaxLength = 107;

using Address4 = std::array<std::uint8_t, 4>;
using Address6 = std::array<std::uint8_t, 16>;

// True when the shorter of `bytes` and `signature` agree over their common length.
bool PrefixMatches(std::span<const std::uint8_t> bytes, const std::uint8_t* signature,
                   std::size_t size) {
    // Three bytes "PRO" match the v1 signature here, so a caller that needs the whole signature
    // has to check the size itself.
    const std::size_t n = std::min(bytes.size(), size);
    return std::memcmp(bytes.data(), signature, n) == 0;
}

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A decimal 0..limit of 1 to `digits` digits, without leading zeros.
std::optional<unsigned> Decimal(std::string_view text, std::size_t digits, unsigned limit) {
    // The cap on digits also keeps the sum below from overflowing: five digits reach 99999 at most
    // before the limit is tested. "0" passes, "07" does not.
    if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char ch : text) {
        if (!IsDigit(ch)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

std::optional<Address4> ParseIPv4(std::string_view text) {
    Address4 address{};
    for (std::size_t part = 0; part < 4; ++part) {
        // The fourth part takes all the remaining text, so in "1.2.3.4.5" it is "4.5", which
        // Decimal refuses for its dot.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto value = Decimal(text.substr(0, dot), 3, 255);
        if (!value) return std::nullopt;
        address[part] = static_cast<std::uint8_t>(*value);
        // For the last part dot + 1 lies past the end; the min keeps the removal within the text.
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    return address;
}

// IPv6 text: groups of 1-4 hex digits, one "::" at most, optionally a dotted quad at the end.
std::optional<Address6> ParseIPv6(std::string_view text) {
    // "::" is the shortest form; six full groups with their colons (30) and a full dotted quad
    // (15) make the longest, 45.
    if (text.size() < 2 || text.size() > 45) return std::nullopt;
    std::vector<std::uint16_t> head, tail;
    bool gap = false;
    // Groups go to head until the "::" is met and to tail afterwards; the two are placed from
    // opposite ends of the address below.
    std::vector<std::uint16_t>* groups = &head;
    std::size_t at = 0;
    // A leading "::" is taken here because the loop expects a group at each start.
    if (text.substr(0, 2) == "::") {
        gap = true;
        groups = &tail;
        at = 2;
        if (at == text.size()) return Address6{};
    } else if (text[0] == ':') {
        return std::nullopt;
    }
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] != ':') ++end;
        const std::string_view group = text.substr(at, end - at);
        if (group.find('.') != std::string_view::npos) {
            // A dotted quad ends the text and takes two groups.
            if (end != text.size()) return std::nullopt;
            const auto four = ParseIPv4(group);
            if (!four) return std::nullopt;
            groups->push_back(static_cast<std::uint16_t>((*four)[0] << 8 | (*four)[1]));
            groups->push_back(static_cast<std::uint16_t>((*four)[2] << 8 | (*four)[3]));
            at = end;
            break;
        }
        // An empty group means a stray colon, such as the third one in "1:::2".
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char ch : group) {
            const int digit = HexValue(ch);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups->push_back(static_cast<std::uint16_t>(value));
        if (end == text.size()) {
            at = end;
            break;
        }
        // One ':' between groups; "::" once, and not at the end unless it is the gap itself.
        if (end + 1 < text.size() && text[end + 1] == ':') {
            // With two gaps it would be open how many zero groups each one stands for.
            if (gap) return std::nullopt;
            gap = true;
            groups = &tail;
            at = end + 2;
            // Text such as "1::" ends in the gap, which leaves tail empty.
            if (at == text.size()) break;
        } else {
            at = end + 1;
            if (at == text.size()) return std::nullopt;  // a trailing single ':'
        }
    }
    const std::size_t count = head.size() + tail.size();
    // A gap has to stand for at least one zero group, so at most 7 may be written out; without a
    // gap all 8 must be.
    if (gap ? count > 7 : count != 8) return std::nullopt;
    Address6 address{};
    std::size_t i = 0;
    for (std::uint16_t g : head) {
        address[i++] = static_cast<std::uint8_t>(g >> 8);
        address[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    // Tail is set flush with the end. For "1:2::3" head fills bytes 0 to 3, tail starts at 16 - 2
    // = 14, and the bytes between stay zero from the initialisation.
    i = 16 - 2 * tail.size();
    for (std::uint16_t g : tail) {
        address[i++] = static_cast<std::uint8_t>(g >> 8);
        address[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return address;
}

std::string FormatIPv4(const std::uint8_t* a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The recommended text form: lower case, no leading zeros, the longest run of two or more zero
// groups (the first of equals) as "::"; an IPv4-mapped address as its dotted quad, so that a
// client counts as one address however the balancer names it.
std::string FormatIPv6(const std::uint8_t* a) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, kMapped, 12) == 0) return FormatIPv4(a + 12);
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // The strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 is written as
        // "1::2:0:0:3:4". Without a run of two, bestStart stays -1 and no group below matches it.
        if (j - i > bestLength && j - i >= 2) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // One less than the run, since the loop's own increment adds the last step.
            i += bestLength - 1;
            continue;
        }
        // After "::" the separator is already there.
        if (!text.empty() && text.back() != ':') text += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (g[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is always written, so 0x0db8 gives
            // "db8" and a zero group gives "0".
            if (digit != 0 || started || shift == 0) {
                text += kHex[digit];
                started = true;
            }
        }
    }
    return text;
}

// Splits at single spaces; false when a word is empty (two spaces in a row).
bool Words(std::string_view text, std::vector<std::string_view>& words) {
    while (true) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // A space at the start or the end of the text leaves an empty word as well and is refused.
        if (word.empty()) return false;
        words.push_back(word);
        if (space == std::string_view::npos) return true;
        text.remove_prefix(space + 1);
    }
}

ProxyHeaderState ParseV1(std::span<const std::uint8_t> bytes, ProxyHeader& header) {
    // The bytes may run on into the connection's own data, so the search for the CR stops at the
    // longest header allowed.
    const std::size_t window = std::min(bytes.size(), kV1MaxLength);
    const char* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t end = 0;
    for (; end < window; ++end) {
        const char ch = data[end];
        if (ch == '\r') break;
        // Printable ASCII only: a header is text.
        if (ch < 0x20 || ch > 0x7E) return ProxyHeaderState::kMalformed;
    }
    // Without a CR, 107 bytes can no longer become a valid line, while fewer may still be
    // continued.
    if (end == window)
        return window == kV1MaxLength ? ProxyHeaderState::kMalformed
                                      : ProxyHeaderState::kIncomplete;
    // A CR at index 105 gives exactly 107 bytes with its LF; one at index 106 is too late.
    if (end + 2 > kV1MaxLength) return ProxyHeaderState::kMalformed;
    // The CR has arrived but the byte after it has not.
    if (end + 1 >= bytes.size()) return ProxyHeaderState::kIncomplete;
    if (data[end + 1] != '\n') return ProxyHeaderState::kMalformed;
    // The subtraction cannot wrap: the signature has matched and holds no CR, so end is at least
    // 6.
    const std::string_view line(data + kV1Signature.size(), end - kV1Signature.size());
    // Set before the rest of the line is judged, so length carries meaning only when kComplete is
    // returned.
    header.length = end + 2;
    header.source.clear();
    // Whatever follows UNKNOWN is ignored and the source stays empty. The space in the second test
    // keeps a longer word such as "UNKNOWNX" from passing.
    if (line == "UNKNOWN" || line.substr(0, 8) == "UNKNOWN ") return ProxyHeaderState::kComplete;
    std::vector<std::string_view> words;
    // The five words are protocol, source address, destination address, source port and
    // destination port. Ports and destination are checked for form and then dropped.
    if (!Words(line, words) || words.size() != 5) return ProxyHeaderState::kMalformed;
    if (!Decimal(words[3], 5, 65535) || !Decimal(words[4], 5, 65535))
        return ProxyHeaderState::kMalformed;
    if (words[0] == "TCP4") {
        const auto source = ParseIPv4(words[1]);
        if (!source || !ParseIPv4(words[2])) return ProxyHeaderState::kMalformed;
        header.source = FormatIPv4(source->data());
        return ProxyHeaderState::kComplete;
    }
    if (words[0] == "TCP6") {
        const auto source = ParseIPv6(words[1]);
        if (!source || !ParseIPv6(words[2])) return ProxyHeaderState::kMalformed;
        header.source = FormatIPv6(source->data());
        return ProxyHeaderState::kComplete;
    }
    return ProxyHeaderState::kMalformed;
}

// The high byte is widened before the shift; the bytes 0x01 0x02 give 258.
std::size_t BigEndian16(const std::uint8_t* p) {
    return static_cast<std::size_t>(p[0]) << 8 | p[1];
}

ProxyHeaderState ParseV2(std::span<const std::uint8_t> bytes, ProxyHeader& header) {
    // The fixed part: 12 signature bytes, the command, family and transport in one byte, and two
    // bytes of payload length.
    if (bytes.size() < 16) return ProxyHeaderState::kIncomplete;
    const std::uint8_t command = bytes[12];
    const std::uint8_t family = bytes[13] >> 4;
    const std::uint8_t transport = bytes[13] & 0x0F;
    const std::size_t payload = BigEndian16(bytes.data() + 14);
    if (command != 0x20 && command != 0x21) return ProxyHeaderState::kMalformed;
    // Judged from the fixed part alone, so an oversized payload is refused before the caller
    // collects it.
    if (family > 3 || transport > 2 || payload > kMaxProxyPayload)
        return ProxyHeaderState::kMalformed;
    std::size_t addresses = 0;
    // Two addresses and two 2-byte ports: 4 + 4 + 4 = 12 for IPv4 and 16 + 16 + 4 = 36 for IPv6.
    // Family 3 has two 108-byte socket paths. Family 0 keeps 0, so its whole payload is read as
    // entries.
    if (family == 1) addresses = 12;
    if (family == 2) addresses = 36;
    if (family == 3) addresses = 216;
    if (payload < addresses) return ProxyHeaderState::kMalformed;
    if (bytes.size() < 16 + payload) return ProxyHeaderState::kIncomplete;
    // The entries after the addresses must fill the payload exactly.
    for (std::size_t at = 16 + addresses; at < 16 + payload;) {
        // An entry is a type byte, a 2-byte length and the value. With family 1 and a payload of
        // 20, entries start at 28 and 8 bytes remain, so a single entry must have a value of 5
        // bytes.
        if (16 + payload - at < 3) return ProxyHeaderState::kMalformed;
        const std::size_t value = BigEndian16(bytes.data() + at + 1);
        if (value > 16 + payload - at - 3) return ProxyHeaderState::kMalformed;
        at += 3 + value;
    }
    // The addresses and entries are counted in, so the caller skips them even where no source is
    // taken from them.
    header.length = 16 + payload;
    header.source.clear();
    if (command == 0x20) return ProxyHeaderState::kComplete;  // LOCAL: the balancer's own
    if (family == 1 || family == 2) {
        if (transport != 1) return ProxyHeaderState::kMalformed;  // the wire is a stream
        // The source address comes first in the address block, right after the fixed part.
        header.source = family == 1 ? FormatIPv4(bytes.data() + 16) : FormatIPv6(bytes.data() + 16);
    }
    // Families 0 and 3 also end here, complete but with an empty source.
    return ProxyHeaderState::kComplete;
}

}  // namespace

// The signatures differ in their first byte, so one byte is enough to tell which version may
// follow. A matching but unfinished signature is kIncomplete; bytes that fit neither are
// kMalformed at once.
ProxyHeaderState ParseProxyHeader(std::span<const std::uint8_t> bytes, ProxyHeader& header) {
    if (bytes.empty()) return ProxyHeaderState::kIncomplete;
    const auto* v1 = reinterpret_cast<const std::uint8_t*>(kV1Signature.data());
    if (PrefixMatches(bytes, v1, kV1Signature.size())) {
        if (bytes.size() < kV1Signature.size()) return ProxyHeaderState::kIncomplete;
        return ParseV1(bytes, header);
    }
    if (PrefixMatches(bytes, kV2Signature, sizeof kV2Signature)) {
        if (bytes.size() < sizeof kV2Signature) return ProxyHeaderState::kIncomplete;
        return ParseV2(bytes, header);
    }
    return ProxyHeaderState::kMalformed;
}

bool BeginsLikeProxyHeader(std::span<const std::uint8_t> bytes) {
    // Six bytes are required, so false for shorter input does not rule a header out. For v2, six
    // to eleven bytes are compared with only that much of its signature.
    if (bytes.size() < kV1Signature.size()) return false;
    const auto* v1 = reinterpret_cast<const std::uint8_t*>(kV1Signature.data());
    return PrefixMatches(bytes, v1, kV1Signature.size()) ||
           PrefixMatches(bytes, kV2Signature, sizeof kV2Signature);
}

std::string NormalizeAddress(const std::string& text) {
    // A colon decides for IPv6, which also covers forms with a dotted quad at the end. Text that
    // does not parse, the empty string included, gives an empty result.
    if (text.find(':') == std::string::npos) {
        const auto four = ParseIPv4(text);
        return four ? FormatIPv4(four->data()) : std::string();
    }
    const auto six = ParseIPv6(text);
    return six ? FormatIPv6(six->data()) : std::string();
}

}  // namespace tessaron::server

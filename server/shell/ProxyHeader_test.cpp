/*
 * Checks ParseProxyHeader and NormalizeAddress against tables of inputs and expected results.
 * Cases builds the header table with small helpers that assemble, extend and cut byte strings. The
 * first test parses each case and compares the state, and for a complete header also the address,
 * the length and the answer to each shorter prefix. The second test covers the text form in which
 * addresses are compared.
 */
#include "server/shell/ProxyHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A version 2 header: command, family/transport byte, then the payload.
Bytes V2(std::uint8_t command, std::uint8_t family, const Bytes& payload) {
    Bytes header = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
    header.push_back(command);
    header.push_back(family);
    // The length goes high byte first: 12 payload bytes give 00 0C, and the 2060 of the too long
    // case give 08 0C. The casts keep 16 bits, so a payload must stay below 65536 bytes.
    header.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    header.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

const Bytes kIPv4Payload = {203, 0, 113, 7, 10, 0, 0, 1, 0xC3, 0x50, 0x02, 0xC6};

// Completes a 16-byte source to the 36 bytes of an IPv6 payload: zeros up to byte 32 with a last 1
// make the destination ::1, and the ports 4660 and 710 follow. A source of another length would
// put the destination at the wrong offset.
Bytes IPv6Payload(const Bytes& source) {
    Bytes payload = source;
    payload.resize(32, 0);
    payload[31] = 1;
    payload.insert(payload.end(), {0x12, 0x34, 0x02, 0xC6});
    return payload;
}

Bytes Plus(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// `n` must not exceed the size: resize would then append zeros instead of cutting.
Bytes First(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

struct Case {
    const char* name;
    Bytes bytes;
    ProxyHeaderState state;
    std::string source;  // on kComplete
    std::size_t length;  // on kComplete; kWhole: all the bytes
};

// The largest std::size_t, a value no header in the table can have as its length.
constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

std::vector<Case> Cases() {
    const Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 9};
    const Bytes doc = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // 45 bytes with its CRLF. The case that uses it adds `rest`, so the expected length shows that
    // the parser stops at the line's end.
    const std::string v1 = "PROXY TCP4 198.51.100.20 10.0.0.1 50000 710\r\n";
    // Several rows sit at a limit: port 65535 is valid and 65536 is not, and the addresses cut to
    // 27 bytes lack the last of 28. The v1 row that is too long has 114 bytes and no CRLF, so it
    // must be refused for passing 107 rather than awaited as incomplete.
    std::vector<Case> cases = {
        {"v1 IPv4", Text(v1 + "rest"), ProxyHeaderState::kComplete, "198.51.100.20", v1.size()},
        {"v1 IPv6", Text("PROXY TCP6 2001:DB8::0042 ::1 1 65535\r\n"), ProxyHeaderState::kComplete,
         "2001:db8::42", kWhole},
        {"v1 IPv6 mapped IPv4", Text("PROXY TCP6 ::ffff:192.0.2.9 ::1 1 2\r\n"),
         ProxyHeaderState::kComplete, "192.0.2.9", kWhole},
        {"v1 UNKNOWN", Text("PROXY UNKNOWN\r\n"), ProxyHeaderState::kComplete, "", kWhole},
        {"v1 UNKNOWN with addresses", Text("PROXY UNKNOWN ffff:: 1.2.3.4 1 2\r\n"),
         ProxyHeaderState::kComplete, "", kWhole},
        {"v2 IPv4", Plus(V2(0x21, 0x11, kIPv4Payload), Text("B")), ProxyHeaderState::kComplete,
         "203.0.113.7", 28},
        {"v2 IPv6", V2(0x21, 0x21, IPv6Payload(doc)), ProxyHeaderState::kComplete, "2001:db8::42",
         kWhole},
        {"v2 IPv6 mapped IPv4", V2(0x21, 0x21, IPv6Payload(mapped)), ProxyHeaderState::kComplete,
         "192.0.2.9", kWhole},
        {"v2 with entries", V2(0x21, 0x11, Plus(kIPv4Payload, {0x04, 0x00, 0x02, 'a', 'b'})),
         ProxyHeaderState::kComplete, "203.0.113.7", kWhole},
        {"v2 LOCAL", V2(0x20, 0x00, {}), ProxyHeaderState::kComplete, "", kWhole},
        {"v2 unspecified family", V2(0x21, 0x00, {}), ProxyHeaderState::kComplete, "", kWhole},
        // Cut short: more may come.
        {"v1 signature only", Text("PROX"), ProxyHeaderState::kIncomplete, "", 0},
        {"v1 without its end", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2"),
         ProxyHeaderState::kIncomplete, "", 0},
        {"v1 before its LF", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r"),
         ProxyHeaderState::kIncomplete, "", 0},
        {"v2 signature only", First(V2(0x21, 0x11, kIPv4Payload), 10),
         ProxyHeaderState::kIncomplete, "", 0},
        {"v2 addresses cut short", First(V2(0x21, 0x11, kIPv4Payload), 27),
         ProxyHeaderState::kIncomplete, "", 0},
        // Malformed.
        {"no header", Text("BPS"), ProxyHeaderState::kMalformed, "", 0},
        {"v1 lower case", Text("proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"), ProxyHeaderState::kMalformed,
         "", 0},
        {"v1 two spaces", Text("PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"), ProxyHeaderState::kMalformed,
         "", 0},
        {"v1 address out of range", Text("PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 leading zero", Text("PROXY TCP4 1.2.3.04 5.6.7.8 1 2\r\n"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 three parts", Text("PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n"), ProxyHeaderState::kMalformed,
         "", 0},
        {"v1 IPv6 as TCP4", Text("PROXY TCP4 ::1 ::1 1 2\r\n"), ProxyHeaderState::kMalformed, "",
         0},
        {"v1 two gaps", Text("PROXY TCP6 1::2::3 ::1 1 2\r\n"), ProxyHeaderState::kMalformed, "",
         0},
        {"v1 port too large", Text("PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 port leading zero", Text("PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 missing port", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"), ProxyHeaderState::kMalformed,
         "", 0},
        {"v1 other protocol", Text("PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 CR without LF", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX"),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 control character", Text(std::string("PROXY TCP4 1.2.3.4\t5.6.7.8 1 2\r\n")),
         ProxyHeaderState::kMalformed, "", 0},
        {"v1 too long", Text("PROXY UNKNOWN " + std::string(100, 'x')),
         ProxyHeaderState::kMalformed, "", 0},
        {"v2 version 1", V2(0x11, 0x11, kIPv4Payload), ProxyHeaderState::kMalformed, "", 0},
        {"v2 unknown command", V2(0x22, 0x11, kIPv4Payload), ProxyHeaderState::kMalformed, "", 0},
        {"v2 unknown family", V2(0x21, 0x41, kIPv4Payload), ProxyHeaderState::kMalformed, "", 0},
        {"v2 datagram", V2(0x21, 0x12, kIPv4Payload), ProxyHeaderState::kMalformed, "", 0},
        {"v2 payload shorter than its addresses", V2(0x21, 0x21, kIPv4Payload),
         ProxyHeaderState::kMalformed, "", 0},
        {"v2 entry past the end", V2(0x21, 0x11, Plus(kIPv4Payload, {0x04, 0x00, 0x09, 'a'})),
         ProxyHeaderState::kMalformed, "", 0},
        {"v2 entry cut in its head", V2(0x21, 0x11, Plus(kIPv4Payload, {0x04, 0x00})),
         ProxyHeaderState::kMalformed, "", 0},
        {"v2 payload too long", V2(0x21, 0x11, Plus(kIPv4Payload, Bytes(kMaxProxyPayload, 0))),
         ProxyHeaderState::kMalformed, "", 0},
    };
    return cases;
}

TEST(ProxyHeader, ReadsBothVersionsStrictly) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ProxyHeader header;
        // A wrong state ends the whole test here, since the checks below rely on the expected
        // state; the trace names the case.
        ASSERT_EQ(ParseProxyHeader(c.bytes, header), c.state);
        if (c.state != ProxyHeaderState::kComplete) continue;
        EXPECT_EQ(header.source, c.source);
        // For the v2 IPv4 case this is 28 of 29 bytes: the B after the header must not be counted.
        const std::size_t length = c.length == kWhole ? c.bytes.size() : c.length;
        EXPECT_EQ(header.length, length);
        // Every prefix of a whole header is incomplete, never malformed.
        for (std::size_t n = 1; n < length; ++n) {
            ProxyHeader partial;
            // The span shows the parser only the first n bytes, as when a header arrives in
            // pieces, and must not lead to a refusal while the rest may still come.
            EXPECT_EQ(ParseProxyHeader(std::span(c.bytes.data(), n), partial),
                      ProxyHeaderState::kIncomplete)
                << n << " bytes";
        }
    }
}

// A mapped address becomes a dotted quad, and only one run of zeros is shortened:
// 2001:db8:0:0:1:0:0:1 has two of equal length, and the first gives way. Text that is not wholly
// an address, even by one trailing space, gives an empty string.
TEST(ProxyHeader, AddressesAreComparedInOneForm) {
    struct {
        const char* text;
        const char* normal;
    } const kCases[] = {
        {"10.0.0.5", "10.0.0.5"},
        {"::1", "::1"},
        {"::FFFF:10.0.0.5", "10.0.0.5"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"fe80::", "fe80::"},
        {"10.0.0", ""},
        {"10.0.0.5 ", ""},
        {"host", ""},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(NormalizeAddress(c.text), c.normal) << c.text;
}

}  // namespace
}  // namespace tessaron::server

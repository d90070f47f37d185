/*
 * Checks the URL encoding against fixed texts in both directions, then the parsing and rebuilding
 * of a whole query.
 */
#include "platform/http/UrlCode.h"

#include <gtest/gtest.h>

namespace tessaron::http {
namespace {

TEST(UrlCode, EncodeKeepsOnlyUnreservedBytesAndThoseAsked) {
    struct Case {
        std::string text;
        std::string keep;
        std::string encoded;
    };
    // The keep set changes only the encoding; each encoded text must decode to the same bytes with
    // or without it.
    const Case kCases[] = {
        {"abc-._~XYZ019", "", "abc-._~XYZ019"},
        {"a b&c=d/e,f", "", "a%20b%26c%3Dd%2Fe%2Cf"},
        {"a b&c=d/e,f", "/,", "a%20b%26c%3Dd/e,f"},
        {"'\"<>%+", "", "%27%22%3C%3E%25%2B"},
        {std::string("x\0y", 3), "", "x%00y"},
        {"\xE5\x85\xA8", "", "%E5%85%A8"},  // UTF-8 bytes one by one
    };
    for (const Case& c : kCases) {
        // An explicit length in the zero-byte case keeps the text from ending at that byte.
        EXPECT_EQ(UrlEncode(c.text, c.keep), c.encoded) << c.text;
        EXPECT_EQ(UrlDecode(c.encoded, false), c.text) << c.encoded;
    }
}

TEST(UrlCode, DecodeLeavesBrokenEscapesAndTakesPlusAsBlankInQueries) {
    // The last escape has one digit only, so it stays, while the plus turns into a blank.
    EXPECT_EQ(UrlDecode("a+b%2", true), "a b%2");
    EXPECT_EQ(UrlDecode("a+b%zz%", false), "a+b%zz%");
    EXPECT_EQ(UrlDecode("%41%4a%4A", false), "AJJ");
}

TEST(UrlCode, ParseKeepsOrderRepeatsAndBareKeys) {
    // Seven pieces, of which the empty one between the two "&" is dropped.
    UrlPairs pairs = ParseUrlEncoded("a=1&&b=x+y%26z&a=2&flag&=v&c=");
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[0].key, "a");
    EXPECT_EQ(pairs[0].value, "1");
    EXPECT_EQ(pairs[1].value, "x y&z");
    EXPECT_EQ(pairs[2].value, "2");
    EXPECT_EQ(pairs[3].key, "flag");
    EXPECT_FALSE(pairs[3].hasValue);
    EXPECT_EQ(pairs[4].key, "");
    EXPECT_EQ(pairs[4].value, "v");
    EXPECT_TRUE(pairs[5].hasValue);
    // Not the input again: the empty piece is gone and the blank that came as "+" is written as
    // %20.
    EXPECT_EQ(BuildUrlEncoded(pairs), "a=1&b=x%20y%26z&a=2&flag&=v&c=");
    EXPECT_TRUE(ParseUrlEncoded("").empty());
}

}  // namespace
}  // namespace tessaron::http

/*
 * Checks the writer and the reader of "key=value;" text, together and apart. One test appends
 * three parts with AppendKeyValue, splits the text with SplitKeyValueText and compares keys,
 * values and offsets. Another pins the exact form QuoteKeyValue gives, and the last feeds
 * hand-written text to the reader, including forms the writer does not produce.
 */
#include "platform/text/KeyValueText.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// Every value a writer can put in reads back unchanged, beside other parts.
TEST(KeyValueText, QuotedValuesReadBackUnchanged) {
    const char* const values[] = {
        "",       "plain",    "a;b",       "{",    "}",        "}}",
        "{x}",    "a}b;c{d",  "k=v",       "it's", "back\\sl", " lead",
        "trail ", "\tboth\t", "中文;密码", "=",    "a}};{{b",  "{ open only",
    };
    for (const char* value : values) {
        std::string text;
        AppendKeyValue(text, "Uid", "u");
        // The awkward value sits between two plain parts, so a quoting mistake shows up as a wrong
        // part count or a changed "Database" value.
        AppendKeyValue(text, "Pwd", value);
        AppendKeyValue(text, "Database", "d");
        const std::vector<KeyValuePart> parts = SplitKeyValueText(text);
        ASSERT_EQ(parts.size(), 3u) << text;
        EXPECT_EQ(parts[1].key, "Pwd") << text;
        EXPECT_EQ(parts[1].value, value) << text;
        EXPECT_EQ(parts[2].value, "d") << text;
        // The offsets span the part as written, braces included and ";" excluded: for "a;b" the
        // slice is "Pwd={a;b}".
        EXPECT_EQ(text.substr(parts[1].begin, parts[1].end - parts[1].begin),
                  std::string("Pwd=") + QuoteKeyValue(value));
    }
}

TEST(KeyValueText, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* value;
        const char* written;
    } const cases[] = {
        {"secret", "secret"}, {"a=b'c\\", "a=b'c\\"}, {"in side", "in side"},
        {"a;b", "{a;b}"},     {"x}y", "{x}}y}"},      {"{x", "{{x}"},
        {" x", "{ x}"},       {"x\t", "{x\t}"},       {"", ""},
    };
    // Inside the braces only "}" is doubled: "x}y" becomes "{x}}y}", but "{x" becomes "{{x}".
    for (const Case& c : cases) EXPECT_EQ(QuoteKeyValue(c.value), c.written) << c.value;
}

TEST(KeyValueText, ReadsWhatOthersWrote) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> parts;  // key, value ("-" no value)
    } const cases[] = {
        {" Key = v ; K2={a}}b} ;x", {{"Key", "v"}, {"K2", "a}b"}, {"x", "-"}}},
        {"P={open;Q=1", {{"P", "open;Q=1"}}},
        {"P={a}tail;Q=1", {{"P", "a"}, {"Q", "1"}}},
        {"P= {x;Q=s", {{"P", "{x"}, {"Q", "s"}}},
        {"P={}}", {{"P", "}"}}},
        {";;", {{"", "-"}, {"", "-"}}},
        {"", {}},
    };
    // An unclosed brace takes the rest of the text, so "{open;Q=1" stays one value. In "{}}" the
    // two closing braces read as one literal "}", which leaves the quote open to the end.
    for (const Case& c : cases) {
        const std::vector<KeyValuePart> parts = SplitKeyValueText(c.text);
        ASSERT_EQ(parts.size(), c.parts.size()) << c.text;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].key, c.parts[i].first) << c.text;
            EXPECT_EQ(parts[i].hasValue ? parts[i].value : "-", c.parts[i].second) << c.text;
        }
    }
}

}  // namespace
}  // namespace tessaron

/*
 * Checks the line colourer, its word lists and its colour tables against fixed expectations. The
 * main table pairs a start state and one line with the expected blocks and end state, and its loop
 * parses the line once with a block list and once without, so both ways of calling must agree on
 * the state. A second test feeds the returned state into the next line, as a caller colouring a
 * whole page would. The remaining tests cover appending to a filled block list, word lookup with
 * its length limit, and the colours behind some indices.
 */
#include "ocx/formeditor/core/HtmlColouring.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumira {
namespace {

namespace st = line_state;

// Turns {position, colour} pairs into blocks in the order written, without sorting or merging, so
// a table row must list exactly what the parser should leave behind.
std::vector<TextBlock> Blocks(std::initializer_list<std::pair<int, int>> list) {
    std::vector<TextBlock> out;
    for (auto [pos, colour] : list) out.push_back({pos, colour});
    return out;
}

// Renders blocks as text such as "(0,10)(1,8)", so that a failed comparison shows the positions
// and colours of both lists.
std::string Describe(const std::vector<TextBlock>& blocks) {
    std::string out;
    for (const TextBlock& b : blocks)
        out += "(" + std::to_string(b.charPos) + "," + std::to_string(b.colorIndex) + ")";
    return out;
}

// `start` and `end` are combinations of line_state bits. `end` is compared exactly, so it must
// hold the state after masking: a server or client line comment bit can stand in `start` but not
// in `end`.
struct LineCase {
    const char* name;
    std::uint32_t start;
    std::u16string line;
    std::vector<TextBlock> blocks;
    std::uint32_t end;
};

// Positions count UTF-16 units from the start of the line. In "<td width=100>" the "<" is at 0,
// the tag name at 1, the space at 3, the attribute name at 4, "=" at 9, the value at 10 and ">" at
// 13, which gives seven blocks. "=" and an unquoted value share colour 9 yet keep separate blocks,
// so neighbours of equal colour are not merged there. Rows do not depend on one another, since a
// row brings its own start state.
const LineCase kLines[] = {
    {"plain text", 0, u"hello", Blocks({{0, 2}}), 0},
    {"empty line keeps the state, masked",
     st::kServerScript | st::kServerComment,
     u"",
     {},
     st::kServerScript},
    {"tag with attribute and unquoted value", 0, u"<td width=100>",
     Blocks({{0, 10}, {1, 8}, {3, 2}, {4, 6}, {9, 9}, {10, 9}, {13, 11}}), 0},
    {"empty-element tag: unknown name, slash and > closing", 0, u"<br/>",
     Blocks({{0, 10}, {1, 12}, {3, 11}}), 0},
    {"spaced empty-element tag", 0, u"<br />", Blocks({{0, 10}, {1, 8}, {3, 2}, {4, 11}}), 0},
    {"event and unknown attribute names", 0, u"<p onclick=go bogus>",
     Blocks({{0, 10}, {1, 8}, {2, 2}, {3, 7}, {10, 9}, {11, 9}, {13, 2}, {14, 12}, {19, 11}}), 0},
    {"server block inside a quoted value returns into the value", 0, u"<input VALUE=\"a<%=x%>b\">",
     Blocks({{0, 10},
             {1, 8},
             {6, 2},
             {7, 6},
             {12, 9},
             {13, 17},
             {15, 27},
             {17, 2},
             {19, 27},
             {21, 17},
             {23, 11}}),
     0},
    {"tag name as the last word marks a script start tag", 0, u"<script", Blocks({{0, 10}, {1, 8}}),
     st::kInTag | st::kAttributeNameExpected | st::kScriptStartTag},
    {"> of a script start tag on a later line enters client script",
     st::kInTag | st::kAttributeNameExpected | st::kScriptStartTag, u">", Blocks({{0, 11}}),
     st::kClientScript},
    {"script start tag with attributes, then a keyword", 0, u"<SCRIPT language=vbscript>var x",
     Blocks({{0, 10}, {1, 8}, {7, 2}, {8, 6}, {16, 9}, {17, 9}, {25, 11}, {26, 33}, {29, 2}}),
     st::kClientScript},
    {"client keyword, string and line comment", st::kClientScript, u"if (a) x = \"s\"; // c",
     Blocks({{0, 33}, {2, 2}, {11, 32}, {14, 2}, {16, 31}}), st::kClientScript},
    {"capital end tag inside a client string ends the script", st::kClientScript,
     u"s = \"a</SCRIPT>", Blocks({{0, 2}, {4, 32}, {6, 10}, {8, 8}, {14, 11}}), 0},
    {"end tag inside a block comment ends the script", st::kClientScript | st::kClientBlockComment,
     u"x </script>", Blocks({{0, 31}, {2, 10}, {4, 8}, {10, 11}}), 0},
    {"block comment open at the line end is kept", st::kClientScript, u"a /* b",
     Blocks({{0, 2}, {2, 31}}), st::kClientScript | st::kClientBlockComment},
    {"block comment closes on a later line", st::kClientScript | st::kClientBlockComment, u"c */ d",
     Blocks({{0, 31}, {4, 2}}), st::kClientScript},
    {"server block in client script returns to client script", st::kClientScript, u"a<%b%>c",
     Blocks({{0, 2}, {1, 27}, {3, 2}, {4, 27}, {6, 2}}), st::kClientScript},
    {"keyword after other words in server script", 0, u"<% x = 1: dim y %>",
     Blocks({{0, 27}, {2, 2}, {10, 30}, {13, 2}, {16, 27}}), 0},
    {"rem only as a whole word, and %> ends its comment", 0, u"<% remark = 1 rem note %>",
     Blocks({{0, 27}, {2, 2}, {14, 28}, {23, 27}}), 0},
    {"server string and quote comment; the comment ends with the line", 0,
     u"<% s = \"it's\" ' note", Blocks({{0, 27}, {2, 2}, {7, 29}, {13, 2}, {14, 28}}),
     st::kServerScript},
    {"<% inside a server block resets to plain server script",
     st::kServerScript | st::kClientScript | st::kServerString, u"\" <% x",
     Blocks({{0, 2}, {1, 2}, {2, 27}, {4, 2}}), st::kServerScript},
    {"keyword at the end of a server line", st::kServerScript, u"x = Nothing",
     Blocks({{0, 2}, {4, 30}}), st::kServerScript},
    {"nbsp in lower case only", 0, u"a&nbsp;b&NBSP;c", Blocks({{0, 2}, {1, 20}, {7, 2}}), 0},
    {"one-line HTML comment", 0, u"<!-- x -->", Blocks({{0, 10}, {1, 2}, {2, 19}, {9, 11}}), 0},
    {"HTML comment open at the line end", 0, u"<!-- a", Blocks({{0, 10}, {1, 2}, {2, 19}}),
     st::kInTag | st::kAttributeNameExpected | st::kHtmlComment},
    {"HTML comment closes on a later line",
     st::kInTag | st::kAttributeNameExpected | st::kHtmlComment, u"b -->",
     Blocks({{0, 19}, {4, 11}}), 0},
    {"quoted value continues from the line before",
     st::kInTag | st::kDoubleQuotedValue | st::kValueExpected, u"y\" id=z>",
     Blocks({{0, 17}, {2, 2}, {3, 6}, {5, 9}, {6, 9}, {7, 11}}), 0},
    {"a backslash keeps the quote open", st::kInTag | st::kDoubleQuotedValue | st::kValueExpected,
     u"a\\\"b\"", Blocks({{0, 17}}), st::kInTag | st::kAttributeNameExpected},
    {"< as the last character opens a tag", 0, u"a<", Blocks({{0, 2}, {1, 10}}),
     st::kInTag | st::kTagNameExpected},
    {"end tag of script does not start client script", 0, u"</script>",
     Blocks({{0, 10}, {2, 8}, {8, 11}}), 0},
};

TEST(ParseHtmlLineTest, ColoursEachLineFromItsStartState) {
    // The row's name is put in the trace because the assertions sit on the same source lines for
    // the whole table.
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.name);
        // A new list per row is needed: the parser appends, so blocks left from an earlier row
        // would show up in this comparison.
        std::vector<TextBlock> blocks;
        EXPECT_EQ(ParseHtmlLine(c.start, c.line, &blocks), c.end);
        EXPECT_EQ(Describe(blocks), Describe(c.blocks));
        // Without blocks only the state is computed, and it is the same.
        EXPECT_EQ(ParseHtmlLine(c.start, c.line, nullptr), c.end);
    }
}

// Here the states come from the parser itself, which shows that an end state is usable as the next
// start state.
TEST(ParseHtmlLineTest, StateCarriesAcrossLinesOfAPage) {
    const std::u16string page[] = {
        u"<script", u"  language=\"jscript\">", u"var s = 'a", u"/* x", u"*/ </Script>", u"<p>"};
    // One entry per page line, holding the state after it. The loop takes its bound from `page`,
    // so a line added there needs an entry here as well.
    const std::uint32_t expected[] = {st::kInTag | st::kAttributeNameExpected | st::kScriptStartTag,
                                      st::kClientScript,
                                      st::kClientScript | st::kClientSingleString,
                                      st::kClientScript | st::kClientSingleString,
                                      0,
                                      0};
    std::uint32_t state = 0;
    for (std::size_t k = 0; k < std::size(page); ++k) {
        SCOPED_TRACE(k);
        // The result replaces `state` before the check, so a wrong state also affects the lines
        // that follow it.
        state = ParseHtmlLine(state, page[k], nullptr);
        EXPECT_EQ(state, expected[k]);
    }
}

TEST(ParseHtmlLineTest, AppendsAfterTheCallersBlocks) {
    // The block already present has a higher position than the new ones and must stay in front
    // untouched. Ascending order therefore holds for the blocks of one call, not for the whole
    // list.
    std::vector<TextBlock> blocks = Blocks({{7, 5}});
    ParseHtmlLine(0, u"<b>", &blocks);
    EXPECT_EQ(Describe(blocks), "(7,5)(0,10)(1,8)(2,11)");
}

// The lookups are separate lists: "onclick" is an event and not an attribute. "rem" is not a
// keyword here, which fits the line table, where it starts a comment. "br/" is not a tag, which is
// why "<br/>" gets the unknown-name colour while "<br />" gets the tag colour.
TEST(HtmlVocabularyTest, LooksUpWordsInAnyLetterCase) {
    struct Case {
        bool (*lookup)(std::u16string_view);
        std::u16string word;
        bool found;
    };
    const Case cases[] = {
        {IsHtmlAttribute, u"FORMDATASRC", true},
        {IsHtmlAttribute, u"formDataSrc", true},
        {IsHtmlAttribute, u"gridInitRows", true},
        {IsHtmlAttribute, u"zoom", true},
        {IsHtmlAttribute, u"@font-face", true},
        {IsHtmlAttribute, u"onclick", false},
        {IsHtmlEvent, u"onClick", true},
        {IsHtmlEvent, u"onclic", false},
        {IsHtmlTag, u"!DOCTYPE", true},
        {IsHtmlTag, u"Style", true},
        {IsHtmlTag, u"br/", false},
        {IsVBScriptKeyword, u"ExecuteGlobal", true},
        {IsVBScriptKeyword, u"rem", false},
        {IsJScriptKeyword, u"instanceof", true},
        {IsJScriptKeyword, u"dim", false},
        {IsHtmlTag, u"", false},
    };
    for (const Case& c : cases) {
        // Copying the UTF-16 units into a narrow string is enough for the trace because the words
        // in the table are plain ASCII.
        SCOPED_TRACE(std::string(c.word.begin(), c.word.end()));
        EXPECT_EQ(c.lookup(c.word), c.found);
    }
}

// Both sides of the limit are tried with a constant of equal length, so the 100-character case
// fails through the limit and not through a mismatch. The 98-character word shows that a mere
// beginning of the constant is no match.
TEST(HtmlVocabularyTest, WordsOverNinetyNineCharactersMatchNothing) {
    const std::string constant99(99, 'a');
    const std::string constant100(100, 'a');
    EXPECT_TRUE(IsWord(std::u16string(99, u'A'), constant99));
    EXPECT_FALSE(IsWord(std::u16string(100, u'A'), constant100));
    EXPECT_FALSE(IsWord(std::u16string(98, u'a'), constant99));
    // A non-ASCII letter is never folded onto an ASCII one.
    EXPECT_FALSE(IsWord(u"\u0130f", "if"));
}

TEST(HtmlColourTableTest, DelimitersOnYellowEverythingElseOnTheWindow) {
    // The extra parentheses around the braced value are required: the preprocessor does not treat
    // braces as grouping, so the commas would otherwise split the macro's arguments.
    EXPECT_EQ(GetBackColor(27), (ColourSpec{SystemColour::kNone, 255, 255, 0}));
    // Naming just the system colour leaves r, g and b at 0, and the comparison covers them too, so
    // a system colour must come back with zero components.
    EXPECT_EQ(GetBackColor(2), ColourSpec{SystemColour::kWindow});
    EXPECT_EQ(GetColor(8), (ColourSpec{SystemColour::kNone, 123, 0, 0}));
    EXPECT_EQ(GetColor(19), ColourSpec{SystemColour::kButtonFace});
    EXPECT_EQ(GetColor(29), ColourSpec{SystemColour::kWindowText});
    // An index far above the named ones still yields a colour, plain red, instead of failing.
    EXPECT_EQ(GetColor(99), (ColourSpec{SystemColour::kNone, 255, 0, 0}));
}

}  // namespace
}  // namespace lumira

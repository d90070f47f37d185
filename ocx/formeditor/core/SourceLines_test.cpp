// The source view's line store and the design page's round trip.
#include "ocx/formeditor/core/SourceLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocx/formeditor/core/DesignPage.h"

namespace lumira {
namespace {

TEST(SourceLinesTest, SplitAtTheTextsLineEndAndMapOtherBreaksReversibly) {
    struct Case {
        std::u16string text;
        LineEnd end;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"", LineEnd::kCrLf, {u""}},
        {u"a\r\nb\r\n", LineEnd::kCrLf, {u"a", u"b", u""}},
        {u"a\rb\r\nc\nd", LineEnd::kCrLf, {u"a\rb", u"c\nd"}},
        {u"\r\r\n\n", LineEnd::kCrLf, {u"\r", u"\n"}},
        {u"x\uE000\uE00D\uE00A\u2028\u2029\uE028y\uE000",
         LineEnd::kCrLf,
         {u"x\uE000\uE00D\uE00A\u2028\u2029\uE028y\uE000"}},
        // Pages written here break their lines with LF alone; a CR stays inside its line.
        {u"<html>\n<body>\n</html>\n", LineEnd::kLf, {u"<html>", u"<body>", u"</html>", u""}},
        {u"a\nb\rc\n", LineEnd::kLf, {u"a", u"b\rc", u""}},
        {u"a\nb\r\nc", LineEnd::kCrLf, {u"a\nb", u"c"}},
        {u"\n", LineEnd::kLf, {u"", u""}},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(LineEndOf(t.text), t.end);
        const auto lines = SplitLines(t.text, t.end);
        EXPECT_EQ(lines, t.lines);
        EXPECT_EQ(JoinLines(lines, t.end), t.text);
        for (const std::u16string& line : lines) {
            const std::u16string shown = ToDisplayLine(line);
            EXPECT_EQ(shown.find_first_of(u"\r\n\u2028\u2029"), std::u16string::npos);
            EXPECT_EQ(FromDisplayLine(shown), line);
            const std::vector<int> at = DisplayPositions(shown);
            ASSERT_EQ(at.size(), line.size() + 1);
            EXPECT_EQ(at.back(), static_cast<int>(shown.size()));
            for (std::size_t i = 0; i < line.size(); ++i) {
                EXPECT_EQ(FromDisplayLine(shown.substr(at[i], at[i + 1] - at[i])),
                          line.substr(i, 1));
            }
        }
    }
    // A lone escape typed in the editor stays what it is.
    EXPECT_EQ(FromDisplayLine(u"a\uE000b\uE000"), u"a\uE000b\uE000");
}

TEST(DesignPageTest, UnchangedPagesComeBackAsLoadedAndEditsKeepTheBlocks) {
    const std::string page =
        "<%@ Language=VBScript %>\r\n<HTML><BODY formDataSrc=x>"
        "<INPUT value=\"<%=a%>\"></BODY></HTML>";
    CDesignPage design;
    const std::string shown = design.Load(page);
    EXPECT_EQ(shown.find("<%"), std::string::npos);
    // An engine rewrites the markup; unchanged, the loaded text comes back byte for byte.
    std::string serialised = shown;
    for (char& c : serialised) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    design.Loaded(serialised);
    EXPECT_EQ(design.Text(serialised), page);
    // After an edit the blocks are back in place and names spelt as the page spelt them.
    const std::string edited = serialised + "<p>new</p>";
    const std::string text = design.Text(edited);
    EXPECT_NE(text.find("<%@ Language=VBScript %>"), std::string::npos);
    EXPECT_NE(text.find("value=\"<%=a%>\""), std::string::npos);
    EXPECT_NE(text.find("formDataSrc"), std::string::npos);
    EXPECT_TRUE(design.MissingBlocks(edited).empty());
    EXPECT_EQ(design.MissingBlocks("<html></html>"),
              (std::vector<std::string>{"<%@ Language=VBScript %>", "<%=a%>"}));
}

TEST(DesignPageTest, Utf8Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"\xC3", false},          // cut short
        {"\xC0\xAF", false},      // overlong
        {"\xED\xA0\x80", false},  // surrogate
        {"\xF4\x90\x80\x80", false},
        {"\xB0\xA1", false},  // a GB2312 page
        {"\xFF", false},
    };
    for (const Case& t : cases) EXPECT_EQ(IsValidUtf8(t.bytes), t.valid) << t.bytes;
}

}  // namespace
}  // namespace lumira

/*
 * Checks that a page's server blocks can be swapped for tokens and put back with nothing lost.
 * Each test builds a guard with a fixed nonce, so the tokens can be written out literally. Protect
 * comes first, because it takes in the page's blocks and attribute spellings that Unprotect and
 * MissingBlocks are then asked about. The text handed to those two is either Protect's own result
 * or markup written by hand as an engine or an edit would leave it.
 */
#include "ocx/formeditor/core/MarkupGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumira {
namespace {

// One table row, run both ways: `page` must turn into `protectedPage` exactly, and that must turn
// back into `page`. `name` only labels a failure.
struct GuardCase {
    const char* name;
    std::string page;
    std::string protectedPage;
};

// Token k of the nonce "f00d" is "lumira-f00d-kz".
const GuardCase kCases[] = {
    {"block before <html>", "<% Option Explicit %>\r\n<html><body></body></html>",
     "<!--lumira-f00d-0z-->\r\n<html><body></body></html>"},
    {"block in text", "<p>Hello <%= name %>!</p>", "<p>Hello <!--lumira-f00d-0z-->!</p>"},
    {"blocks between rows", "<table><% For i = 1 To 3 %><tr><td>x</td></tr><% Next %></table>",
     "<table><!--lumira-f00d-0z--><tr><td>x</td></tr><!--lumira-f00d-1z--></table>"},
    {"blocks in and between attributes",
     "<input value=\"<%= v(\"a>b\") %>\" <%= disabled %> name=a title='<%=t%>'>",
     "<input value=\"lumira-f00d-0z\" lumira-f00d-1z name=a title='lumira-f00d-2z'>"},
    {"block as an attribute name with an empty value", "<td <%= attr %>=\"\">",
     "<td lumira-f00d-0z=\"\">"},
    {"block in script stays, the next in text does not",
     "<script>var a = \"<%= x %>\";</SCRIPT><p><%=y%></p>",
     "<script>var a = \"<%= x %>\";</SCRIPT><p><!--lumira-f00d-0z--></p>"},
    {"a > in a script string does not end the script", "<script>if (a > b) s = '<%=s%>'</script>",
     "<script>if (a > b) s = '<%=s%>'</script>"},
    {"block in textarea", "<textarea name=t><%= text %></textarea><%=z%>",
     "<textarea name=t>lumira-f00d-0z</textarea><!--lumira-f00d-1z-->"},
    {"block in an HTML comment", "<!-- <% x %> --><b>", "<!-- lumira-f00d-0z --><b>"},
    {"unterminated block runs to the end", "<p><% If x Then\n</p>", "<p><!--lumira-f00d-0z-->"},
    {"attribute names keep their spelling",
     "<TD formDataSrc=\"<%=f%>\" GridInitRows=2 class=c><script>a='<b formdatasrc=1>'</script>",
     "<TD formDataSrc=\"lumira-f00d-0z\" GridInitRows=2 class=c><script>a='<b formdatasrc=1>'"
     "</script>"},
    {"no blocks", "<p a=\"1\">%> & <</p>", "<p a=\"1\">%> & <</p>"},
};

TEST(MarkupGuardTest, ReplacesEachBlockByItsContextAndRestoresThePage) {
    for (const GuardCase& c : kCases) {
        // The loop runs many pages in one test, so a failure needs the row's name to be traceable.
        SCOPED_TRACE(c.name);
        // A fresh guard for each row, so token numbers start at 0 again as the expected texts
        // assume.
        CMarkupGuard guard("f00d");
        const std::optional<std::string> guarded = guard.Protect(c.page);
        // ASSERT rather than EXPECT: the next lines dereference the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(guarded.has_value());
        EXPECT_EQ(*guarded, c.protectedPage);
        // Restoring has to undo the context's form too. In text the whole `<!--lumira-f00d-0z-->`
        // gives way to the block, but in `<!-- lumira-f00d-0z -->` only the token does, as that
        // comment is the page's own.
        EXPECT_EQ(guard.Unprotect(*guarded), c.page);
        EXPECT_TRUE(guard.MissingBlocks(*guarded).empty());
    }
}

TEST(MarkupGuardTest, RestoresBlocksFromTheEnginesSerialisation) {
    CMarkupGuard guard("f00d");
    // Tokens are numbered in page order: 0 for the bare attribute, 1 for the value, 2 for the
    // text.
    ASSERT_TRUE(guard.Protect("<input <%= dis %> value=<%=v%>><p><%=a%></p>").has_value());
    // The engine writes attribute names with an empty value and quotes every value.
    EXPECT_EQ(guard.Unprotect("<input lumira-f00d-0z=\"\" value=\"lumira-f00d-1z\">"
                              "<p><!--lumira-f00d-2z--> new</p>"),
              "<input <%= dis %> value=\"<%=v%>\"><p><%=a%> new</p>");
}

TEST(MarkupGuardTest, SpellsAttributeNamesAsThePageDid) {
    CMarkupGuard guard("f00d");
    ASSERT_TRUE(guard
                    .Protect("<input formDataSrc=a TITLE='x' <%=d%>><td gridinitrows=1>"
                             "<textarea>selectbindtable=1</textarea>")
                    .has_value());
    // Names the page spelt keep the page's spelling, even where it is lower case; the markup's
    // own names take the markup's; other names, tokens, values and text stay as written.
    EXPECT_EQ(guard.Unprotect("<input formdatasrc=\"a\" title=\"x\" lumira-f00d-0z=\"\">"
                              "<td gridinitrows=\"1\" formgrid=\"true\" value=\"formgrid\">"
                              "<textarea>selectbindtable=1</textarea>"
                              "<script>x.formdatasrc=1</script><p>formdatasrc=\"y\"</p>"
                              "<div selectbindtable=\"t\" fancy=\"1\">"),
              "<input formDataSrc=\"a\" TITLE=\"x\" <%=d%>>"
              "<td gridinitrows=\"1\" FORMGRID=\"true\" value=\"formgrid\">"
              "<textarea>selectbindtable=1</textarea>"
              "<script>x.formdatasrc=1</script><p>formdatasrc=\"y\"</p>"
              "<div selectBindTable=\"t\" fancy=\"1\">");

    // A name the page writes both ways keeps the lower case: the page comes back as it was.
    const std::string twice = "<input Value=1><input value=2 formdatasrc=a>";
    // The same guard takes a second page. The first one spelt formDataSrc, the second formdatasrc,
    // so the expected result also shows that spellings do not carry over from one Protect to the
    // next.
    ASSERT_TRUE(guard.Protect(twice).has_value());
    EXPECT_EQ(guard.Unprotect(twice), twice);
}

TEST(MarkupGuardTest, NamesTheBlocksAnEditRemoved) {
    CMarkupGuard guard("f00d");
    ASSERT_TRUE(guard
                    .Protect("<p><%=a%></p><p><%=b%></p>" + std::string(10, 'x') +
                             "<%=c%><%=d%><%=e%><%=f%><%=g%><%=h%><%=i%><%=j%><%=k%><%=l%>")
                    .has_value());
    // Twelve blocks, so that some numbers have two digits: the closing z is what tells token 1
    // from tokens 10 and 11.
    ASSERT_EQ(guard.BlockCount(), 12u);
    // Token 1z is gone; 10z and 11z remain and must not be taken for it.
    const std::string serialised = "<p><!--lumira-f00d-0z--></p>lumira-f00d-10z lumira-f00d-11z";
    const std::vector<std::string> missing = guard.MissingBlocks(serialised);
    // Tokens 0, 10 and 11 are left of the twelve, so 1 to 9 are missing, listed in page order with
    // `<%=b%>` first.
    ASSERT_EQ(missing.size(), 9u);
    EXPECT_EQ(missing.front(), "<%=b%>");
    // Bare tokens in text are restored like those wrapped in a comment.
    EXPECT_EQ(guard.Unprotect(serialised), "<p><%=a%></p><%=k%> <%=l%>");
}

TEST(MarkupGuardTest, RefusesAPageThatHoldsItsPlaceholders) {
    CMarkupGuard guard("f00d");
    EXPECT_FALSE(guard.Protect("<p>lumira-f00d-0z</p>").has_value());
    // The same page passes under another nonce, so a caller that is refused can try again with a
    // new one.
    EXPECT_TRUE(CMarkupGuard("beef").Protect("<p>lumira-f00d-0z</p>").has_value());
    const std::string nonce = CMarkupGuard::NewNonce();
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace lumira

// The control's object and its BindTables parameter in a page's text: set, added, and the object
// with the page's calls into it written where a page lacks them; every other byte kept.
#include "ocx/formeditor/core/FormControlMarkup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace lumira {
namespace {

TEST(FormControlMarkup, TheParameterIsSetOrAddedAndTheRestOfThePageKept) {
    struct Case {
        const char16_t* page;
        const char16_t* tables;
        const char16_t* expected;
    };
    const Case kCases[] = {
        // The value is replaced, whatever its quoting; nothing else moves.
        {u"<BODY><OBJECT ID=P CLASSID=\"CLSID:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">\r\n"
         u"<PARAM NAME=\"BindTables\" VALUE=\"\"></OBJECT></BODY>",
         u"Orders",
         u"<BODY><OBJECT ID=P CLASSID=\"CLSID:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">\r\n"
         u"<PARAM NAME=\"BindTables\" VALUE=\"Orders\"></OBJECT></BODY>"},
        {u"<object classid=\"clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c\"><param "
         u"name=bindtables value=Old></object>",
         u"A;B",
         u"<object classid=\"clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c\"><param "
         u"name=bindtables value=\"A;B\"></object>"},
        {u"<object classid='clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C'><param name='x' "
         u"value='1'><param name=BindTables></object>",
         u"T",
         u"<object classid='clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C'><param name='x' "
         u"value='1'><param name=BindTables value=\"T\"></object>"},
        // An object without the parameter gets it first.
        {u"<object id=P classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"></object>", u"T",
         u"<object id=P classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param "
         u"name=\"BindTables\" value=\"T\"></object>"},
        // Another object, one in a comment and one in server script are not the control.
        {u"<!-- <object classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"> -->"
         u"<% s = \"<form>\" %><object classid=\"clsid:00000000\"></object>"
         u"<body onload=\"init()\"><form id=f onchange=\"x()\">\n</form></body>",
         u"T",
         u"<!-- <object classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"> -->"
         u"<% s = \"<form>\" %><object classid=\"clsid:00000000\"></object>"
         u"<body onload=\"init()\"><object id=\"Pelto1\" "
         u"classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param name=\"BindTables\" "
         u"value=\"T\"></object>\n<form id=f onchange=\"x()\" onclick=\"Pelto1.onmouseclick()\" "
         u"onkeypress=\"Pelto1.onbeforechange()\">\n</form></body>"},
        // A page without a form: after the body's start; without a body: at the start.
        {u"<html><body class=x>\n<p>a</p></body></html>", u"",
         u"<html><body class=x onload=\"Pelto1.onload()\"><object id=\"Pelto1\" "
         u"classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param name=\"BindTables\" "
         u"value=\"\"></object>\n\n<p>a</p></body></html>"},
        {u"<p>a</p>", u"T",
         u"<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param "
         u"name=\"BindTables\" value=\"T\"></object>\n<p>a</p>"},
        // A name with markup characters is written escaped.
        {u"<object classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param "
         u"name=BindTables value=\"\"></object>",
         u"a\"<&",
         u"<object classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param "
         u"name=BindTables value=\"a&quot;&lt;&amp;\"></object>"},
    };
    for (const Case& c : kCases) {
        const CString changed = WithBindTables(c.page, c.tables);
        EXPECT_EQ(changed, CString(c.expected)) << CString(c.page).ToUtf8();
        bool found = false;
        EXPECT_EQ(BindTablesOf(changed, &found), CString(c.tables));
        EXPECT_TRUE(found);
    }
    bool found = true;
    EXPECT_EQ(BindTablesOf(u"<object classid=\"clsid:1\"></object>", &found), CString());
    EXPECT_FALSE(found);
}

TEST(FormControlMarkup, TheShippedModelHoldsTheControlAndItsCalls) {
    std::ifstream in(
        std::string(std::getenv("TESSARON_SOURCE_DIR")) + "/server/definitions/fmmodel.dat",
        std::ios::binary);
    ASSERT_TRUE(in);
    const CString model = CString::FromUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
    bool found = false;
    EXPECT_EQ(BindTablesOf(model, &found), CString());
    EXPECT_TRUE(found);
    for (const char16_t* call :
         {u"onload=\"Pelto1.onload()\"", u"onclick=\"Pelto1.onmouseclick()\"",
          u"onchange=\"Pelto1.onchange()\"", u"onkeypress=\"Pelto1.onbeforechange()\""})
        EXPECT_GE(model.Find(call), 0) << CString(call).ToUtf8();
    // Setting the tables changes the parameter alone.
    const CString bound = WithBindTables(model, u"Orders");
    EXPECT_EQ(bound.GetLength(), model.GetLength() + 6);
    EXPECT_EQ(BindTablesOf(bound), CString(u"Orders"));
}

TEST(FormControlMarkup, TableListsSplitAndJoin) {
    EXPECT_EQ(SplitTableList(u" A ;b,,a;C "), (std::vector<CString>{u"A", u"b", u"C"}));
    EXPECT_TRUE(SplitTableList(u"").empty());
    EXPECT_EQ(JoinTableList({u"A", u"b"}), CString(u"A;b"));
    EXPECT_EQ(JoinTableList({}), CString());
}

}  // namespace
}  // namespace lumira

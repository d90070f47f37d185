// The web pages' renderers: what a hostile value becomes in every place a page echoes one, the
// work list's paging, the task list's fixed choices, form files and local redirect targets.
#include "web/server/WebPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "web/server/WebApp.h"

namespace {

using namespace tessaron::web;
using tessaron::client::CAction;
using tessaron::client::CProc;
using tessaron::client::CProcs;
using tessaron::client::CTask;
using tessaron::client::CTasks;
using tessaron::client::CUser;

constexpr char16_t kHostile[] = u"<script>alert('x')</script>\"&";

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

PageContext Context() {
    PageContext c;
    c.prefix = u"/Kalumbra";
    c.account = kHostile;
    c.displayName = kHostile;
    c.csrf = "\"><script>";
    return c;
}

CProc HostileStep(LONG id) {
    CProc step;
    step.PRC_ID = id;
    step.PRC_TaskID = 7;
    step.PRC_NodeName = kHostile;
    step.PRC_ProcUser = kHostile;
    step.PRC_SelActName = kHostile;
    step.PRC_Note = kHostile;
    step.PRC_FormFile = kHostile;
    step.PRC_IsShareProc = 1;
    return step;
}

CTask HostileTask() {
    CTask task;
    task.TASK_ID = 7;
    task.TASK_WfCat = kHostile;
    task.TASK_WfName = kHostile;
    task.TASK_Name = kHostile;
    task.TASK_Initiator = kHostile;
    return task;
}

// Every page, fed with the hostile text wherever a value of a user, a record or a request goes:
// the text never comes back as markup, only escaped.
TEST(WebPages, HostileTextIsEscapedWhereverAPageEchoesIt) {
    const PageContext c = Context();
    const PageRequest request = PageRequest::Make(u"/Kalumbra/", u"x=%3Cscript%3E&CurPage=1");
    CProcs steps;
    for (LONG i = 1; i <= 3; ++i) steps.Add(HostileStep(i));
    CTasks tasks;
    tasks.Add(HostileTask());
    tasks.m_nCurrentPage = 1;
    tasks.m_nItemsPerPage = 10;
    tasks.m_nTotalItems = 1;
    CAction action;
    action.ACT_ActionName = kHostile;
    CUser user;
    user.USER_Account = kHostile;
    user.USER_DspName = kHostile;
    user.USER_Agent = kHostile;
    CProc open = HostileStep(4);
    open.PRC_ProcUser = u"me";  // taken: the process form with actions and give back

    struct Case {
        const char* name;
        std::function<CString()> render;
    };
    const Case cases[] = {
        {"document", [&] { return RenderDocument(c, kHostile, u""); }},
        {"login", [&] { return RenderLoginBody(c, "\"><b>", kHostile, kHostile, kHostile); }},
        {"error", [&] { return RenderErrorBody(c, 0xC0021001, kHostile); }},
        {"message", [&] { return RenderMessageBody(kHostile); }},
        {"work list", [&] { return RenderWorkList(c, steps, steps, steps, request); }},
        {"task list",
         [&] { return RenderTaskList(c, tasks, u"/requests", kHostile, kHostile, request); }},
        {"start",
         [&] {
             return RenderStartList(c, {{kHostile, kHostile, {kHostile}}});
         }},
        {"process", [&] { return RenderProcessPage(c, open, HostileTask(), {action}, kHostile); }},
        {"pick up", [&] { return RenderProcessPage(c, HostileStep(5), HostileTask(), {}, u""); }},
        {"detail", [&] { return RenderDetailPage(c, HostileTask(), steps, kHostile); }},
        {"trace", [&] { return RenderTracePage(c, HostileTask(), steps); }},
        {"report", [&] { return RenderReportPage(kHostile, u"", kHostile, u"", u""); }},
        {"me", [&] { return RenderMePage(c, user, true, kHostile); }},
        {"stats node",
         [&] {
             return RenderStatsPage(c, {{kHostile, 3, 4}},
                                    {kHostile, kHostile, kHostile, kHostile, kHostile, 3});
         }},
        {"stats flow",
         [&] {
             return RenderStatsPage(c, {{kHostile, 3, 4}}, {kHostile, u"", u"", u"", u"", 3});
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string html = test.render().ToUtf8();
        EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
        EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
        if (std::string(test.name) != "document" && std::string(test.name) != "pick up") {
            EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;"),
                      std::string::npos)
                << html;
        }
    }
    // Links carry the hostile text percent-encoded; forged choices fall back to the defaults.
    const std::string stats =
        RenderStatsPage(c, {{kHostile, 1, 1}}, {u"", u"", kHostile, kHostile, kHostile, 1})
            .ToUtf8();
    EXPECT_NE(stats.find("href=\"/Kalumbra/stats?months=all&amp;order=name&amp;dir=asc&amp;wf="
                         "%3Cscript%3Ealert%28%27x%27%29%3C/script%3E%22%26\""),
              std::string::npos)
        << stats;
    const std::string node =
        RenderStatsPage(c, {{kHostile, 1, 1}}, {kHostile, u"", u"6", u"count", u"desc", 1})
            .ToUtf8();
    EXPECT_NE(node.find("?months=6&amp;order=count&amp;dir=desc&amp;wf=%3Cscript%3Ealert%28%27x%27"
                        "%29%3C/script%3E%22%26&amp;node=%3Cscript%3E"),
              std::string::npos)
        << node;
}

TEST(WebPages, TheWorkListShowsOnePageOfPendingStepsWithThePagingBar) {
    PageContext c;
    // Page `page` of 25 pending steps (ids 101..125), 10 a page, as the server delivers it.
    auto pageOf = [](LONG page) {
        CProcs pending;
        for (LONG i = (page - 1) * 10 + 1; i <= 25 && i <= page * 10; ++i) {
            CProc step;
            step.PRC_ID = 100 + i;
            step.PRC_TaskID = i;
            step.PRC_NodeName = u"Review";
            pending.Add(step);
        }
        pending.m_nCurrentPage = page;
        pending.m_nItemsPerPage = 10;
        pending.m_nTotalItems = 25;
        return pending;
    };
    const PageRequest request = PageRequest::Make(u"/default.asp", u"a=1&CurPage=2");
    const std::string html = RenderWorkList(c, pageOf(2), CProcs(), CProcs(), request).ToUtf8();
    EXPECT_EQ(html.find("pid=110\""), std::string::npos);
    EXPECT_NE(html.find("pid=111\""), std::string::npos);
    EXPECT_NE(html.find("pid=120\""), std::string::npos);
    EXPECT_EQ(html.find("pid=121\""), std::string::npos);
    EXPECT_NE(html.find("<A href=\"/default.asp?a=1&amp;CurPage=1\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<A href=\"/default.asp?a=1&amp;CurPage=3\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"count\">25</span>"), std::string::npos) << html;
    // The last page (the server's answer to a page beyond it).
    const std::string last = RenderWorkList(c, pageOf(3), CProcs(), CProcs(), request).ToUtf8();
    EXPECT_NE(last.find("pid=125\""), std::string::npos);
    EXPECT_NE(last.find("<span class=\"count\">3</span>/<span class=\"count\">3</span>"),
              std::string::npos);
    EXPECT_EQ(last.find("<font"), std::string::npos) << last;
}

TEST(WebPages, TaskListChoicesAreFixedTextsAndUnknownKeysTakeTheFirst) {
    struct Case {
        const char16_t* key;
        const char16_t* filter;
        const char16_t* order;
    };
    const Case cases[] = {
        {u"open", u"TASK_Finished = 0", u""},
        {u"finished", u"TASK_Finished = 1", u""},
        {u"oldest", u"", u"TASK_ID ASC"},
        {u"1=1; DROP TABLE SYS_INST_TASKS", u"", u""},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString(FindChoice(TaskListFilters(), c.key).sql), CString(c.filter));
        EXPECT_EQ(CString(FindChoice(TaskListOrders(), c.key).sql), CString(c.order));
    }
}

// The statistics page's choices become fixed numbers: months, order column, ascending.
TEST(WebPages, StatisticsChoicesAreFixedNumbersAndUnknownKeysTakeTheFirst) {
    struct Case {
        const char16_t* key;
        LONG months;
        LONG order;
        LONG ascending;
    };
    const Case cases[] = {
        {u"12", 12, 1, 1},  {u"time", 0, 2, 1}, {u"count", 0, 3, 1},
        {u"desc", 0, 1, 0}, {u"-1", 0, 1, 1},   {u"2; DROP TABLE SYS_INST_TASKS", 0, 1, 1},
        {u"", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.key).ToUtf8());
        EXPECT_EQ(FindStatChoice(StatPeriods(), c.key).value, c.months);
        EXPECT_EQ(FindStatChoice(StatOrders(), c.key).value, c.order);
        EXPECT_EQ(FindStatChoice(StatDirections(), c.key).value, c.ascending);
    }
    // Bars are scaled by the largest average, whatever the rows hold.
    const std::string bars =
        RenderStatsPage(PageContext(), {{u"a", 30, 1}, {u"b", 60, 2}, {u"c", -5, 1}, {u"d", 99, 1}},
                        {u"", u"", u"", u"", u"", 60})
            .ToUtf8();
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"50\""), 1u) << bars;
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"100\""), 2u) << bars;
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"0\""), 1u) << bars;
    // and the counts by the largest count.
    EXPECT_EQ(Count(bars, "class=\"count\" width=\"50\""), 3u) << bars;
    EXPECT_EQ(Count(bars, "class=\"count\" width=\"100\""), 1u) << bars;
    EXPECT_EQ(Count(bars, "<svg class=\"bar\""), 8u) << bars;
}

TEST(WebPages, FormFilesLoseTheirServerBlocksAndTheControlBecomesThePanel) {
    PageContext c;
    c.prefix = u"/K";
    c.account = u"bob";
    FormControlStart start;
    start.ticket = "T1";
    start.bindTables = u"LEAVE;DAYS";
    start.procId = u"12";
    const std::string page =
        FormFilePage(c,
                     u"<html><% secret %><BODY class=a>x<OBJECT id=Pelto1 "
                     u"classid=\"CLSID:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
                     u"<PARAM NAME=\"BindTables\" VALUE=\"LEAVE;DAYS\"></OBJECT>z<% open",
                     start)
            .ToUtf8();
    EXPECT_EQ(
        page.rfind("<html><BODY class=a>x<div id=\"Pelto1\" class=\"tessaron-panel\"></div>", 0),
        0u)
        << page;
    EXPECT_NE(page.find("src=\"/K/formcontrol/tessaron-formcontrol.js\""), std::string::npos);
    EXPECT_NE(page.find("\"/K/bridge?t=T1\""), std::string::npos) << page;
    EXPECT_NE(page.find("BindTables: \"LEAVE;DAYS\""), std::string::npos);
    EXPECT_NE(page.find("ProcID: \"12\", TaskID: \"\""), std::string::npos);
    EXPECT_EQ(page.find("OBJECT"), std::string::npos);
    EXPECT_EQ(page.find("secret"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 10), "</script>z");
    // Without the control's object the file stays as it is (less its server blocks).
    EXPECT_EQ(FormFilePage(c, u"plain<object classid=\"clsid:0\"></object>", start).ToUtf8(),
              "plain<object classid=\"clsid:0\"></object>");

    // Values of the file and the query cannot leave their strings and attributes.
    start.wfCat = u"</script><script>alert(1)</script>";
    start.bindTables = u"\"+alert(2)+\"";
    const std::string hostile =
        FormFilePage(c, u"<object id='\"><b>x' classid=clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c>",
                     start)
            .ToUtf8();
    EXPECT_EQ(hostile.find("<b>"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.find("<script>alert"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.find("\"+alert"), std::string::npos) << hostile;
}

TEST(WebPages, TheControlsObjectIsFoundByItsClassIdWithItsBindTables) {
    struct Case {
        const char16_t* file;
        bool found;
        const char* id;
        const char* bindTables;
    };
    const Case cases[] = {
        {u"<object id=\"P\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
         u"<param name=\"BindTables\" value=\"A,B\"></object>",
         true, "P", "A,B"},
        {u"<OBJECT classid='clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c' ID='Q'>"
         u"<PARAM name=bindtables value=T1></OBJECT>",
         true, "Q", "T1"},
        {u"<object classid=\"clsid:other\"><param name=BindTables value=X></object>"
         u"<object id=R classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">",
         true, "R", ""},
        {u"<object id=S classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"></object>"
         u"<param name=BindTables value=Outside>",
         true, "S", ""},
        {u"<div classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"></div>", false, "", ""},
    };
    for (const Case& test : cases) {
        const FormControlObject object = FindFormControlObject(test.file);
        EXPECT_EQ(object.found, test.found) << CString(test.file).ToUtf8();
        EXPECT_EQ(object.id.ToUtf8(), test.id) << CString(test.file).ToUtf8();
        EXPECT_EQ(object.bindTables.ToUtf8(), test.bindTables) << CString(test.file).ToUtf8();
    }
}

TEST(WebPages, OnlyPathsOfThisSiteAreRedirectTargets) {
    struct Case {
        const char16_t* next;
        bool local;
    };
    const Case cases[] = {
        {u"/", true},
        {u"/bin/process/default.asp?pid=3", true},
        {u"/Kalumbra/default.asp", true},
        {u"", false},
        {u"//evil.example/", false},
        {u"/\\evil.example/", false},
        {u"https://evil.example/", false},
        {u"javascript:alert(1)", false},
        {u"/a\r\nSet-Cookie: x=1", false},
        {u"/a\\b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLocalPath(c.next), c.local) << CString(c.next).ToUtf8();
}

TEST(WebPages, CaptionsFollowTheSessionsLanguage) {
    EXPECT_EQ(Text(u"ch", WebText::kLogin), CString(u"登录"));
    EXPECT_EQ(Text(u"EN", WebText::kLogin), CString(u"Log in"));
    EXPECT_EQ(Text(u"", WebText::kLogin), CString(u"Log in"));
}

}  // namespace

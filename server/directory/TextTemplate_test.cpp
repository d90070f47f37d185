/*
 * Checks template filling, escaping and the list of supported variables against a test database.
 * SetUp loads the organisation, replaces the settings the templates read, and builds a task and
 * step in memory with Carol as the login user. The Fill helper then runs a template with or
 * without that task and step, while the last test evaluates CSysVariables directly under a fixed
 * clock.
 */
#include "server/directory/TextTemplate.h"

#include <gtest/gtest.h>

#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using tessaron::testing::DirectoryDatabase;

namespace {

class TemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.LoadOrganisation();
        // The rows are deleted first so that each code exists once, with a known value. 10401
        // holds the priority name that a user with language "ch" gets in place of 401.
        db.Exec(CString(
            u"DELETE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE IN "
            u"(2,103,104,301,401,402,10401);\n"
            u"INSERT INTO SYS_BPS_SYSSETTINGS (SETTING_CODE,SETTING_VALUE) VALUES (2,N'http://wf'),"
            u"(103,N'Open'),(104,N'Show'),(301,N'%Y/%m/%d'),(401,N'Normal'),(402,N'High'),"
            u"(10401,N'\u666E\u901A')"));
        // The settings were written by plain SQL, so the caches must reload before a template
        // reads them.
        MarkAllCachesForReload();
        task.TASK_ID = 7;
        // TASK_Name is left unset, so sysTaskName falls back to "Order".
        task.TASK_WfName = u"Order";
        task.TASK_Initiator = u"itboss";  // display name empty: the account shows
        task.TASK_CreateTime = COleDateTime(2024, 3, 5, 14, 7, 0);
        task.TASK_Priority = 1;
        step.PRC_ID = 12;
        step.PRC_NodeName = u"Review";
        // The account is read from the database, so the organisation must be loaded by now.
        login.Open(0, db.Conn(), CString(u"carol"));
    }
    // The task and step are given or left out together. The previous step and action are null in
    // every call, which is why sysFromStepName stays unfilled in the cases below.
    CString Fill(const char16_t* text, bool withTask, TemplateTarget target = TemplateTarget::Text,
                 const CBUser* language = nullptr) {
        CTextTemplate t{CString(text), target};
        return t.Fill(0, db.Conn(), tasks, language, &login, withTask ? &task : nullptr,
                      withTask ? &step : nullptr, nullptr, nullptr);
    }

    ManualClock clock{COleDateTime(2024, 3, 5, 23, 59, 0)};  // outlives the connection
    DirectoryDatabase db;
    CBTask task;
    CBProc step;
    CUser login;
    SqlTaskServices tasks;
};

// Where the expected text equals the template, nothing was resolved: a missing task, a line break
// inside the name, an empty name or an unknown column each leave the place-holder alone. In the
// case ending in "100%>" the last two characters close nothing and are copied as text.
TEST_F(TemplateTest, PlaceHolders) {
    struct Case {
        const char16_t* text;
        bool withTask;
        const char16_t* filled;
    } const kCases[] = {
        {u"Task <%=sysTaskID%> of <%=sysInitiator%>", true, u"Task 7 of itboss"},
        {u"<%=SYSTASKID%>", true, u"7"},
        {u"<%=sysTaskID%>", false, u"<%=sysTaskID%>"},
        {u"<%=sys\nTaskID%>", true, u"<%=sys\nTaskID%>"},
        {u"<%=a <%=sysTaskID%>", true, u"<%=a 7"},
        {u"<%=%>", true, u"<%=%>"},
        {u"100%> done", true, u"100%> done"},
        {u"<%=sysTaskID%> 100%>", true, u"7 100%>"},
        {u"<%=sysPriority%>/<%=sysPostDate%>/<%=sysTaskName%>", true, u"High/2024/03/05/Order"},
        // The task's workflow (the task name falls back to it when the task has none).
        {u"<%=sysWorkflowName%> <%=sysTaskName%>", true, u"Order Order"},
        {u"<%=sysWorkflowName%>", false, u"<%=sysWorkflowName%>"},
        {u"<%=sysInitiator%> in <%=sysLoginUser.Dept%>", false, u"Carol in Sales"},
        {u"<%=sysCurrentStepName%> <%=sysFromStepName%>", true, u"Review <%=sysFromStepName%>"},
        {u"<%=FORM_Data.Approvers%>|<%=FORM_Data.Amount%>|<%=FORM_Data.Nope%>", true,
         u"bob; carol;;dave|12|<%=FORM_Data.Nope%>"},
        {u"<%=mailOpenFormProcLink%>", true,
         u"<a href=\"http://wf/bin/process/default.asp?pid=12\">Open</a>"},
        {u"<%=mailOpenFormProcLink%>", false, u"<%=mailOpenFormProcLink%>"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Fill(c.text, c.withTask).ToUtf8(), CString(c.filled).ToUtf8());

    // 3 is the first value above the valid range.
    task.TASK_Priority = 3;
    EXPECT_EQ(Fill(u"<%=sysPriority%>", true), CString(u"<%=sysPriority%>"));
    task.TASK_Priority = 0;
    // Only the language user differs here; the login user is still Carol.
    CBUser chinese;
    chinese.USER_Language = u"ch";
    EXPECT_EQ(Fill(u"<%=sysPriority%>", true, TemplateTarget::Text, &chinese),
              CString(u"\u666E\u901A"));
}

TEST_F(TemplateTest, ValuesAreEscapedForTheTarget) {
    // The doubled quote is one apostrophe in SQL, so the stored value is <b>&"x'</b>.
    db.Exec(CString(u"UPDATE FORM_Data SET Approvers=N'<b>&\"x''</b>' WHERE TaskID=7"));
    struct Case {
        TemplateTarget target;
        const char16_t* filled;
    } const kCases[] = {
        {TemplateTarget::Text, u"<p><b>&\"x'</b></p>"},
        {TemplateTarget::Html, u"<p>&lt;b&gt;&amp;&quot;x&#39;&lt;/b&gt;</p>"},
        {TemplateTarget::Xml, u"<p>&lt;b&gt;&amp;&quot;x&apos;&lt;/b&gt;</p>"},
    };
    // The paragraph tags belong to the template and stay as they are for every target; only the
    // value between them is escaped.
    for (const Case& c : kCases)
        EXPECT_EQ(Fill(u"<p><%=FORM_Data.Approvers%></p>", true, c.target), CString(c.filled));
    // A mail link is markup of its own.
    EXPECT_EQ(Fill(u"<%=mailShowFormLink%>", true, TemplateTarget::Html),
              CString(u"<a href=\"http://wf/bin/detail/default.asp?pid=12\">Show</a>"));
}

TEST_F(TemplateTest, SupportedVariablesOfTheLoggedInUser) {
    CSysVariables vars;
    vars.GetSupportVariables();
    // An assertion that stops the test, because the checks below index up to element 11.
    ASSERT_EQ(vars.GetSize(), 12);
    // The clock has to be in place before Open, which reads it for sysToday.
    db.UseClock(clock);
    vars.Open(0, db.Conn(), &login);
    EXPECT_EQ(vars[0].Name, CString(u"sysLoginUser.Account"));
    EXPECT_EQ(vars[0].Value, CString(u"carol"));
    EXPECT_EQ(vars[9].Value, CString(u"Sales"));
    EXPECT_EQ(vars[10].Value, COleDateTime(2024, 3, 5, 0, 0, 0).Format(u"%x"));  // sysToday
    // Without a task, sysInitiator is the login user's display name, unlike the account in element
    // 0.
    EXPECT_EQ(vars[11].Value, CString(u"Carol"));

    CUser gone;  // an account no longer in the table: empty values, the date still filled
    CSysVariables empty;
    empty.GetSupportVariables();
    // The pointer is not null, so the user's variables resolve to the empty fields of an unopened
    // CUser. sysToday needs no user.
    empty.Open(0, db.Conn(), &gone);
    EXPECT_TRUE(empty[0].Value.IsEmpty());
    EXPECT_FALSE(empty[10].Value.IsEmpty());
}

}  // namespace

}  // namespace tessaron::server

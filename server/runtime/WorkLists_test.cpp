/*
 * Runs the step, task, history and form lists against one prepared set of rows, on SQLite and on
 * PostgreSQL. The fixture loads that set before a test body starts, and the tests compare the ids,
 * notes or file names a list delivers with literal expectations, so order counts as much as
 * membership. Tests that change the workflow table directly mark the definition caches for reload
 * before they ask again. The expected values belong to the rows of LoadWorkListWorld: a change
 * there has to be followed here.
 */
#include "server/runtime/WorkLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionRows.h"
#include "server/definitions/FormFiles.h"
#include "server/definitions/PermissionFilter.h"
#include "server/runtime/ListFilter.h"
#include "server/runtime/testing/WorkListWorld.h"

namespace tessaron::server {
namespace {

using testing::WorldClock;
using testing::WorldUser;

// Steps are told apart by their PRC_Note, kept in list order so that a comparison checks the
// sorting too.
std::vector<std::string> Notes(const CProcs& steps) {
    std::vector<std::string> notes;
    for (const CProc& s : steps) notes.push_back(s.PRC_Note.ToUtf8());
    return notes;
}

std::vector<LONG> Ids(const CTasks& tasks) {
    std::vector<LONG> ids;
    for (const CTask& t : tasks) ids.push_back(t.TASK_ID);
    return ids;
}

// The parameter names the wanted backend, while db opens on whatever UsableBackend returns for it.
// SetUp compares the two, so a test never passes under the name of a backend it did not run on.
class WorkListsTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once: nothing is loaded, and the test body does not run.
        if (GetParam() != db.Backend()) GTEST_SKIP() << testing::PgSkipReason();
        testing::LoadWorkListWorld(db);
    }
    SqlTaskServices m_tasks;
    CUser User(const char16_t* account) { return WorldUser(db, account); }

    // Constructed before SetUp, where a skip is first possible, so it needs a backend that can be
    // opened even when the wanted one is not at hand.
    testing::DirectoryDatabase db{testing::UsableBackend(GetParam())};

    // Asks for page 1 at 100 rows, enough for the 13 tasks of the world, so the ids are the whole
    // list and not a cut of it.
    std::vector<LONG> Accessible(const char16_t* account, const CString& filter = CString(),
                                 const CString& order = CString()) {
        CTasks tasks;
        GetAccessibleTasks(0, db.Conn(), m_tasks, User(account), filter, order, 1, 100, tasks);
        return Ids(tasks);
    }
};

TEST_P(WorkListsTest, StepListsHoldTheUsersOpenSteps) {
    struct Case {
        const char16_t* account;
        // The unpaged lists share this signature, so one table can drive them.
        void (*list)(Connection&, const CString&, CProcs&);
        std::vector<std::string> notes;
    } const cases[] = {
        // Newest first; the account compares without regard to case; finished, sent-back and
        // shared steps stay out.
        {u"alice", GetMyProcs, {"w2", "w5", "w1"}},
        {u"alice", GetMyProcsRecede, {"w3"}},
        {u"carol", GetMyProcs, {"w7"}},
        // Only open shared steps that nobody took.
        {u"alice", GetShareProcs, {"w6"}},
        {u"bob", GetShareProcs, {"w6"}},
        {u"carol", GetShareProcs, {}},
        {u"nobody", GetMyProcs, {}},
    };
    for (const Case& c : cases) {
        CProcs steps;
        c.list(db.Conn(), CString(c.account), steps);
        EXPECT_EQ(Notes(steps), c.notes) << CString(c.account).ToUtf8();
    }
    // Rows are appended to what the list holds.
    CProcs steps;
    // An empty step takes index 0, so the one step sent back to alice must land at index 1.
    steps.Add(CProc());
    GetMyProcsRecede(db.Conn(), CString(u"alice"), steps);
    // Stops the test here if the row is missing, since steps[1] below would otherwise be read past
    // the end.
    ASSERT_EQ(steps.GetSize(), 2);
    EXPECT_EQ(steps[1].PRC_NodeName, CString(u"Review"));
    EXPECT_EQ(steps[1].PRC_IsRecedeProc, 1);
}

// Which tasks each user may read: the permission matrix of the task filter.
TEST_P(WorkListsTest, AccessibleTasksFollowTheReadPermissions) {
    struct Case {
        const char16_t* account;
        // Highest id first, the order used when the client gives none.
        std::vector<LONG> ids;
    } const cases[] = {
        // Leave: everyone reads every task, the ghost's too. Expense: supervisors (eastlead,
        // carol of alice and bob; salesboss of carol) and Auditors (carol), never bob. Mixed:
        // everyone but the initiator's supervisors, and only initiators the users table knows.
        // Form: alice alone (the form-field element names nobody without a task). Secret, Bare
        // and the disabled task 12: nobody.
        {u"alice", {11, 9, 8, 3, 2, 1}},   {u"bob", {9, 8, 3, 2, 1}},
        {u"carol", {9, 6, 5, 4, 3, 2, 1}}, {u"eastlead", {9, 5, 4, 3, 2, 1}},
        {u"salesboss", {8, 6, 3, 2, 1}},   {u"erin", {9, 8, 3, 2, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Accessible(c.account), c.ids) << CString(c.account).ToUtf8();

    CWorkflows all;
    CMemWorkflows(0, db.Conn(), FALSE).GetAll(all);
    CUsers users;
    users.Open(0, db.Conn(), 4);
    // Builds the permission term of a single workflow for one user. An unknown name gives a text
    // that matches no expected term, so a misspelt case fails instead of passing unnoticed.
    auto term = [&](const char16_t* account, const char16_t* name) {
        for (const CWorkflow& w : all)
            if (w.WF_Name == CString(name))
                return CTaskFilter(m_tasks)
                    .GetFlowFilterString(0, db.Conn(), User(account), w, users)
                    .ToUtf8();
        return std::string("no workflow");
    };
    // Where everyone may read, the term names just category and workflow. A narrower right adds
    // the initiators whose tasks are readable: for eastlead on Expense these are alice and bob,
    // which yields tasks 4 and 5 in the matrix above.
    EXPECT_EQ(term(u"bob", u"Leave"), " (TASK_WfCat=N'HR' and TASK_WfName=N'Leave') ");
    EXPECT_EQ(term(u"bob", u"Secret"),
              " (TASK_WfCat=N'HR' and TASK_WfName=N'Secret' and TASK_Initiator IN(N'')) ");
    EXPECT_EQ(term(u"alice", u"Bare"),
              " (TASK_WfCat=N'HR' and TASK_WfName=N'Bare' and TASK_Initiator IN(N'')) ");
    EXPECT_EQ(term(u"eastlead", u"Expense"),
              " (TASK_WfCat=N'HR' and TASK_WfName=N'Expense' and TASK_Initiator "
              "IN(N'alice',N'bob')) ");
}

TEST_P(WorkListsTest, WithoutWorkflowsEveryEnabledTaskIsAccessible) {
    db.Exec(u"DELETE FROM SYS_BPS_WFS");
    // The DELETE goes straight to the table. Without this mark the filter could still be built
    // from workflows cached earlier.
    MarkAllCachesForReload();
    // No permission term narrows the list here, so even tasks the matrix gives to nobody appear.
    // Task 12 stays out through TASK_Enable=1, which the statement holds in any case.
    EXPECT_EQ(Accessible(u"bob"), (std::vector<LONG>{13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// One permission term per workflow: with more than a thousand of them the filter still parses
// (SQLite refuses expressions nested a thousand deep).
TEST_P(WorkListsTest, ThousandsOfWorkflowsStillFilterTheList) {
    const std::vector<LONG> before = Accessible(u"bob");
    // 12 batches of 100 make 1200 workflows, past the thousand that matters. batch * 100 + i keeps
    // the names distinct, from Flow0 to Flow1199.
    for (int batch = 0; batch < 12; ++batch) {
        CString rows;
        // The comma goes in front of each tuple but the first, giving one INSERT for the batch.
        for (int i = 0; i < 100; ++i)
            rows += FormatString(u"%s(N'Flow%d', N'Bulk')", rows.IsEmpty() ? u"" : u",",
                                 batch * 100 + i);
        db.Exec(u"INSERT INTO SYS_BPS_WFS (WF_Name, WF_Cat) VALUES " + rows);
    }
    MarkAllCachesForReload();
    // No task belongs to the added workflows, so bob's list must stay as it was.
    EXPECT_EQ(Accessible(u"bob"), before);
}

TEST_P(WorkListsTest, TaskListsFilterSortAndPage) {
    struct Case {
        const char16_t* account;
        // Own requests ask for no read right: alice gets 13, 7 and 4 here, which the permission
        // matrix does not give her.
        bool mine;  // my requests, else accessible tasks
        // The statement puts the filter in parentheses, so an "or" in it cannot widen the list
        // past the other conditions: "Alice or Bob" gives eastlead 1, 2, 4 and 5, but not alice's
        // tasks 7, 8 and 13.
        const char16_t* filter;
        const char16_t* order;
        std::vector<LONG> ids;
    } const cases[] = {
        {u"alice", true, u"", u"", {13, 8, 7, 4, 1}},
        {u"alice", true, u"TASK_Finished = 1 and TASK_Priority >= 1", u"", {4}},
        {u"alice", true, u"TASK_CreateTime > '2024-05-18'", u"TASK_ID", {7, 8, 13}},
        // A task without a name shows and sorts by its workflow's name.
        {u"alice", true, u"Z_TaskName = 'Leave'", u"", {1}},
        {u"alice", true, u"", u"Z_TaskName DESC, TASK_ID", {7, 4, 8, 1, 13}},
        {u"eastlead", false, u"Z_TaskName like '%paris%'", u"", {2}},
        // An initiator without a user row shows its account.
        {u"eastlead", false, u"Z_UserName = 'ghost'", u"", {3}},
        {u"eastlead",
         false,
         u"Z_UserName = 'Alice' or USER_DspName = 'Bob'",
         u"TASK_ID",
         {1, 2, 4, 5}},
        {u"eastlead", false, u"TASK_Name is null and not TASK_WfName = 'Mixed'", u"", {5, 1}},
        {u"eastlead", false, u"TASK_Name = 'O''Neil expense'", u"", {4}},
    };
    for (const Case& c : cases) {
        CTasks tasks;
        const CUser user = User(c.account);
        const ListPage page =
            c.mine
                ? GetMyRequests(db.Conn(), user.USER_Account, c.filter, c.order, 1, 50, tasks)
                : GetAccessibleTasks(0, db.Conn(), m_tasks, user, c.filter, c.order, 1, 50, tasks);
        EXPECT_EQ(Ids(tasks), c.ids) << CString(c.filter).ToUtf8();
        // Holds because 50 rows to a page take in each of these lists; total counts matching rows,
        // not delivered ones.
        EXPECT_EQ(page.total, static_cast<int>(c.ids.size())) << CString(c.filter).ToUtf8();
    }

    // Paging: eastlead reads six tasks.
    struct PageCase {
        // Asked page and size first, then what must come back. Six tasks at 4 to a page make 2
        // pages, the second with 2 rows. Page 0 becomes 1, page 9 becomes 2, and size 0 becomes
        // 20, which leaves a single page.
        int page, size;
        int delivered, pages, pageSize;
        std::vector<LONG> ids;
    } const pages[] = {
        {1, 4, 1, 2, 4, {9, 5, 4, 3}},        {2, 4, 2, 2, 4, {2, 1}},
        {0, 4, 1, 2, 4, {9, 5, 4, 3}},        {9, 4, 2, 2, 4, {2, 1}},
        {1, 0, 1, 1, 20, {9, 5, 4, 3, 2, 1}},
    };
    for (const PageCase& c : pages) {
        CTasks tasks;
        const ListPage page = GetAccessibleTasks(0, db.Conn(), m_tasks, User(u"eastlead"), u"", u"",
                                                 c.page, c.size, tasks);
        EXPECT_EQ(page.page, c.delivered) << c.page;
        EXPECT_EQ(page.pageCount, c.pages) << c.page;
        EXPECT_EQ(page.pageSize, c.pageSize) << c.page;
        EXPECT_EQ(page.total, 6) << c.page;
        EXPECT_EQ(Ids(tasks), c.ids) << c.page;
    }
    CTasks none;
    // With no rows there is still a page 1, and the requested page 3 is clamped to it.
    const ListPage empty = GetMyRequests(db.Conn(), CString(u"nobody"), u"", u"", 3, 10, none);
    EXPECT_EQ(empty.page, 1);
    EXPECT_EQ(empty.total, 0);
    EXPECT_EQ(none.GetSize(), 0);
}

TEST_P(WorkListsTest, InjectionThroughFilterOrOrderIsRefused) {
    const long users = db.Count(u"SELECT USER_Account FROM SYS_BPS_USERS");
    struct Case {
        // One of the two texts is refused in each case, and the code tells which. "x') OR (1=1"
        // would close the parenthesis the statement puts around the filter; USER_PWD is well
        // formed but is not a column these lists offer.
        const char16_t* filter;
        const char16_t* order;
        DWORD code;
    } const cases[] = {
        {u"1=1; DROP TABLE SYS_INST_TASKS", u"", kErrListFilter},
        {u"TASK_Name = 'x') OR (1=1", u"", kErrListFilter},
        {u"TASK_ID = 1 UNION SELECT * FROM SYS_BPS_USERS", u"", kErrListFilter},
        {u"USER_PWD like 'a%'", u"", kErrListFilter},
        {u"TASK_Name = 'x' --", u"", kErrListFilter},
        {u"TASK_ID in (select TASK_ID from SYS_INST_TASKS)", u"", kErrListFilter},
        {u"", u"TASK_ID; DELETE FROM SYS_INST_TASKS", kErrListOrder},
        {u"", u"(SELECT USER_PWD FROM SYS_BPS_USERS)", kErrListOrder},
        {u"", u"1", kErrListOrder},
        {u"", u"USER_PWD", kErrListOrder},
    };
    for (const Case& c : cases) {
        // The two lists check against different column sets, so each text is tried on both.
        for (bool mine : {true, false}) {
            CTasks tasks;
            try {
                if (mine)
                    GetMyRequests(db.Conn(), CString(u"alice"), c.filter, c.order, 1, 20, tasks);
                else
                    GetAccessibleTasks(0, db.Conn(), m_tasks, User(u"alice"), c.filter, c.order, 1,
                                       20, tasks);
                // Reached only when nothing was thrown. It records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << CString(c.filter).ToUtf8() << CString(c.order).ToUtf8();
            } catch (const CBPException& e) {
                EXPECT_EQ(e.GetErrCode(), c.code) << CString(c.filter).ToUtf8();
            }
            // Filter and order are checked before the statement is run, so a refused call adds no
            // rows.
            EXPECT_EQ(tasks.GetSize(), 0);
        }
    }
    // The node history takes only its own columns.
    CProcs steps;
    const ManualClock clock = WorldClock();
    EXPECT_THROW(
        GetProcs(0, db.Conn(), m_tasks, clock, User(u"alice"), CBWorkflow(CString(u"HR\\Leave")),
                 u"Review", u"bob", 0, u"TASK_ID; DROP TABLE SYS_INST_PRCS", 1, 20, steps),
        CBPException);
    // The 13 includes the disabled task 12. Together with the unchanged user count it shows that
    // no DROP or DELETE from the cases took effect.
    EXPECT_EQ(db.Count(u"SELECT TASK_ID FROM SYS_INST_TASKS"), 13);
    EXPECT_EQ(db.Count(u"SELECT USER_Account FROM SYS_BPS_USERS"), users);
}

TEST_P(WorkListsTest, NodeHistoryListsProcessedStepsOfReadableFinishedTasks) {
    // A fixed clock, because the months are counted back from it: with the system clock the
    // six-month case would change its result as time passes.
    const ManualClock clock = WorldClock();
    struct Case {
        const char16_t* account;
        const char16_t* workflow;
        int months;
        // Without an order the highest PRC_ID comes first. Column names are taken in any letter
        // case: by prc_note "h1" sorts before "h10", so page 2 at one row holds h10 while the
        // total stays 2.
        const char16_t* order;
        int page, size;
        std::vector<std::string> notes;
        int total;
    } const cases[] = {
        // Not: a system action (h4), no action (h8), a disabled (h6) or open (h9) task.
        {u"eastlead", u"HR\\Leave", 0, u"", 1, 20, {"h10", "h1"}, 2},
        {u"eastlead", u"HR\\Leave", 0, u"PRC_ProcTime", 1, 20, {"h10", "h1"}, 2},
        {u"eastlead", u"HR\\Leave", 0, u"prc_note", 2, 1, {"h10"}, 2},
        // Task 2 was created ten months before the clock.
        {u"eastlead", u"HR\\Leave", 6, u"", 1, 20, {"h1"}, 1},
        {u"eastlead", u"HR\\Expense", 0, u"", 1, 20, {"h7"}, 1},
        {u"alice", u"HR\\Expense", 0, u"", 1, 20, {}, 0},
    };
    for (const Case& c : cases) {
        CProcs steps;
        const ListPage page =
            GetProcs(0, db.Conn(), m_tasks, clock, User(c.account), CBWorkflow(CString(c.workflow)),
                     u"Review", u"bob", c.months, c.order, c.page, c.size, steps);
        EXPECT_EQ(Notes(steps), c.notes) << CString(c.workflow).ToUtf8() << " " << c.months;
        EXPECT_EQ(page.total, c.total);
    }
}

TEST_P(WorkListsTest, AccessibleFormsDependOnTheReadRight) {
    const std::filesystem::path home = std::filesystem::temp_directory_path();
    struct Case {
        // The read right picks the branch: eastlead and carol get the forms of the task and of the
        // workflow's nodes, alice on task 4 gets those of her own steps.
        const char16_t* account;
        LONG task;
        std::vector<std::string> forms;
    } const cases[] = {
        // The steps' forms (highest version of each state), then the nodes' current forms of
        // the people's nodes (the end node's is not one).
        {u"eastlead",
         1,
         {"Leave__0003__Check.asp", "Leave__0001__Apply.asp", "Leave__0003__Sign.asp"}},
        // Without the read right on Expense, only the steps alice handled.
        {u"alice", 4, {"Exp__0001__Apply.asp"}},
        {u"carol", 4, {"Exp__0001__Apply.asp", "Exp__0001__Claim.asp"}},
        {u"alice", 999, {}},
    };
    for (const Case& c : cases) {
        CForms forms;
        CTask task;
        task.Open(db.Conn(), c.task);
        // Task 999 does not exist. GetAccessibleForms starts from the task's workflow, so it is
        // called for a task that was found, and the list stays empty otherwise.
        if (task.IsValid())
            GetAccessibleForms(0, db.Conn(), m_tasks, home, User(c.account), task, forms);
        std::vector<std::string> names;
        for (const CForm& f : forms) names.push_back(f.GetFileName().ToUtf8());
        EXPECT_EQ(names, c.forms) << CString(c.account).ToUtf8() << " " << c.task;
    }
}

// Each test above runs once per backend, with the backend in its name; where PostgreSQL cannot be
// used, its run is reported as skipped.
INSTANTIATE_TEST_SUITE_P(Backends, WorkListsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server

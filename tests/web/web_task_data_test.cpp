// A task's submitted data on its step's page, on SQLite and PostgreSQL: the step's handler sees
// the values of the rows the task owns (read through kaServer, which gives them only to an
// account that may read the task; here the handler alone, the workflow's read right being
// nobody's), named by the form's fields; a stranger gets neither the pages nor the rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/client/Instances.h"
#include "foundation/client/Table.h"
#include "foundation/client/Task.h"
#include "foundation/records/BPException.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebWorld.h"

namespace {

using namespace tessaron;
using namespace tessaron::testing;

class WebTaskData : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        ServerProcessOptions options;
        if (GetParam() == DbBackend::PostgreSQL) {
            if (!PgAvailable()) GTEST_SKIP() << PgSkipReason();
            m_database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        m_world = std::make_unique<WebServerWorld>(WithPurchaseTable(options));
        // Everyone may start the workflow; nobody may read its tasks by the workflow's right.
        AddPurchaseFlow(*m_world, 0x1);
        m_tier = std::make_unique<WebTier>(*m_world, m_home.Path().string());
    }

    std::unique_ptr<TempDatabase> m_database;
    std::unique_ptr<WebServerWorld> m_world;
    TempFolder m_home{"webtaskdata"};
    std::unique_ptr<WebTier> m_tier;
};

TEST_P(WebTaskData, TheTasksDataReachesItsReadersOnly) {
    const LONG task = StartPurchase(*m_world, "alice", u"Laptop stand & cable", u"49.9", 1);
    // The review step, as the initiator sees it (nobody reads the task by the workflow's right,
    // sa included).
    client::CTask started;
    started.Open(m_world->As("alice"), static_cast<DWORD>(task));
    client::CProcs current;
    started.GetCurProcs(m_world->As("alice"), &current);
    ASSERT_EQ(current.GetSize(), 1);
    const std::string step = std::to_string(current[0].PRC_ID);
    const std::string detail = "/bin/detail/default.asp?tid=" + std::to_string(task);
    const std::string process = "/bin/process/default.asp?pid=" + step;

    // Bob handles the review: his step's page shows what alice asked for, read only, with the
    // form's names for the fields whatever case the database gives the columns.
    Browser bob(m_tier->Port());
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    const auto page = bob.Get(process);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("<h2>Submitted data</h2>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<tr><th>Item</th><td>Laptop stand &amp; cable</td></tr>"),
              std::string::npos)
        << page.body;
    // A money column shows its two decimals.
    EXPECT_NE(page.body.find("<tr><th>Amount</th><td>49.90</td></tr>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<span class=\"priority p1\">High</span>"), std::string::npos);
    EXPECT_EQ(page.body.find("name=\"Item\""), std::string::npos) << "no field to change";

    // Carol has nothing to do with it: no page, and kaServer gives her client no row either.
    Browser carol(m_tier->Port());
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    for (const std::string& path : {detail, process}) {
        const auto refused = carol.Get(path);
        EXPECT_EQ(refused.status, 404) << path;
        EXPECT_EQ(refused.body.find("Laptop stand"), std::string::npos) << path;
    }
    client::CFormFields rows;
    EXPECT_THROW(client::CTable(CString(u"PurchaseRequests"))
                     .GetFields(m_world->As("carol"), static_cast<DWORD>(task), &rows),
                 CBPException);
    EXPECT_EQ(rows.GetSize(), 0);

    // The routes that show the task, for each kind of account: the start right alone (carol), the
    // initiator (alice), the handler (bob).
    const std::string trace = "/bin/trace/default.asp?tid=" + std::to_string(task);
    struct Case {
        const char* account;
        std::string path;
        bool shown;
    };
    const Case kCases[] = {
        {"carol", detail, false}, {"carol", process, false}, {"carol", trace, false},
        {"alice", detail, true},  {"bob", detail, true},     {"bob", process, true},
    };
    for (const Case& c : kCases) {
        Browser browser(m_tier->Port());
        ASSERT_EQ(browser.Login(c.account, std::string(c.account) + "-pw").status, 303);
        const auto got = browser.Get(c.path);
        EXPECT_EQ(got.status == 200, c.shown) << c.account << " " << c.path << " " << got.status;
        if (!c.shown) {
            EXPECT_EQ(got.body.find("Laptop stand"), std::string::npos) << c.path;
        }
    }

    // The whole table, asked by anyone (sa included, who holds no read right on this workflow):
    // the columns' names and types, no task's value.
    for (const char* account : {"carol", "alice", "sa"}) {
        client::CFormFields all;
        client::CTable(CString(u"PurchaseRequests")).GetFields(m_world->As(account), &all);
        EXPECT_GT(all.GetSize(), 0) << account;
        for (const client::CFormField& f : all) {
            EXPECT_EQ(f.Value.vt, VT_EMPTY) << account << " " << f.Name.ToUtf8();
            EXPECT_FALSE(f.Text.IsEmpty()) << "the column's type";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, WebTaskData,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         BackendTestName);

}  // namespace

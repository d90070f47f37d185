// Two kaServer programs over one PostgreSQL database, each with a home of its own, as two nodes
// of one installation: what one node commits reaches the other's caches (a setting, a workflow
// definition, a user row), a right or a password changed on one node ends the account's sessions
// on the other and decides its next login there at once, a commit of the node holding a lock
// tells the node whose request waits for it, and a node whose listener loses its connection reads
// every cache again. SQLite has one server per database file (the second would
// not start), so these run on PostgreSQL only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/client/UserElement.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/Polling.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace tessaron::client;
using tessaron::Connection;
using tessaron::DbBackend;
using tessaron::Recordset;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;

using tessaron::kErrLoginRefused;
using tessaron::kErrNoRight;
// What a node may take at most, on a loaded machine under the sanitizers, to act on another's
// commit; the window itself is measured in bench/nodes.
constexpr auto kDeadline = std::chrono::seconds(20);

// Polls until a condition holds or the deadline passes; often, as a node acts within moments.
constexpr tessaron::testing::Polling WaitFor{kDeadline, std::chrono::milliseconds(5)};

// The error code of what `work` throws, 0 when it throws nothing.
DWORD ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const CBPException& e) {
        return e.GetErrCode();
    }
    return 0;
}

class NodeCachesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
        ServerProcessOptions first;
        first.connectionString = m_database->ConnectionString().ToUtf8();
        m_node1 = std::make_unique<ServerProcess>(first);
        ServerProcessOptions second = first;
        second.createDatabase = false;
        m_node2 = std::make_unique<ServerProcess>(second);
        Login(m_sa1, *m_node1, u"sa", SaPassword());
        Login(m_sa2, *m_node2, u"sa", SaPassword());
    }

    CString SaPassword() const { return CString::FromUtf8(m_node1->SaPassword()); }

    static void Login(CBPConnection& c, const ServerProcess& node, const CString& account,
                      const CString& password) {
        c.Open(u"127.0.0.1", account, password, node.Port(), 0);
    }

    void AddUser(const CString& account, const CString& password, LONG rights) {
        CUser user(account);
        user.USER_PWD = password;
        user.USER_DataAccess = rights;
        user.Insert(m_sa1, 0);
    }

    // Statements beside the servers, on the database itself.
    long Sql(const char16_t* sql) {
        Connection c;
        c.Open(m_database->ConnectionString());
        return c.Execute(CString(sql));
    }
    long Listeners() {
        Connection c;
        c.Open(m_database->ConnectionString());
        Recordset rs;
        rs.Open(
            u"SELECT count(*) AS n FROM pg_stat_activity WHERE application_name = "
            u"'kaServer node listener' AND datname = current_database()",
            c);
        return rs.GetValue(0L).lVal;
    }

    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<ServerProcess> m_node1;
    std::unique_ptr<ServerProcess> m_node2;
    CBPConnection m_sa1;
    CBPConnection m_sa2;
};

CString Setting(const CBPConnection& c, DWORD code) {
    CSysSetting setting;
    setting.Open(c, code);
    return CString(setting.SETTING_VALUE);
}

CString DisplayName(const CBPConnection& c, const CString& account) {
    CUser user;
    user.Open(c, account);
    return CString(user.USER_DspName);
}

CString Workflows(const CBPConnection& c, const CString& category) {
    CWorkflows workflows;
    try {
        CWorkflowCat(category).GetChildWorkflows(c, &workflows);
    } catch (const CBPException&) {
        return u"(no such category)";
    }
    CString names;
    for (int i = 0; i < workflows.GetSize(); ++i) names += CString(workflows[i].WF_Name) + u";";
    return names;
}

TEST_F(NodeCachesTest, WhatOneNodeCommitsTheOtherReadsOnceItHasHeard) {
    AddUser(u"u2", u"pw", 0);
    CWorkflowCat(u"Purchasing").Insert(m_sa1, 0);
    ASSERT_TRUE(WaitFor([&] { return Workflows(m_sa2, u"Purchasing").IsEmpty(); }));

    struct Case {
        const char* name;
        std::function<void()> change;   // on node 1
        std::function<CString()> read;  // on node 2
        CString expected;
    };
    const Case cases[] = {
        {"a setting",
         [&] {
             CServerInfo info = m_sa1.GetServerInfo();
             info.DefaultDomain = u"CORP";
             info.Update(m_sa1);
         },
         [&] { return Setting(m_sa2, 4); }, CString(u"CORP")},
        {"a workflow definition",
         [&] {
             CWorkflow workflow;
             workflow.WF_Name = u"Orders";
             workflow.WF_Cat = u"Purchasing";
             workflow.Insert(m_sa1, CUserElements(), 0);
         },
         [&] { return Workflows(m_sa2, u"Purchasing"); }, CString(u"Orders;")},
        {"a user row node 2 holds",
         [&] {
             CUser user;
             user.Open(m_sa1, u"u2");
             user.USER_DspName = u"Renamed";
             user.Update(m_sa1);
         },
         [&] { return DisplayName(m_sa2, u"u2"); }, CString(u"Renamed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Node 2 holds the old value in its cache before the change.
        ASSERT_NE(c.read(), c.expected);
        c.change();
        EXPECT_TRUE(WaitFor([&] { return c.read() == c.expected; }))
            << "node 2 still reads " << c.read().ToUtf8();
    }
}

TEST_F(NodeCachesTest, ARightOrPasswordChangedOnOneNodeEndsTheSessionsOnTheOther) {
    AddUser(u"boss", u"old", static_cast<LONG>(tessaron::kRightRole));
    AddUser(u"clerk", u"old", 0);
    AddUser(u"reader", u"old", 0);
    CBPConnection boss, clerk, reader;
    Login(boss, *m_node2, u"boss", u"old");
    Login(clerk, *m_node2, u"clerk", u"old");
    Login(reader, *m_node2, u"reader", u"old");
    CRole(u"before").Insert(boss, CUsers(), 0);
    EXPECT_EQ(DisplayName(reader, u"reader"), CString());

    // The right withdrawn on node 1 decides at node 2 at once, whether its listener has heard
    // or not: the session that held it ends, and a new login no longer holds it.
    CUser changed;
    changed.Open(m_sa1, u"boss");
    changed.USER_DataAccess = 0;
    changed.Update(m_sa1);
    EXPECT_EQ(ErrorOf([&] { CRole(u"after").Insert(boss, CUsers(), 0); }),
              tessaron::kErrSessionCredentialsChanged);
    CBPConnection bossAgain;
    Login(bossAgain, *m_node2, u"boss", u"old");
    EXPECT_EQ(ErrorOf([&] { CRole(u"after").Insert(bossAgain, CUsers(), 0); }), kErrNoRight);

    // The password changed on node 1: the same for a session's next write and for a login.
    CUser clerkUser;
    clerkUser.Open(m_sa1, u"clerk");
    clerkUser.SetPassword(m_sa1, u"new");
    EXPECT_EQ(ErrorOf([&] { CRole(u"clerks").Insert(clerk, CUsers(), 0); }),
              tessaron::kErrSessionCredentialsChanged);
    CBPConnection stale;
    EXPECT_EQ(ErrorOf([&] { Login(stale, *m_node2, u"clerk", u"old"); }), kErrLoginRefused);
    CBPConnection fresh;
    EXPECT_EQ(ErrorOf([&] { Login(fresh, *m_node2, u"clerk", u"new"); }), 0u);

    // A session that only reads from the caches ends once node 2 has heard of the change.
    CUser readerUser;
    readerUser.Open(m_sa1, u"reader");
    readerUser.SetPassword(m_sa1, u"new");
    EXPECT_TRUE(WaitFor([&] {
        return ErrorOf([&] { DisplayName(reader, u"reader"); }) ==
               tessaron::kErrSessionCredentialsChanged;
    }));
}

TEST_F(NodeCachesTest, AListenerWhoseConnectionIsCutReadsEveryCacheAgain) {
    ASSERT_TRUE(WaitFor([&] { return Listeners() == 2; }));
    const CString before = Setting(m_sa2, 4);
    // Written beside the servers: no node announces it.
    Sql(u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE = 'DIRECT' WHERE SETTING_CODE = 4");
    EXPECT_EQ(Setting(m_sa2, 4), before) << "the cache was read again without a cause";

    const long cut =
        Sql(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
            u"'kaServer node listener' AND datname = current_database()");
    static_cast<void>(cut);
    EXPECT_TRUE(WaitFor([&] { return Setting(m_sa2, 4) == CString(u"DIRECT"); }));
    EXPECT_TRUE(WaitFor([&] { return Listeners() == 2; })) << "the listeners did not come back";
    // And they hear again.
    CServerInfo info = m_sa1.GetServerInfo();
    info.DefaultDomain = u"AFTER";
    info.Update(m_sa1);
    EXPECT_TRUE(WaitFor([&] { return Setting(m_sa2, 4) == CString(u"AFTER"); }));
}

TEST_F(NodeCachesTest, ACommitOfTheNodeHoldingALockWakesWhatWaitsOnTheOther) {
    AddUser(u"shared", u"pw", 0);
    Connection watch;
    watch.Open(m_database->ConnectionString());
    watch.Execute(u"LISTEN tessaron_nodes");
    // The notices of a kind ("w" a node waits, "t" a node committed) seen so far.
    std::vector<std::string> seen;
    const auto count = [&](char kind) {
        std::vector<tessaron::DbNotification> notes;
        watch.WaitForNotifications(std::chrono::milliseconds(50), -1, notes);
        for (const auto& n : notes) seen.push_back(n.payload);
        long found = 0;
        for (const std::string& p : seen)
            if (p.size() > 2 && p[p.size() - 2] == ' ' && p.back() == kind) ++found;
        return found;
    };

    // Node 1 holds the user's row in a transaction of its client's own.
    CUser held;
    held.Open(m_sa1, u"shared");
    ASSERT_TRUE(m_sa1.BeginTrans());
    held.USER_DspName = u"held";
    held.Update(m_sa1);

    // Node 2's update of the same row is parked until node 1's transaction ends.
    std::atomic<bool> done{false};
    std::atomic<DWORD> error{0};
    std::thread second([&] {
        error = ErrorOf([&] {
            CUser mine;
            mine.Open(m_sa2, u"shared");
            mine.USER_DspName = u"second";
            mine.Update(m_sa2);
        });
        done = true;
    });
    // Node 2 tells that it waits, again while it goes on waiting; by the second word node 1
    // has long heard the first.
    EXPECT_TRUE(WaitFor([&] { return count('w') >= 2; }));
    EXPECT_FALSE(done);
    ASSERT_TRUE(m_sa1.CommitTrans());
    EXPECT_TRUE(WaitFor([&] { return count('t') >= 1; })) << "node 1's commit did not tell";
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    second.join();
    EXPECT_EQ(error.load(), 0u);
    EXPECT_TRUE(WaitFor([&] { return DisplayName(m_sa1, u"shared") == CString(u"second"); }));
}

}  // namespace

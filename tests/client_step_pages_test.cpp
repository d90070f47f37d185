// The step lists by the page (pending, shared, sent back) through the client library against a
// whole kaServer on loopback, on SQLite and PostgreSQL: every page is the matching slice of the
// unpaged list (order, rows, total) for queues of 0, 1, 10, 11 and 25 steps; pages out of range
// and a size of 0 follow the paging rules; another account's pages are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/LoopbackServer.h"

namespace {

using namespace tessaron::client;
using tessaron::DbBackend;
using wiretest::LoopbackServer;

using tessaron::kErrListOfOtherAccount;
constexpr int kQueues[] = {0, 1, 10, 11, 25};

std::string Account(int queue) {
    return "q" + std::to_string(queue);
}

std::vector<LONG> Ids(const CProcs& steps) {
    std::vector<LONG> ids;
    for (const CProc& s : steps) ids.push_back(s.PRC_ID);
    return ids;
}

// One of the three lists, unpaged and by the page.
struct List {
    const char* name;
    std::function<void(const CUser&, const CBPConnection&, CProcs&)> whole;
    std::function<void(const CUser&, const CBPConnection&, LONG&, LONG&, LONG&, CProcs&)> page;
};

const List kLists[] = {
    {"pending", [](const CUser& u, const CBPConnection& c, CProcs& s) { u.GetMyProcs(c, s); },
     [](const CUser& u, const CBPConnection& c, LONG& p, LONG& n, LONG& t, CProcs& s) {
         u.GetMyProcsPage(c, p, n, t, s);
     }},
    {"shared", [](const CUser& u, const CBPConnection& c, CProcs& s) { u.GetShareProcs(c, s); },
     [](const CUser& u, const CBPConnection& c, LONG& p, LONG& n, LONG& t, CProcs& s) {
         u.GetShareProcsPage(c, p, n, t, s);
     }},
    {"sent back",
     [](const CUser& u, const CBPConnection& c, CProcs& s) { u.GetMyProcsRecede(c, s); },
     [](const CUser& u, const CBPConnection& c, LONG& p, LONG& n, LONG& t, CProcs& s) {
         u.GetMyProcsRecedePage(c, p, n, t, s);
     }},
};

// Users q0, q1, q10, q11 and q25, each with that many pending, shared and sent-back steps, whose
// receive times come in threes (steps received at the same moment must still page alike); and
// beside them steps that are in no one's lists: finished steps, a shared step already taken, a
// step shared with another user only.
class StepPages : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        wiretest::LoopbackOptions options;
        options.backend = GetParam();
        m_server = std::make_unique<LoopbackServer>(options);
        std::vector<std::string> accounts = {"other"};
        for (int q : kQueues) accounts.push_back(Account(q));
        m_server->InsertUsers(accounts);
        for (int q : kQueues) Seed(Account(q), q);
        Seed("other", 3);
    }

    void Seed(const std::string& account, int count) {
        std::string rows;
        auto row = [&](int share, int recede, const std::string& user, int minute, int finished,
                       const std::string& note) {
            char when[32];
            std::snprintf(when, sizeof when, "%.8f", 45000.0 + minute / 1440.0);
            if (!rows.empty()) rows += ",";
            rows += "(1," + std::to_string(share) + "," + std::to_string(recede) + ",2,N'Review'," +
                    (user.empty() ? std::string("NULL") : "N'" + user + "'") + "," + when + "," +
                    std::to_string(finished) + ",N'" + note + "')";
        };
        for (int i = 0; i < count; ++i) {
            row(0, 0, account, i / 3, 0, account + "-pending");
            row(0, 1, account, i / 3, 0, account + "-recede");
            row(1, 0, "", i / 3, 0, account + "-share");
        }
        row(0, 0, account, 5, 1, account + "-done");
        row(0, 1, account, 5, 1, account + "-done");
        row(1, 0, "", 5, 1, account + "-share");       // finished
        row(1, 0, account, 5, 0, account + "-taken");  // taken: in the pending list
        row(1, 0, "", 5, 0, account + "-elsewhere");
        m_server->Exec(
            "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_IsShareProc,PRC_IsRecedeProc,PRC_Type,"
            "PRC_NodeName,PRC_ProcUser,PRC_RecvTime,PRC_Finished,PRC_Note) VALUES " +
            rows);
        for (const char* note : {"-share", "-taken"})
            m_server->Exec(
                "INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) SELECT 1,PRC_ID,"
                "N'" +
                account + "' FROM SYS_INST_PRCS WHERE PRC_Note = N'" + account + note + "'");
        m_server->Exec(
            "INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) SELECT 1,PRC_ID,"
            "N'nobody' FROM SYS_INST_PRCS WHERE PRC_Note = N'" +
            account + "-elsewhere'");
    }

    CBPConnection As(const std::string& account) {
        CBPConnection connection;
        connection.OpenByAccount(u"127.0.0.1", CString::FromUtf8(account),
                                 CString::FromUtf8(LoopbackServer::kTrustedKey),
                                 static_cast<unsigned>(m_server->Port()));
        return connection;
    }

    std::unique_ptr<LoopbackServer> m_server;
};

TEST_P(StepPages, EveryPageIsTheSliceOfTheWholeList) {
    for (int q : kQueues) {
        const CUser me(CString::FromUtf8(Account(q)));
        CBPConnection connection = As(Account(q));
        for (const List& list : kLists) {
            CProcs whole;
            list.whole(me, connection, whole);
            const std::vector<LONG> all = Ids(whole);
            // The pending list also holds the taken shared step.
            ASSERT_EQ(all.size(), static_cast<size_t>(q + (list.name[0] == 'p' ? 1 : 0)))
                << list.name << " of " << q;
            for (LONG size : {LONG{10}, LONG{7}, LONG{0}}) {
                const LONG used = size == 0 ? 20 : size;
                const LONG total = static_cast<LONG>(all.size());
                const LONG pages = total == 0 ? 1 : (total + used - 1) / used;
                // Asked page -> page delivered: every page, and those out of range.
                std::vector<std::pair<LONG, LONG>> asked = {
                    {0, 1}, {-5, 1}, {pages + 1, pages}, {1000000, pages}};
                for (LONG p = 1; p <= pages; ++p) asked.push_back({p, p});
                for (const auto& [ask, expected] : asked) {
                    const std::string where = std::string(list.name) + " of " + std::to_string(q) +
                                              ", size " + std::to_string(size) + ", page " +
                                              std::to_string(ask);
                    LONG page = ask, pageSize = size, counted = -1;
                    CProcs steps;
                    steps.Add(CProc());  // the call replaces what the list held
                    list.page(me, connection, page, pageSize, counted, steps);
                    EXPECT_EQ(page, expected) << where;
                    EXPECT_EQ(pageSize, used) << where;
                    EXPECT_EQ(counted, total) << where;
                    EXPECT_EQ(steps.m_nCurrentPage, expected) << where;
                    EXPECT_EQ(steps.m_nItemsPerPage, used) << where;
                    EXPECT_EQ(steps.m_nTotalItems, total) << where;
                    const size_t from = static_cast<size_t>((expected - 1) * used);
                    const size_t to = std::min(all.size(), from + static_cast<size_t>(used));
                    const std::vector<LONG> slice(all.begin() + static_cast<long>(from),
                                                  all.begin() + static_cast<long>(to));
                    EXPECT_EQ(Ids(steps), slice) << where;
                }
            }
        }
        connection.Close();
    }
}

TEST_P(StepPages, AnotherAccountsPagesAreRefused) {
    const CUser someoneElse(u"Q11");  // in another letter case too
    CBPConnection other = As("other");
    for (const List& list : kLists) {
        LONG page = 1, size = 10, total = -1;
        CProcs steps;
        try {
            list.page(someoneElse, other, page, size, total, steps);
            ADD_FAILURE() << list.name;
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrListOfOtherAccount) << list.name;
        }
        EXPECT_EQ(steps.GetSize(), 0) << list.name;
        EXPECT_EQ(total, -1) << list.name;
    }
    // The session's own account in another letter case is the session's own.
    LONG page = 1, size = 10, total = -1;
    CProcs steps;
    CUser(u"OTHER").GetMyProcsPage(other, page, size, total, steps);
    EXPECT_EQ(total, 4);  // three pending and the shared step it took
    other.Close();
}

INSTANTIATE_TEST_SUITE_P(Backends, StepPages,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

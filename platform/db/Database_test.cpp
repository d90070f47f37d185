// The same suite runs on SQLite and on a throwaway PostgreSQL cluster.
#include "platform/db/Database.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/db/ConnectionString.h"
#include "platform/db/LogFileSync.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/time/OleDateTime.h"

namespace tessaron {
namespace {

class DatabaseTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(
            u"CREATE TABLE [Orders] ("
            u" [Id] int IDENTITY(1,1) PRIMARY KEY,"
            u" Name nvarchar(50) NOT NULL UNIQUE,"
            u" Qty int NULL,"
            u" Created datetime NOT NULL DEFAULT (getdate()),"
            u" Done bit NOT NULL DEFAULT (0),"
            u" Price float NULL,"
            u" Memo ntext NULL)");
    }

    Recordset Query(const CString& sql, CursorLocation where = CursorLocation::UseServer) {
        Recordset rs;
        rs.SetCursorLocation(where);
        rs.Open(sql, m_cn);
        return rs;
    }
};

// Two transactions that each wait for the other's row (a deadlock; PostgreSQL, whose writers lock
// rows, while SQLite has one writer): the database ends one of them, which fails with
// kDbLockConflict like any lock it met, so that the server rolls its request back and runs it
// again; once it has rolled back, the other goes on.
TEST_P(DatabaseTest, ADeadlockEndsOneTransactionWithALockConflict) {
    if (GetParam() != DbBackend::PostgreSQL) GTEST_SKIP() << "rows are locked by PostgreSQL";
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'b', 1)");
    Connection other;
    other.SetOptions({.createDatabase = false});  // waits for locks, as a deadlock needs
    other.Open(m_db->ConnectionString());
    // Each locks its first row, then asks for the other's; a lock conflict rolls it back.
    auto run = [](Connection& c, const char16_t* first, const char16_t* second,
                  std::promise<void>* locked, std::shared_future<void> bothLocked) {
        c.BeginTrans();
        c.Execute(CString(u"UPDATE Orders SET Qty = 2 WHERE Name = N'") + first + u"'");
        locked->set_value();
        bothLocked.wait();
        try {
            c.Execute(CString(u"UPDATE Orders SET Qty = 3 WHERE Name = N'") + second + u"'");
        } catch (const DbError& e) {
            c.RollbackTrans();
            return e.Code();
        }
        c.CommitTrans();
        return HRESULT{0};
    };
    std::promise<void> lockedA, lockedB;
    std::promise<void> both;
    const std::shared_future<void> bothLocked = both.get_future().share();
    auto a = std::async(std::launch::async, run, std::ref(m_cn), u"a", u"b", &lockedA, bothLocked);
    auto b = std::async(std::launch::async, run, std::ref(other), u"b", u"a", &lockedB, bothLocked);
    lockedA.get_future().wait();
    lockedB.get_future().wait();
    both.set_value();
    const HRESULT codes[] = {a.get(), b.get()};
    EXPECT_EQ(std::count(std::begin(codes), std::end(codes), kDbLockConflict), 1);
    EXPECT_EQ(std::count(std::begin(codes), std::end(codes), HRESULT{0}), 1);
    EXPECT_EQ(m_cn.LockConflictCount() + other.LockConflictCount(), 1u);
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Orders WHERE Qty = 3").GetValue(0L).lVal, 1)
        << "the one that went on committed";
}

TEST_P(DatabaseTest, ValuesComeBackTypedByTheDeclaredType) {
    m_cn.Execute(
        u"INSERT INTO Orders (Name, Qty, Created, Done, Price, Memo) "
        u"VALUES (N'pen', 3, 45304.5, 1, 2.25, NULL)");
    Recordset rs = Query(u"SELECT * FROM Orders");
    ASSERT_FALSE(rs.IsEOF());
    struct Case {
        const char16_t* field;
        VARTYPE vt;
    };
    const Case kCases[] = {{u"id", VT_I4},        {u"NAME", VT_BSTR}, {u"Qty", VT_I4},
                           {u"Created", VT_DATE}, {u"Done", VT_BOOL}, {u"Price", VT_R8},
                           {u"Memo", VT_NULL}};
    for (const Case& c : kCases)
        EXPECT_EQ(rs.GetValue(c.field).vt, c.vt) << CString(c.field).ToUtf8();
    EXPECT_EQ(rs.GetValue(u"Name").bstrVal, CString(u"pen"));
    EXPECT_EQ(rs.GetValue(u"Qty").lVal, 3);
    EXPECT_DOUBLE_EQ(rs.GetValue(u"Created").date, 45306.5);  // stored as days since 1900
    EXPECT_EQ(rs.GetValue(u"Done").boolVal, VARIANT_TRUE);
    EXPECT_DOUBLE_EQ(rs.GetValue(u"Price").dblVal, 2.25);
    EXPECT_EQ(rs.GetFieldType(1), CString(u"nvarchar"));
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_THROW(rs.GetValue(0L), DbError);
}

// Names are asked for in any order, row after row; where a join gives two columns one name, the
// first answers whatever was asked before.
TEST_P(DatabaseTest, ValuesByNameInAnyOrderAndTheFirstOfTwoAlike) {
    m_cn.Execute(
        u"INSERT INTO Orders (Name, Qty, Price) VALUES (N'pen', 3, 2.5), (N'ink', 7, 4.0)");
    Recordset rs = Query(
        u"SELECT a.Name, a.Qty, b.Name, a.Price FROM Orders a JOIN Orders b ON "
        u"b.Qty<>a.Qty ORDER BY a.Qty");
    const char16_t* const order[] = {u"Price", u"qty", u"NAME", u"Qty", u"Price", u"Name"};
    for (const char* first : {"pen", "ink"}) {
        ASSERT_FALSE(rs.IsEOF());
        for (const char16_t* field : order) {
            const CComVariant v = rs.GetValue(field);
            if (CString(field).CompareNoCase(u"name") == 0) {
                EXPECT_EQ(v.bstrVal, CString::FromUtf8(first)) << first;
            }
        }
        EXPECT_EQ(rs.GetValue(u"Qty").lVal, std::string(first) == "pen" ? 3 : 7);
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.IsEOF());
}

TEST_P(DatabaseTest, UnknownFieldAndClosedRecordsetAreErrors) {
    Recordset rs = Query(u"SELECT Name FROM Orders");
    try {
        rs.GetValue(u"Nope");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbItemNotFound);
    }
    rs.Close();
    EXPECT_THROW(rs.IsEOF(), DbError);
}

TEST_P(DatabaseTest, TextSurvivesUnchanged) {
    const CString values[] = {CString(u"O''Brien \\ back\\slash"), CString(u"中文字符"),
                              CString(u"pair \U0001F600 end"), CString(u"")};
    const CString expected[] = {CString(u"O'Brien \\ back\\slash"), CString(u"中文字符"),
                                CString(u"pair \U0001F600 end"), CString(u"")};
    int n = 0;
    for (const CString& v : values) {
        m_cn.Execute(CString(u"INSERT INTO Orders (Name, Memo) VALUES (N'k") +
                     CString::FromUtf8(std::to_string(n)) + u"', N'" + v + u"')");
        ++n;
    }
    Recordset rs = Query(u"SELECT Memo FROM Orders ORDER BY Id");
    for (const CString& e : expected) {
        ASSERT_FALSE(rs.IsEOF());
        EXPECT_EQ(rs.GetValue(0L).bstrVal, e);
        rs.MoveNext();
    }
}

TEST_P(DatabaseTest, NamesCompareWithoutCaseAndUniqueKeysFoldCase) {
    m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'Alice')");
    Recordset rs = Query(u"SELECT COUNT(*) FROM Orders WHERE Name = N'ALICE'");
    EXPECT_EQ(rs.GetValue(0L).vt, VT_I4);
    EXPECT_EQ(rs.GetValue(0L).lVal, 1);
    try {
        m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'alice')");
        FAIL() << "a second name differing only in case was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbUniqueViolation);
        EXPECT_FALSE(e.Description().IsEmpty());
    }
    try {
        m_cn.Execute(u"INSERT INTO Orders (Qty) VALUES (1)");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbIntegrityViolation);
    }
    try {
        m_cn.Execute(u"SELEC nonsense");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbGenericError);
    }
}

TEST_P(DatabaseTest, TransactionsCommitAndRollBack) {
    EXPECT_EQ(m_cn.BeginTrans(), 1);
    m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'a')");
    EXPECT_EQ(m_cn.BeginTrans(), 2);
    m_cn.CommitTrans();  // inner level: nothing reaches the database yet
    m_cn.RollbackTrans();
    EXPECT_EQ(m_cn.TransactionLevel(), 0);
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Orders").GetValue(0L).lVal, 0);

    m_cn.BeginTrans();
    EXPECT_EQ(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'b')"), 1);
    m_cn.CommitTrans();
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Orders").GetValue(0L).lVal, 1);
    EXPECT_THROW(m_cn.CommitTrans(), DbError);

    // A failed statement inside a transaction: the caller rolls back and the connection goes on.
    m_cn.BeginTrans();
    EXPECT_THROW(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'B')"), DbError);
    m_cn.RollbackTrans();
    EXPECT_EQ(m_cn.Execute(u"UPDATE Orders SET Qty = 2"), 1);
}

// A deferred transaction reaches the database with its first statement: one that runs none
// sends nothing at all, its commit and rollback included. Each statement sent is counted.
TEST_P(DatabaseTest, ADeferredTransactionIsSentWithItsFirstStatement) {
    Connection other;
    other.Open(m_db->ConnectionString());
    auto rows = [&] {
        Recordset rs;
        rs.Open(u"SELECT COUNT(*) FROM Orders", other);
        return rs.GetValue(0L).lVal;
    };
    const std::uint64_t start = m_cn.StatementCount();
    m_cn.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(m_cn.TransactionLevel(), 1);
    m_cn.RollbackTrans();
    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.CommitTrans();
    EXPECT_EQ(m_cn.StatementCount(), start) << "nothing sent";

    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'a')");  // begin, insert
    EXPECT_EQ(rows(), 0) << "not committed";
    m_cn.RollbackTrans();
    EXPECT_EQ(m_cn.StatementCount(), start + 3);
    EXPECT_EQ(rows(), 0);

    m_cn.BeginTrans(TransactionStart::kDeferred);
    EXPECT_FALSE(m_cn.TransactionWrites()) << "not begun";
    Recordset rs;
    rs.Open(u"SELECT COUNT(*) FROM Orders", m_cn);  // begin, select
    // SQLite tells a transaction that only read; PostgreSQL counts as writing once begun.
    EXPECT_EQ(m_cn.TransactionWrites(), m_cn.Backend() != DbBackend::SQLite);
    m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'b')");
    EXPECT_TRUE(m_cn.TransactionWrites());
    EXPECT_EQ(rows(), 0) << "not committed";
    m_cn.CommitTrans();
    EXPECT_FALSE(m_cn.TransactionWrites());
    EXPECT_EQ(m_cn.StatementCount(), start + 7);
    EXPECT_EQ(rows(), 1);
}

// The database ends a connection (an administrator's pg_terminate_backend, a restart): one that
// waited between transactions serves its next statement on a new session; inside a transaction
// every later statement fails, the commit too, so that nothing runs outside the transaction and no
// commit is reported that never was; after the rollback the connection serves again.
TEST_P(DatabaseTest, AConnectionTheDatabaseEndedServesAgainOnlyAfterItsTransaction) {
    if (GetParam() != DbBackend::PostgreSQL) GTEST_SKIP() << "a SQLite file has no server";
    const std::string cs = m_db->ConnectionString().ToUtf8();
    auto end = [&] {
        const std::string pid = std::to_string(m_cn.ServerProcessId());
        ASSERT_EQ(testing::CountOf(cs, "SELECT pg_terminate_backend(" + pid + ")::int"), 1);
        for (int i = 0; i < 1000 && testing::CountOf(cs,
                                                     "SELECT COUNT(*) FROM pg_stat_activity "
                                                     "WHERE pid = " +
                                                         pid) != 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    end();
    const int before = m_cn.ServerProcessId();
    EXPECT_EQ(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'idle')"), 1)
        << "served on a new session";
    EXPECT_NE(m_cn.ServerProcessId(), before);

    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        m_cn.BeginTrans();
        m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'begun')");
        end();
        if (!commit) {
            EXPECT_THROW(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'lost')"), DbError);
            EXPECT_THROW(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'after')"), DbError)
                << "not run outside the transaction";
        }
        EXPECT_THROW(m_cn.CommitTrans(), DbError);
        m_cn.RollbackTrans();
        EXPECT_EQ(m_cn.Execute(u"INSERT INTO Orders (Name) VALUES (N'again')"), 1);
        EXPECT_EQ(testing::CountOf(cs, "SELECT COUNT(*) FROM Orders WHERE Name <> 'idle'"), 1)
            << "only what ran after the rollback";
        m_cn.Execute(u"DELETE FROM Orders WHERE Name = N'again'");
    }

    // A connection whose session matters (a lock, a LISTEN) is never made again behind its back.
    Connection kept;
    kept.SetOptions({.createDatabase = false, .keepSession = true});
    kept.Open(m_db->ConnectionString());
    ASSERT_EQ(testing::CountOf(cs, "SELECT pg_terminate_backend(" +
                                       std::to_string(kept.ServerProcessId()) + ")::int"),
              1);
    EXPECT_THROW(kept.Execute(u"INSERT INTO Orders (Name) VALUES (N'kept')"), DbError);
    EXPECT_THROW(kept.Execute(u"INSERT INTO Orders (Name) VALUES (N'kept')"), DbError);
    EXPECT_EQ(testing::CountOf(cs, "SELECT COUNT(*) FROM Orders WHERE Name = 'kept'"), 0);
}

// The descriptor of this process's socket whose local port is the one the database server sees
// for `conn`, or -1.
int SocketOf(Connection& conn) {
    Recordset rs;
    rs.Open(u"SELECT client_port FROM pg_stat_activity WHERE pid = pg_backend_pid()", conn);
    const long port = rs.GetValue(0L).lVal;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port)
            return fd;
    }
    return -1;
}

// A database machine that vanishes is given up within half a minute: every connection asks an
// idle peer through TCP keepalives and gives up on unacknowledged data after 30 s, unless the
// connection string says otherwise.
TEST_P(DatabaseTest, EveryConnectionToTheDatabaseServerGivesUpOnAPeerThatVanishes) {
    if (GetParam() != DbBackend::PostgreSQL) GTEST_SKIP() << "a SQLite file has no peer";
    struct Case {
        const char* name;
        const char* more;  // connection string keys of the administrator's
        int idle;          // seconds before the first probe
        unsigned userTimeout;
    };
    const Case cases[] = {
        {"by default", "", 10, 30000},
        {"as the connection string says", ";keepalives_idle=30;tcp_user_timeout=5000", 30, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn;
        conn.SetOptions({.createDatabase = false});
        conn.Open(m_db->ConnectionString() + CString::FromUtf8(c.more));
        const int fd = SocketOf(conn);
        ASSERT_GE(fd, 0);
        int keepalive = 0, idle = 0;
        unsigned userTimeout = 0;
        socklen_t size = sizeof keepalive;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size), 0);
        size = sizeof idle;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
        size = sizeof userTimeout;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size), 0);
        EXPECT_EQ(keepalive, 1);
        EXPECT_EQ(idle, c.idle);
        EXPECT_EQ(userTimeout, c.userTimeout);
    }
}

// Commits that notify take one lock of the whole database cluster, each until it has ended:
// connections that may not wait for locks still commit every such transaction (a client's, with
// a statement before its notification, and a notification alone) while others do the same.
TEST_P(DatabaseTest, NotifyingCommitsOfConnectionsThatMayNotWaitAllCommit) {
    if (GetParam() != DbBackend::PostgreSQL) GTEST_SKIP() << "notifications are PostgreSQL's";
    constexpr int kConnections = 6, kCommits = 150;
    std::vector<std::future<std::vector<std::string>>> failures;
    for (int c = 0; c < kConnections; ++c)
        failures.push_back(std::async(std::launch::async, [&] {
            Connection conn;
            conn.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
            conn.Open(m_db->ConnectionString());
            std::vector<std::string> failed;
            for (int i = 0; i < kCommits; ++i) {
                try {
                    if (i % 2 == 0) {
                        conn.BeginTrans();
                        conn.Execute(u"SELECT 1");
                        conn.ExecuteLater(u"NOTIFY tessaron_test, 'in a transaction'");
                        conn.CommitTrans();
                    } else {
                        conn.Execute(u"NOTIFY tessaron_test, 'alone'");
                    }
                } catch (const DbError& e) {
                    failed.push_back(e.Description().ToUtf8());
                    if (conn.TransactionLevel() > 0) conn.RollbackTrans();
                }
            }
            return failed;
        }));
    for (auto& f : failures) EXPECT_EQ(f.get(), std::vector<std::string>{});
}

// A write whose outcome nothing waits for goes with the transaction's next statement (PostgreSQL;
// SQLite runs it at once): the next statement and the commit see it, a transaction that sent
// nothing else still commits it, a rollback to a savepoint drops it, and outside a transaction it
// runs at once.
TEST_P(DatabaseTest, QueuedWritesGoWithTheNextStatementAndTheCommit) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    const CString insert(u"INSERT INTO Orders (Name, Qty) VALUES (?1, ?2)");
    auto qty = [&](const char16_t* name) {
        Recordset rs;
        rs.Open(u"SELECT Qty FROM Orders WHERE Name = ?1", {CComVariant(CString(name))}, m_cn);
        return rs.IsEOF() ? -1 : rs.GetValue(0L).lVal;
    };

    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.ExecuteLater(insert, {CComVariant(CString(u"alone")), CComVariant(1)});
    m_cn.CommitTrans();
    EXPECT_EQ(qty(u"alone"), 1) << "a transaction of queued writes alone commits them";

    m_cn.BeginTrans(TransactionStart::kDeferred);
    const std::uint64_t before = m_cn.RoundTrips();
    m_cn.ExecuteLater(insert, {CComVariant(CString(u"a")), CComVariant(1)});
    EXPECT_EQ(qty(u"a"), 1) << "the next statement sees the write";
    m_cn.ExecuteLater(CString(u"UPDATE Orders SET Qty = ?1 WHERE Name = ?2"),
                      {CComVariant(5), CComVariant(CString(u"a"))});
    m_cn.Execute(u"SAVEPOINT tsn_test", SqlParams{});
    m_cn.ExecuteLater(insert, {CComVariant(CString(u"undone")), CComVariant(2)});
    m_cn.Execute(u"ROLLBACK TO SAVEPOINT tsn_test", SqlParams{});
    m_cn.CommitTrans();
    if (pg) {
        EXPECT_EQ(m_cn.RoundTrips() - before, 4u) << "read, savepoint, rollback, commit";
    }
    EXPECT_EQ(qty(u"a"), 5);
    EXPECT_EQ(qty(u"undone"), -1) << "dropped with the rollback to its savepoint";

    Connection other;
    other.SetOptions({.createDatabase = false});
    other.Open(m_db->ConnectionString());
    other.ExecuteLater(insert, {CComVariant(CString(u"now")), CComVariant(3)});
    EXPECT_EQ(qty(u"now"), 3) << "outside a transaction the write runs at once";
}

// A queued write that fails makes the statement it went with fail (on SQLite its own call), with
// the database's code and the write named; the savepoint before it can still be rolled back to,
// and nothing of it stays.
TEST_P(DatabaseTest, AQueuedWriteThatFailsFailsWhereItIsSentAndNamesItself) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'taken', 1)");
    const CString insert(u"INSERT INTO Orders (Name, Qty) VALUES (?1, 2)");
    struct Case {
        const char* name;
        std::function<void()> next;  // what sends the queued write
    } cases[] = {
        {"the next statement", [&] { m_cn.Execute(u"SELECT 1"); }},
        {"the next statement with values",
         [&] { m_cn.Execute(u"UPDATE Orders SET Qty = ?1 WHERE Name = N'x'", {CComVariant(1)}); }},
        {"the unit's end", [&] { m_cn.SendQueuedWrites(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cn.BeginTrans(TransactionStart::kDeferred);
        m_cn.Execute(u"SAVEPOINT tsn_test", SqlParams{});
        std::optional<DbError> error;
        try {
            m_cn.ExecuteLater(CString(u"UPDATE Orders SET Qty = 7 WHERE Name = ?1"),
                              {CComVariant(CString(u"taken"))});
            m_cn.ExecuteLater(insert, {CComVariant(CString(u"taken"))});
            EXPECT_TRUE(pg) << "SQLite runs the write at once";
            c.next();
        } catch (const DbError& e) {
            error = e;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->Code(), kDbUniqueViolation);
        if (pg) {
            EXPECT_NE(error->Statement().find("INSERT INTO"), std::string::npos);
        }
        m_cn.Execute(u"ROLLBACK TO SAVEPOINT tsn_test", SqlParams{});
        m_cn.CommitTrans();
        Recordset rs;
        rs.Open(u"SELECT Qty FROM Orders WHERE Name = N'taken'", m_cn);
        EXPECT_EQ(rs.GetValue(0L).lVal, 1) << "the write before the failed one is undone too";
    }
}

// A read asked for after the next statement (PostgreSQL: in its round trip) gives what that
// statement left, and only while nothing else ran: whatever ran, was queued or ended in between
// makes the read run again, so that it never answers with rows that no longer hold.
TEST_P(DatabaseTest, AReadAfterTheNextStatementSeesItAndNothingStale) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'b', 1)");
    const CString read(u"SELECT Qty FROM Orders WHERE Name = ?1");
    const CString bump(u"UPDATE Orders SET Qty = Qty + 1 WHERE Name = ?1");
    auto qty = [&](const char16_t* name) {
        Recordset rs;
        rs.Open(read, {CComVariant(CString(name))}, m_cn);
        return rs.IsEOF() ? -1 : rs.GetValue(0L).lVal;
    };
    struct Case {
        const char* name;
        const char16_t* readName;       // the row the Open asks for
        std::function<void()> between;  // after the next statement, before the Open
        std::uint64_t roundTrips;       // PostgreSQL: the statement, what came between, the read
        long expected;
    } cases[] = {
        {"taken as it came", u"a", [] {}, 1, 2},
        {"another statement between", u"a",
         [&] { m_cn.Execute(bump, {CComVariant(CString(u"a"))}); }, 3, 3},
        {"a queued write between", u"a",
         [&] { m_cn.ExecuteLater(bump, {CComVariant(CString(u"a"))}); }, 2, 3},
        {"other values", u"b", [] {}, 2, 1},
    };
    qty(u"a");  // the first read of a text asks the catalogue for its columns' types
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cn.Execute(u"UPDATE Orders SET Qty = 1");
        m_cn.BeginTrans(TransactionStart::kDeferred);
        m_cn.Execute(u"SELECT 1", SqlParams{});
        const std::uint64_t before = m_cn.RoundTrips();
        m_cn.ReadAfterNext(read, {CComVariant(CString(u"a"))});
        m_cn.Execute(bump, {CComVariant(CString(u"a"))});
        c.between();
        EXPECT_EQ(qty(c.readName), c.expected);
        if (pg) {
            EXPECT_EQ(m_cn.RoundTrips() - before, c.roundTrips);
        }
        m_cn.CommitTrans();
    }

    // Outside a transaction, or once the transaction ended, the read runs when it is asked for.
    m_cn.ReadAfterNext(read, {CComVariant(CString(u"a"))});
    m_cn.Execute(bump, {CComVariant(CString(u"a"))});
    EXPECT_EQ(qty(u"a"), 3);
    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.Execute(u"SELECT 1", SqlParams{});
    m_cn.ReadAfterNext(read, {CComVariant(CString(u"a"))});
    m_cn.Execute(bump, {CComVariant(CString(u"a"))});
    m_cn.RollbackTrans();
    EXPECT_EQ(qty(u"a"), 3) << "the rolled-back change is not read";
}

// Several reads asked for before a transaction's first statement come in that statement's round
// trip (PostgreSQL), a locking one with its lock held from then on, and are taken in the order
// asked; one that is the statement itself is not read twice, and a read taken out of its order
// drops those kept and runs again.
TEST_P(DatabaseTest, SeveralReadsAfterTheFirstStatementComeInItsRoundTripInOrder) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'b', 2)");
    const CString read(u"SELECT Qty FROM Orders WHERE Name = ?1");
    auto qty = [&](const char16_t* name, LockType lock) {
        Recordset rs;
        rs.Open(read, {CComVariant(CString(name))}, m_cn, CursorType::ForwardOnly, lock);
        return rs.IsEOF() ? -1 : rs.GetValue(0L).lVal;
    };
    qty(u"a", LockType::ReadOnly);  // the first read of a text asks the catalogue for its columns
    qty(u"a", LockType::Pessimistic);
    Connection other;
    other.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    other.Open(m_db->ConnectionString());
    auto otherWritesA = [&]() -> HRESULT {
        try {
            other.Execute(u"UPDATE Orders SET Qty = Qty WHERE Name = N'a'");
        } catch (const DbError& e) {
            return e.Code();
        }
        return HRESULT{0};
    };
    struct Case {
        const char* name;
        const char16_t* first;               // the transaction's first statement reads this row
        std::vector<const char16_t*> taken;  // then these are read, in this order
        std::uint64_t roundTrips;            // PostgreSQL: all of it
    } cases[] = {
        {"taken in order", u"c", {u"a", u"b"}, 1},
        {"the first statement is one of them", u"a", {u"b"}, 1},
        {"the second taken first", u"c", {u"b", u"a"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cn.BeginTrans(TransactionStart::kDeferred);
        const std::uint64_t before = m_cn.RoundTrips();
        m_cn.ReadAfterNext(read, {CComVariant(CString(u"a"))}, LockType::Pessimistic);
        m_cn.ReadAfterNext(read, {CComVariant(CString(u"b"))});
        const bool firstLocks = c.first[0] == u'a';
        EXPECT_EQ(qty(c.first, firstLocks ? LockType::Pessimistic : LockType::ReadOnly),
                  firstLocks ? 1 : -1);
        if (pg) {
            EXPECT_EQ(otherWritesA(), kDbLockConflict) << "locked by the read after the first one";
        }
        for (const char16_t* name : c.taken) {
            const bool locks = name[0] == u'a';
            EXPECT_EQ(qty(name, locks ? LockType::Pessimistic : LockType::ReadOnly), locks ? 1 : 2);
        }
        if (pg) {
            EXPECT_EQ(m_cn.RoundTrips() - before, c.roundTrips);
        }
        m_cn.CommitTrans();
        EXPECT_EQ(otherWritesA(), HRESULT{0}) << "the lock ends with the transaction";
    }
}

// Where the statement fails, the read after it never ran and its error is the statement's; where
// the read fails, the statement (on SQLite the read's own Open) fails with the read's error, named.
TEST_P(DatabaseTest, AReadAfterTheNextStatementFailsWithItOrAfterIt) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'taken', 1)");
    auto failure = [&](const std::function<void()>& work) {
        std::optional<DbError> error;
        m_cn.BeginTrans(TransactionStart::kDeferred);
        m_cn.Execute(u"SAVEPOINT tsn_test", SqlParams{});
        try {
            work();
        } catch (const DbError& e) {
            error = e;
        }
        m_cn.Execute(u"ROLLBACK TO SAVEPOINT tsn_test", SqlParams{});
        m_cn.CommitTrans();
        return error;
    };
    const CString qty(u"SELECT Qty FROM Orders WHERE Name = ?1");
    std::optional<DbError> error = failure([&] {
        m_cn.ReadAfterNext(qty, {CComVariant(CString(u"taken"))});
        m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (?1, 2)",
                     {CComVariant(CString(u"taken"))});
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code(), kDbUniqueViolation);

    const CString divide(u"SELECT 10 / (Qty - ?1) FROM Orders WHERE Name = N'taken'");
    error = failure([&] {
        m_cn.ReadAfterNext(divide, {CComVariant(1)});
        m_cn.Execute(u"UPDATE Orders SET Qty = 5 WHERE Name = ?1", {CComVariant(CString(u"x"))});
        Recordset rs;
        rs.Open(divide, {CComVariant(1)}, m_cn);
        if (!rs.IsEOF()) rs.GetValue(0L);  // SQLite answers NULL
    });
    if (pg) {
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->Statement().find("SELECT 10"), std::string::npos);
    }
    Recordset rs;
    rs.Open(qty, {CComVariant(CString(u"taken"))}, m_cn);
    EXPECT_EQ(rs.GetValue(0L).lVal, 1) << "nothing of the failed work stays";
}

// A connection told not to wait fails at once where it would wait for another transaction, and
// a deferred transaction reads the last commit while a writer holds its transaction open.
TEST_P(DatabaseTest, LockConflictsFailAtOnceAndReadersSeeTheLastCommit) {
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    Connection other;
    other.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    other.Open(m_db->ConnectionString());

    m_cn.BeginTrans();
    m_cn.Execute(u"UPDATE Orders SET Qty = 2 WHERE Name = N'a'");
    auto conflict = [&](const CString& sql) {
        try {
            other.Execute(sql);
        } catch (const DbError& e) {
            return e.Code();
        }
        return HRESULT{0};
    };
    EXPECT_EQ(conflict(u"UPDATE Orders SET Qty = 3 WHERE Name = N'a'"), kDbLockConflict);
    EXPECT_EQ(other.LockConflictCount(), 1u);

    other.BeginTrans(TransactionStart::kDeferred);
    Recordset rs;
    rs.Open(u"SELECT Qty FROM Orders WHERE Name = N'a'", other);
    EXPECT_EQ(rs.GetValue(0L).lVal, 1) << "the committed value, not the open transaction's";
    EXPECT_EQ(conflict(u"UPDATE Orders SET Qty = 3 WHERE Name = N'a'"), kDbLockConflict);
    other.RollbackTrans();
    EXPECT_EQ(other.LockConflictCount(), 2u);

    m_cn.CommitTrans();
    EXPECT_EQ(other.Execute(u"UPDATE Orders SET Qty = 3 WHERE Name = N'a'"), 1);
    EXPECT_EQ(Query(u"SELECT Qty FROM Orders").GetValue(0L).lVal, 3);
}

// Rows read with pessimistic locking stay locked until the transaction ends: a second transaction
// that reads them so, and then means to change them, fails at once (PostgreSQL at the read,
// SQLite at its write, since its one writer already orders them); a plain reader is not held up,
// and after the commit the second transaction reads and locks the committed row.
TEST_P(DatabaseTest, PessimisticReadsOrderTwoReadersThatWrite) {
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'b', 1)");
    Connection other;
    other.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    other.Open(m_db->ConnectionString());
    const CString lockA = u"SELECT Qty FROM Orders WHERE Name = ?;";
    auto lockedQty = [&](Connection& conn, const char16_t* name) {
        Recordset rs;
        rs.Open(lockA, SqlParams{CComVariant(name)}, conn, CursorType::ForwardOnly,
                LockType::Pessimistic);
        return rs.IsEOF() ? -1 : rs.GetValue(0L).lVal;
    };
    // What fails first, the locking read or the write after it (0: neither).
    auto readThenWrite = [&]() -> HRESULT {
        try {
            const long qty = lockedQty(other, u"a");
            other.Execute(FormatString(u"UPDATE Orders SET Qty = %d WHERE Name = N'a'", qty + 10));
        } catch (const DbError& e) {
            return e.Code();
        }
        return 0;
    };

    m_cn.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(lockedQty(m_cn, u"a"), 1);
    m_cn.Execute(u"UPDATE Orders SET Qty = 2 WHERE Name = N'a'");

    other.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(readThenWrite(), kDbLockConflict);
    other.RollbackTrans();
    EXPECT_EQ(other.LockConflictCount(), 1u);
    Recordset committed;
    committed.Open(u"SELECT Qty FROM Orders WHERE Name = N'a'", other);
    EXPECT_EQ(committed.GetValue(0L).lVal, 1) << "plain readers see the last commit at once";

    m_cn.CommitTrans();
    other.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(readThenWrite(), HRESULT{0});
    other.CommitTrans();
    EXPECT_EQ(Query(u"SELECT Qty FROM Orders WHERE Name = N'a'").GetValue(0L).lVal, 12);
    EXPECT_EQ(lockedQty(m_cn, u"missing"), -1) << "no row locks nothing and is no error";
}

// A connection opened read-only reads what others wrote and refuses every write, also one a
// statement hides behind a read.
TEST_P(DatabaseTest, ReadOnlyConnectionsReadButNeverWrite) {
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    Connection reader;
    reader.SetOptions({.createDatabase = false, .lockTimeout = std::nullopt, .readOnly = true});
    reader.Open(m_db->ConnectionString());
    Recordset rs;
    rs.Open(u"SELECT Qty FROM Orders WHERE Name = N'a'", reader);
    EXPECT_EQ(rs.GetValue(0L).lVal, 1);
    rs.Close();
    for (const char16_t* sql : {u"UPDATE Orders SET Qty = 2", u"DELETE FROM Orders",
                                u"CREATE TABLE Other (x int)", u"DROP TABLE Orders"}) {
        EXPECT_THROW(reader.Execute(sql), DbError) << CString(sql).ToUtf8();
    }
    EXPECT_EQ(Query(u"SELECT Qty FROM Orders").GetValue(0L).lVal, 1);
}

// A read-only connection's transaction reads one snapshot: what another connection commits after
// its first read is seen only by its next transaction.
TEST_P(DatabaseTest, AReadOnlyTransactionKeepsTheSnapshotOfItsFirstRead) {
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'a', 1)");
    Connection reader;
    reader.SetOptions({.createDatabase = false, .lockTimeout = std::nullopt, .readOnly = true});
    reader.Open(m_db->ConnectionString());
    auto qty = [&reader] {
        Recordset rs;
        rs.Open(u"SELECT SUM(Qty) FROM Orders", reader);
        const CComVariant v = rs.GetValue(0L);
        return v.vt == VT_I8 ? static_cast<long>(v.llVal) : v.lVal;
    };
    reader.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(qty(), 1);
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'b', 2)");
    EXPECT_EQ(qty(), 1) << "a commit after the first read stays unseen";
    reader.RollbackTrans();
    reader.BeginTrans(TransactionStart::kDeferred);
    EXPECT_EQ(qty(), 3);
    reader.RollbackTrans();
}

TEST_P(DatabaseTest, SqlServerFormsRunOnTheBackend) {
    m_cn.Execute(u"SET NOCOUNT ON; INSERT INTO [Orders] ([Name], Qty) VALUES (N'x', NULL)");
    Recordset id = Query(u"SELECT @@IDENTITY");
    EXPECT_EQ(id.GetValue(0L).lVal, 1);
    m_cn.Execute(u"INSERT INTO Orders (Name, Qty) VALUES (N'y', 5)");
    Recordset scoped = Query(u"SELECT SCOPE_IDENTITY()");
    EXPECT_EQ(scoped.GetValue(0L).lVal, 2);

    Recordset top = Query(u"SELECT TOP 1 Name, ISNULL(Qty, -1) AS Q FROM Orders ORDER BY Name");
    EXPECT_EQ(top.GetValue(u"Name").bstrVal, CString(u"x"));
    EXPECT_EQ(top.GetValue(u"Q").lVal, -1);
    top.MoveNext();
    EXPECT_TRUE(top.IsEOF());

    Recordset left = Query(u"SELECT left(N'SYS_BPS_USERS', 8), right(N'abc', 2)");
    EXPECT_EQ(left.GetValue(0L).bstrVal, CString(u"SYS_BPS_"));
    EXPECT_EQ(left.GetValue(1L).bstrVal, CString(u"bc"));
    // Counted in characters, not bytes; a count past the end takes the whole text.
    const struct {
        const char16_t* sql;
        const char16_t* expected;
    } kCuts[] = {
        {u"SELECT left(N'\u00e4bc', 2)", u"\u00e4b"},
        {u"SELECT right(N'ab\u00e7', 1)", u"\u00e7"},
        {u"SELECT right(N'\u00e4\u20acc', 2)", u"\u20acc"},
        {u"SELECT left(N'abc', 0)", u""},
        {u"SELECT right(N'abc', 0)", u""},
        {u"SELECT left(N'abc', 10)", u"abc"},
        {u"SELECT right(N'abc', 10)", u"abc"},
        {u"SELECT left(N'', 3)", u""},
    };
    for (const auto& c : kCuts) {
        Recordset cut = Query(c.sql);
        EXPECT_EQ(cut.GetValue(0L).bstrVal, CString(c.expected)) << CString(c.sql).ToUtf8();
    }

    Recordset dates = Query(
        u"SELECT DATEADD(month, -1, 45351.25), DATEDIFF(Minute, 45000.0, 45000.5), DATEDIFF(day, "
        u"45000.9, 45001.1)");
    EXPECT_DOUBLE_EQ(dates.GetValue(0L).date,
                     45322.25 + 2.0);  // 2024-03-01 06:00 -> 2024-02-01 06:00
    EXPECT_EQ(dates.GetValue(1L).lVal, 720);
    EXPECT_EQ(dates.GetValue(2L).lVal, 1);

    Recordset now = Query(u"select getdate()");
    EXPECT_EQ(now.GetValue(0L).vt, VT_DATE);
    EXPECT_NEAR(now.GetValue(0L).date, COleDateTime::GetCurrentTime().m_dt, 1.0 / 24);

    Recordset server = Query(u"select @@SERVERNAME,@@VERSION");
    EXPECT_EQ(server.GetValue(0L).bstrVal, m_cn.ServerName());
    EXPECT_EQ(server.GetValue(1L).bstrVal, m_cn.Version());
    EXPECT_FALSE(m_cn.Version().IsEmpty());
}

// SQLite's GETDATE, and the defaults that call it, read the connection's clock; PostgreSQL's
// reads the database server's, and Clock() answers the connection's clock on both.
TEST_P(DatabaseTest, GetDateReadsTheConnectionsClock) {
    ManualClock clock(COleDateTime(2031, 7, 4, 9, 15, 0));
    Connection conn;
    ConnectionOptions options;
    options.clock = &clock;
    conn.SetOptions(options);
    conn.Open(m_db->ConnectionString());
    EXPECT_EQ(conn.Clock().Now(), clock.Now());
    if (GetParam() != DbBackend::SQLite) return;
    auto now = [&conn] {
        Recordset rs;
        rs.Open(u"select getdate()", conn);
        return rs.GetValue(0L).date;
    };
    constexpr double kSecond = 1.0 / 86400;
    EXPECT_NEAR(now(), clock.Now().m_dt, kSecond);
    clock.Advance(COleDateTimeSpan(0, 1, 0, 0));
    EXPECT_NEAR(now(), COleDateTime(2031, 7, 4, 10, 15, 0).m_dt, kSecond);
    conn.Execute(u"INSERT INTO Orders (Name) VALUES (N'stamped')");
    Recordset row;
    row.Open(u"SELECT Created FROM Orders WHERE Name=N'stamped'", conn);
    EXPECT_NEAR(row.GetValue(0L).date, COleDateTime(2031, 7, 4, 10, 15, 0).m_dt, kSecond);
}

TEST_P(DatabaseTest, InformationSchemaAnswersSqlServerNames) {
    Recordset t =
        Query(u"SELECT COUNT(*) FROM information_schema.tables where TABLE_NAME=N'ORDERS'");
    EXPECT_EQ(t.GetValue(0L).lVal, 1);

    Recordset rs = Query(
        u"SELECT * FROM information_schema.columns where TABLE_NAME=N'Orders' ORDER BY "
        u"ORDINAL_POSITION");
    struct Case {
        const char16_t* column;
        const char16_t* type;
        int maxLength;  // -2: NULL
        const char16_t* nullable;
        bool hasDefault;
    };
    const Case kCases[] = {{u"id", u"int", -2, u"NO", false},
                           {u"name", u"nvarchar", 50, u"NO", false},
                           {u"qty", u"int", -2, u"YES", false},
                           {u"created", u"datetime", -2, u"NO", true},
                           {u"done", u"bit", -2, u"NO", true},
                           {u"price", u"float", -2, u"YES", false},
                           {u"memo", u"ntext", 1073741823, u"YES", false}};
    for (const Case& c : kCases) {
        ASSERT_FALSE(rs.IsEOF());
        EXPECT_EQ(rs.GetValue(u"COLUMN_NAME").bstrVal.CompareNoCase(c.column), 0)
            << CString(c.column).ToUtf8();
        EXPECT_EQ(rs.GetValue(u"DATA_TYPE").bstrVal, CString(c.type)) << CString(c.column).ToUtf8();
        EXPECT_EQ(rs.GetValue(u"IS_NULLABLE").bstrVal, CString(c.nullable))
            << CString(c.column).ToUtf8();
        CComVariant len = rs.GetValue(u"CHARACTER_MAXIMUM_LENGTH");
        if (c.maxLength == -2)
            EXPECT_EQ(len.vt, VT_NULL) << CString(c.column).ToUtf8();
        else
            EXPECT_EQ(len.lVal, c.maxLength) << CString(c.column).ToUtf8();
        EXPECT_EQ(rs.GetValue(u"COLUMN_DEFAULT").vt, c.hasDefault ? VT_BSTR : VT_NULL)
            << CString(c.column).ToUtf8();
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.IsEOF());

    Recordset id = Query(
        u"select COLUMNPROPERTY(object_id(N'Orders'),N'Id','IsIdentity'), "
        u"COLUMNPROPERTY(object_id(N'Orders'),N'Qty','IsIdentity'), "
        u"COLUMNPROPERTY(object_id(N'NoSuchTable'),N'Qty','IsIdentity')");
    EXPECT_EQ(id.GetValue(0L).lVal, 1);
    EXPECT_EQ(id.GetValue(1L).lVal, 0);
    EXPECT_EQ(id.GetValue(2L).vt, VT_NULL);
}

TEST_P(DatabaseTest, PagesOfAClientSideRecordset) {
    m_cn.BeginTrans();
    for (int i = 0; i < 45; ++i)
        m_cn.Execute(CString(u"INSERT INTO Orders (Name, Qty) VALUES (N'n") +
                     CString::FromUtf8(std::to_string(i)) + u"', " +
                     CString::FromUtf8(std::to_string(i)) + u")");
    m_cn.CommitTrans();
    Recordset rs = Query(u"SELECT Qty FROM Orders ORDER BY Qty", CursorLocation::UseClient);
    EXPECT_EQ(rs.GetRecordCount(), 45);
    rs.SetPageSize(20);
    EXPECT_EQ(rs.GetPageCount(), 3);
    rs.SetAbsolutePage(3);
    EXPECT_EQ(rs.GetAbsolutePage(), 3);
    EXPECT_EQ(rs.GetValue(0L).lVal, 40);
    EXPECT_THROW(rs.SetAbsolutePage(4), DbError);

    Recordset forward = Query(u"SELECT Qty FROM Orders");
    EXPECT_EQ(forward.GetRecordCount(), -1);
}

TEST_P(DatabaseTest, BracketedNamesCannotBreakOut) {
    m_cn.Execute(u"CREATE TABLE [we]]ird\"name] ([co]]l] int)");
    m_cn.Execute(u"INSERT INTO [we]]ird\"name] ([co]]l]) VALUES (7)");
    Recordset rs = Query(u"SELECT [co]]l] FROM [we]]ird\"name]");
    EXPECT_EQ(rs.GetValue(0L).lVal, 7);
    EXPECT_THROW(Query(u"SELECT 1 FROM [Orders]]; DROP TABLE Orders; --]"), DbError);
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Orders").GetValue(0L).lVal, 0);
}

TEST_P(DatabaseTest, OpenFailuresAreClearAndHideThePassword) {
    Connection c;
    try {
        c.Open(GetParam() == DbBackend::SQLite
                   ? CString(u"Driver=SQLite3;Database=/nonexistent/dir/x.db")
                   : CString(
                         u"Driver=PostgreSQL;Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=s3cr3t"));
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Description().Find(u"s3cr3t"), -1);
    }
    EXPECT_FALSE(c.IsOpen());
    EXPECT_THROW(c.Open(u"Driver=Oracle;Database=x"), DbError);
}

// A production set-up names several hosts (a standby that takes over), which of them to take,
// keepalives and the name its views show; the keys reach libpq as they stand.
TEST_P(DatabaseTest, LibpqKeysOfAProductionSetUpPassThrough) {
    if (GetParam() != DbBackend::PostgreSQL) GTEST_SKIP() << "PostgreSQL's keys";
    auto params = ParseConnectionString(m_db->ConnectionString().ToUtf8());
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& [key, value] : params)
        if (key != "server" && key != "port") parts.emplace_back(key, value);
    // The first host refuses (port 1): the second one serves.
    parts.emplace_back("Server", "127.0.0.1," + params["server"]);
    parts.emplace_back("Port", "1," + params["port"]);
    parts.emplace_back("target_session_attrs", "read-write");
    parts.emplace_back("keepalives", "1");
    parts.emplace_back("keepalives_idle", "30");
    parts.emplace_back("application_name", "tessaron-test");
    Connection c;
    c.Open(CString::FromUtf8(BuildConnectionString(parts)));
    Recordset rs;
    rs.Open(u"SELECT current_setting('application_name') AS n", c);
    EXPECT_EQ(rs.GetValue(0L).bstrVal, CString(u"tessaron-test"));
    // A read-only connection (a reader's) reaches the same writable server, which libpq's
    // "read-write" alone would refuse for the session's own read-only default.
    Connection reader;
    ConnectionOptions readOnly;
    readOnly.readOnly = true;
    reader.SetOptions(readOnly);
    reader.Open(CString::FromUtf8(BuildConnectionString(parts)));
    Recordset read;
    read.Open(u"SELECT current_setting('transaction_read_only') AS r", reader);
    EXPECT_EQ(read.GetValue(0L).bstrVal, CString(u"on"));
}

// Only a SQLite file has a log to sync for commits that did not wait for the disk.
TEST_P(DatabaseTest, OnlyASqliteFileCommitsWithoutSync) {
    const bool sqlite = GetParam() == DbBackend::SQLite;
    EXPECT_EQ(m_cn.SyncAtCommit(false), sqlite);
    EXPECT_EQ(m_cn.LogFilePath().ends_with("-wal"), sqlite) << m_cn.LogFilePath();
    EXPECT_EQ(m_cn.SyncAtCommit(true), sqlite);
}

// A server opens its database without creating it; set-up creates the file readable by its
// owner only.
TEST(SqliteFile, CreatedOwnerOnlyAndNeverByAConnectionThatMustFindIt) {
    const testing::TempFolder folder("dbfile");
    const std::string path = (folder / "x.db").string();
    const CString cs = CString::FromUtf8("Driver=SQLite3;Database=" + path);

    Connection existing;
    existing.SetOptions({.createDatabase = false, .lockTimeout = std::nullopt});
    try {
        existing.Open(cs);
        FAIL() << "opened a missing file";
    } catch (const DbError& e) {
        EXPECT_NE(e.Description().Find(u"does not exist"), -1) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    const mode_t old = ::umask(022);
    Connection creating;
    creating.Open(cs);
    creating.Execute(u"CREATE TABLE t (x int)");
    ::umask(old);
    for (const std::string& file : {path, path + "-wal"}) {
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;
    }
    existing.Open(cs);  // now it exists
    EXPECT_TRUE(existing.IsOpen());
    existing.Close();
    creating.Close();
}

// The online copy is what the copying connection's read transaction sees, while another
// connection goes on writing; an existing file is never overwritten, and PostgreSQL refuses.
TEST(SqliteFile, TheCopyIsTheSnapshotOfTheReadTransaction) {
    const testing::TempFolder folder("dbcopy");
    const CString cs = CString::FromUtf8("Driver=SQLite3;Database=" + (folder / "x.db").string());
    Connection writer;
    writer.Open(cs);
    writer.Execute(u"CREATE TABLE t (x int)");
    writer.Execute(u"INSERT INTO t (x) VALUES (1)");
    Connection reader;
    reader.Open(cs);
    reader.BeginTrans(TransactionStart::kDeferred);
    const auto count = [](Connection& conn) {
        Recordset rs;
        rs.Open(u"SELECT COUNT(*) FROM t", conn);
        return rs.GetValue(0L).ToString();
    };
    EXPECT_EQ(count(reader), u"1");
    for (int i = 0; i < 200; ++i) writer.Execute(u"INSERT INTO t (x) VALUES (2)");
    const std::string copy = (folder / "copy.db").string();
    long pages = 0;
    reader.CopyDatabaseTo(copy, [&](long done, long total) {
        EXPECT_LE(done, total);
        pages = total;
    });
    EXPECT_GT(pages, 0);
    reader.RollbackTrans();
    Connection copied;
    copied.SetOptions({.createDatabase = false, .lockTimeout = std::nullopt});
    copied.Open(CString::FromUtf8("Driver=SQLite3;Database=" + copy));
    EXPECT_EQ(count(copied), u"1") << "the writes after the snapshot stay out";
    copied.Close();
    EXPECT_THROW(reader.CopyDatabaseTo(copy), DbError) << "an existing file is kept";
    EXPECT_EQ(count(writer), u"201");
}

// A commit on a connection that does not sync at commit is made durable by a sync of the log the
// connection names; the sync finds the log again after the database was closed (which folds the
// log into the database and removes it) and opened again.
TEST(SqliteFile, CommitsWithoutSyncAreSyncedThroughTheLogFile) {
    const testing::TempFolder folder("dblog");
    const std::string path = (folder / "x.db").string();
    const CString cs = CString::FromUtf8("Driver=SQLite3;Database=" + path);
    const auto synchronous = [](Connection& c) {
        Recordset rs;
        rs.Open(u"PRAGMA synchronous", c);
        return rs.GetValue(0L).lVal;
    };
    LogFileSync sync(path + "-wal");
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        Connection c;
        c.Open(cs);
        EXPECT_EQ(c.LogFilePath(), sync.Path());
        EXPECT_EQ(synchronous(c), 2);  // FULL until told otherwise
        ASSERT_TRUE(c.SyncAtCommit(false));
        EXPECT_EQ(synchronous(c), 1);
        c.Execute(open == 0 ? u"CREATE TABLE t (x int)" : u"INSERT INTO t VALUES (1)");
        EXPECT_EQ(sync.Sync(), 0);
        ASSERT_TRUE(c.SyncAtCommit(true));
        EXPECT_EQ(synchronous(c), 2);
        c.Close();  // the last connection: the log is folded in and removed
        EXPECT_FALSE(std::filesystem::exists(sync.Path()));
        EXPECT_EQ(sync.Sync(), 0) << "nothing left to sync";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron

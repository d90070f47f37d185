#include "server/store/TableCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/records/BPException.h"
#include "server/directory/MemCaches.h"
#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

using tessaron::testing::DirectoryDatabase;

namespace {

TEST(KeyEquals, FoldsOnlyAsciiLetters) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    } const kCases[] = {
        {u"sa", u"SA", true},
        {u"Sales", u"sALES", true},
        {u"\u00C9", u"\u00E9", false},
        {u"ab", u"abc", false},
        {u"a[", u"A{", false},
        {u"", u"", true},
        {u"Stra\u00DFe", u"STRA\u00DFE", true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(KeyEquals(CString(c.a), CString(c.b)), c.equal) << CString(c.a).ToUtf8();
}

class CacheTest : public ::testing::Test {
protected:
    DirectoryDatabase db;
};

TEST_F(CacheTest, EmptyTablesGiveEmptyResults) {
    db.Exec(CString(u"DELETE FROM SYS_BPS_USERS;\nDELETE FROM SYS_BPS_SYSSETTINGS"));
    Connection& c = db.Conn();
    EXPECT_FALSE(CMemUsers(0, c, FALSE).FindByAccount(CString(u"sa")).IsValid());
    const CSysSetting s = CMemSysSettings(0, c, FALSE).GetSetting(3);
    EXPECT_EQ(s.SETTING_CODE, 0);
    EXPECT_TRUE(s.SETTING_VALUE.IsEmpty());
    EXPECT_EQ(
        CMemUserElements(0, c, FALSE).FindRoleMember(CRole(CString(u"R")), CUser(CString(u"u"))),
        -1);

    CUsers users;
    users.Add(CUser(CString(u"kept")));
    CMemUsers(0, c, FALSE).GetUsers(users, 5);
    EXPECT_EQ(users.GetSize(), 1);  // appending lookups keep the list
    CRoles roles;
    roles.Add(CRole(CString(u"gone")));
    CMemRoles(0, c, FALSE).GetAll(roles);
    EXPECT_EQ(roles.GetSize(), 0);  // replacing lookups empty it
}

TEST_F(CacheTest, ReloadMarksDecideWhenTheTableIsRead) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    CMemUsers first(0, c, FALSE);  // first use loads
    const auto before = DirectoryStatementCount();
    CMemUsers again(0, c, FALSE);  // mark clear: no statement
    EXPECT_EQ(DirectoryStatementCount(), before);

    db.Exec(CString(u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'zed')"));
    EXPECT_FALSE(again.FindByAccount(CString(u"zed")).IsValid());  // not marked: old contents
    MarkCacheForReload(CacheId::Users);
    EXPECT_FALSE(again.FindByAccount(CString(u"zed")).IsValid());  // built before the mark
    CMemUsers after(0, c, FALSE);
    EXPECT_EQ(DirectoryStatementCount(), before + 1);
    EXPECT_TRUE(after.FindByAccount(CString(u"ZED")).IsValid());
}

TEST_F(CacheTest, FailedLoadKeepsTheMarkAndLoadsAgainNextTime) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    CMemRoles(0, c, FALSE);
    db.Exec(CString(u"ALTER TABLE SYS_BPS_ROLES RENAME TO ROLES_AWAY"));
    MarkCacheForReload(CacheId::Roles);
    EXPECT_THROW(CMemRoles(0, c, FALSE), CBPException);
    EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Roles));
    db.Exec(
        CString(u"ALTER TABLE ROLES_AWAY RENAME TO SYS_BPS_ROLES;\nDELETE FROM SYS_BPS_ROLES WHERE "
                u"ROLE_NAME=N'Auditors'"));
    CRoles roles;
    CMemRoles(0, c, FALSE).GetAll(roles);
    EXPECT_EQ(roles.GetSize(), 1);
}

TEST_F(CacheTest, RolledBackTransactionMarksWhatItLoadedWhateverRanInBetween) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    CMemUsers(0, c, FALSE);
    CacheTouches transaction;
    {
        CacheTouchScope scope(0, transaction);
        c.BeginTrans();
        db.Exec(CString(u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'phantom')"));
        MarkCacheChanged(0, CacheId::Users);
        EXPECT_TRUE(CMemUsers(0, c, FALSE)
                        .FindByAccount(CString(u"phantom"))
                        .IsValid());  // sees its own row
    }
    {
        // Another session's request on the same slot notes only its own touches.
        CacheTouches other;
        CacheTouchScope scope(0, other);
        CMemRoles(0, c, FALSE);
        EXPECT_EQ(other.loaded, 1u << static_cast<int>(CacheId::Roles));
        MarkCachesAtCommit(other, false);
    }
    c.RollbackTrans();
    MarkCachesAtRollback(transaction);
    EXPECT_TRUE(transaction.Empty());
    EXPECT_FALSE(CMemUsers(0, c, FALSE).FindByAccount(CString(u"phantom")).IsValid());
}

TEST_F(CacheTest, InPlaceChangesNeedNoReloadAndARollbackPutsThemBack) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    CMemSysSettings settings(0, c, FALSE);
    CMemUsers users(0, c, FALSE);
    CMemGroups groups(0, c, FALSE);
    CacheTouches touches;
    CacheTouchScope scope(0, touches);
    const auto before = DirectoryStatementCount();
    settings.SetValue(4, CString(u"CORP"));
    CUser bob = users.FindByAccount(CString(u"bob"));
    bob.USER_Agent = u"alice";
    users.ReplaceUser(CString(u"BOB"), bob);
    settings.SetValue(99999, CString(u"none"));  // unknown code: nothing
    EXPECT_EQ(CMemSysSettings(0, c, FALSE).GetSetting(4).SETTING_VALUE, CString(u"CORP"));
    EXPECT_EQ(CMemUsers(0, c, FALSE).FindByAccount(CString(u"bob")).USER_Agent, CString(u"alice"));
    EXPECT_EQ(DirectoryStatementCount(), before);
    MarkCacheChanged(0, CacheId::Groups);  // as after a statement on the groups table
    MarkCachesAtCommit(touches, false);    // in-place changes need no reload at a commit
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::SysSettings));
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Groups));

    CUser changed = bob;
    changed.USER_Agent = u"carol";
    settings.SetValue(4, CString(u"CORP2"));
    users.ReplaceUser(CString(u"BOB"), changed);
    settings.SetValue(4, CString(u"CORP3"));
    MarkCachesAtRollback(touches);  // a rollback puts the rows back as the commit left them
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::SysSettings));
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(CMemSysSettings(0, c, FALSE).GetSetting(4).SETTING_VALUE, CString(u"CORP"));
    EXPECT_EQ(CMemUsers(0, c, FALSE).FindByAccount(CString(u"bob")).USER_Agent, CString(u"alice"));
    EXPECT_TRUE(touches.Empty());
}

// The users cache follows one written row: replaced, inserted at its place in account order, or
// removed, its index kept; a rollback puts it back. Where something else changed or loaded the
// cache in between, the undo no longer fits and the cache is marked instead.
TEST_F(CacheTest, OneWrittenUserRowIsPutInPlaceAndBackAgain) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    auto accounts = [&] {
        CUsers all;
        CMemUsers(0, c, FALSE).GetUsers(all, 5);
        std::vector<std::u16string> out;
        for (const CUser& u : all) out.push_back(CString(u.USER_Account).Str());
        return out;
    };
    CMemUsers users(0, c, FALSE);
    const auto original = accounts();
    const CUser bob = users.FindByAccount(CString(u"bob"));

    CacheTouches touches;
    {
        CacheTouchScope scope(0, touches);
        c.BeginTrans();
        db.Exec(CString(
            u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES (N'Bz', N'new')"));
        users.RowWritten(c, CString(u"bz"));
        db.Exec(CString(
            u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert  ' WHERE USER_Account=N'bob'"));
        users.RowWritten(c, CString(u"bob"));
        db.Exec(CString(u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=N'alice'"));
        users.RowWritten(c, CString(u"alice"));
    }
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(users.FindByAccount(CString(u"BZ")).USER_DspName, CString(u"new"));
    EXPECT_EQ(users.FindByAccount(CString(u"bob")).USER_DspName, CString(u"Robert"));  // as read
    EXPECT_FALSE(users.FindByAccount(CString(u"alice")).IsValid());
    const auto changed = accounts();
    MarkCacheForReload(CacheId::Users);  // a load inside the transaction reads the same
    EXPECT_EQ(accounts(), changed);
    ASSERT_NE(std::find(changed.begin(), changed.end(), u"Bz"), changed.end());

    // Put back: the same again, then a rollback.
    c.RollbackTrans();
    MarkCachesAtRollback(touches);  // its load marks the cache
    EXPECT_EQ(accounts(), original);
    {
        CacheTouchScope scope(0, touches);
        c.BeginTrans();
        db.Exec(CString(u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'Bz')"));
        users.RowWritten(c, CString(u"bz"));
        db.Exec(CString(u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=N'alice'"));
        users.RowWritten(c, CString(u"alice"));
    }
    c.RollbackTrans();
    MarkCachesAtRollback(touches);
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(accounts(), original);
    EXPECT_EQ(users.FindByAccount(CString(u"ALICE")).USER_Account, CString(u"alice"));
    EXPECT_FALSE(users.FindByAccount(CString(u"bz")).IsValid());

    // Another transaction's change between two of this one's: marked at the rollback.
    CacheTouches other;
    {
        CacheTouchScope scope(0, touches);
        CUser b = bob;
        b.USER_Tel = u"1";
        users.ReplaceUser(CString(u"bob"), b);
    }
    {
        CacheTouchScope scope(0, other);
        CUser b = bob;
        b.USER_Tel = u"2";
        users.ReplaceUser(CString(u"bob"), b);
    }
    {
        CacheTouchScope scope(0, touches);
        CUser b = bob;
        b.USER_Tel = u"3";
        users.ReplaceUser(CString(u"bob"), b);
    }
    MarkCachesAtCommit(other, false);
    EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Users)) << "the cache moved on after its change";
    CMemUsers(0, c, FALSE);
    MarkCachesAtRollback(touches);
    EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(CMemUsers(0, c, FALSE).FindByAccount(CString(u"bob")).USER_Tel, bob.USER_Tel);
}

// A load on the connection of a unit that wrote the table (the cache was marked meanwhile) reads
// the unit's rows: its slot sees them; another slot, on a connection of its own, goes on seeing
// the committed rows until the commit publishes them, and never sees them after a rollback.
TEST_F(CacheTest, ALoadInsideAWritingUnitIsSeenByItsSlotAlone) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    Connection other;
    other.Open(db.ConnectionString());
    auto sees = [](int slot, Connection& conn, const char16_t* account) {
        return CMemUsers(slot, conn, FALSE).FindByAccount(CString(account)).IsValid();
    };
    CMemUsers(0, c, FALSE);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        CacheTouches touches;
        {
            CacheTouchScope scope(0, touches, &c);
            c.BeginTrans();
            db.Exec(CString(u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'phantom')"));
            MarkCacheChanged(0, CacheId::Users);  // written by other means: marked for reload
            EXPECT_TRUE(sees(0, c, u"phantom"));
            EXPECT_FALSE(sees(1, other, u"phantom"));
            EXPECT_TRUE(sees(1, other, u"bob"));
            EXPECT_TRUE(sees(0, c, u"phantom"));
        }
        if (commit) {
            c.CommitTrans();
            MarkCachesAtCommit(touches, false);
        } else {
            c.RollbackTrans();
            MarkCachesAtRollback(touches);
        }
        EXPECT_EQ(sees(1, other, u"phantom"), commit);
        EXPECT_EQ(sees(0, c, u"phantom"), commit);
    }
}

// A unit that loaded the table itself (the cache was marked after its write) publishes that load
// at its commit: no slot loads the table again for it.
TEST_F(CacheTest, APublishedOwnLoadIsCurrentForEverySlot) {
    db.LoadOrganisation();
    Connection& c = db.Conn();
    Connection other;
    other.Open(db.ConnectionString());
    auto name = [](int slot, Connection& conn) {
        return CMemUsers(slot, conn, FALSE).FindByAccount(CString(u"bob")).USER_DspName;
    };
    CMemUsers(1, other, FALSE);
    CacheTouches touches;
    {
        CacheTouchScope scope(0, touches, &c);
        c.BeginTrans();
        db.Exec(
            CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
        CMemUsers(0, c, FALSE).RowWritten(c, CString(u"bob"));
        MarkCacheForReload(CacheId::Users);  // by something else meanwhile
        EXPECT_EQ(name(0, c), CString(u"Robert"));
    }
    c.CommitTrans();
    MarkCachesAtCommit(touches, false);
    const std::uint64_t statements = DirectoryStatementCount();
    EXPECT_EQ(name(1, other), CString(u"Robert"));
    EXPECT_EQ(name(0, c), CString(u"Robert"));
    EXPECT_EQ(DirectoryStatementCount(), statements) << "loaded again after its publication";
}

TEST_F(CacheTest, UserListFlags) {
    db.LoadOrganisation();
    struct Case {
        int flags;
        int count;
    } const kCases[] = {
        {4, 10}, {5, 11}, {1, 1}, {0, 0}};  // ten users and sa, frank marked deleted
    for (const Case& k : kCases) {
        CUsers users;
        CMemUsers(0, db.Conn(), FALSE).GetUsers(users, k.flags);
        EXPECT_EQ(users.GetSize(), k.count) << k.flags;
    }
}

TEST_F(CacheTest, SuperAdministratorAlwaysHasEveryRight) {
    db.Exec(CString(u"UPDATE SYS_BPS_USERS SET USER_DataAccess=0 WHERE USER_Account=N'sa'"));
    EXPECT_EQ(CMemUsers(0, db.Conn(), FALSE).FindByAccount(CString(u"SA")).USER_DataAccess, -1);
}

TEST_F(CacheTest, TwoSlotsReadAndLoadAtTheSameTime) {
    db.LoadOrganisation();
    Connection timer;
    timer.Open(db.ConnectionString());
    std::atomic<int> misses{0};
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i)
            if (!CMemUsers(1, timer, FALSE).FindByAccount(CString(u"carol")).IsValid()) ++misses;
    });
    for (int i = 0; i < 50; ++i) {
        MarkCacheForReload(CacheId::Users);
        CMemUsers(0, db.Conn(), FALSE);
    }
    reader.join();
    EXPECT_EQ(misses.load(), 0);
}

// A reader thread's slot, reading inside its own read transaction, never sees a row another
// transaction has put in a cache before its commit, nor one rolled back, and sees a commit.
class ReaderCacheTest : public tessaron::testing::OrganisationTest {
protected:
    void SetUp() override {
        OrganisationTest::SetUp();
        if (IsSkipped()) return;
        reader.SetOptions({.createDatabase = false, .lockTimeout = std::nullopt, .readOnly = true});
        reader.Open(db.ConnectionString());
    }

    // The display name of the account as a reader's request sees it; "-" when it has no row.
    std::string ReaderSees(const char16_t* account) {
        BeginReaderTransaction();
        const CUser u = CMemUsers(kFirstReaderSlot, reader, FALSE).FindByAccount(CString(account));
        EndReaderTransaction();
        return u.IsValid() ? CString(u.USER_DspName).ToUtf8() : std::string("-");
    }
    void BeginReaderTransaction() {
        snapshot.emplace(kFirstReaderSlot);
        reader.BeginTrans(TransactionStart::kDeferred);
    }
    void EndReaderTransaction() {
        reader.RollbackTrans();
        lastTooOld = snapshot->TooOld();
        snapshot.reset();
    }
    // The unit bound to the worker's slot begins its transaction on `conn` and reads: on SQLite
    // its snapshot begins there.
    static void BeginUnitSnapshot(CacheTouches& unit, Connection& conn) {
        NoteTransactionBegin(unit);
        conn.BeginTrans(TransactionStart::kDeferred);
        QueryRows(conn, CString(u"SELECT COUNT(*) FROM SYS_BPS_USERS"), [](const Recordset&) {});
    }
    // Another connection renames bob and commits; the cache is marked as after its commit.
    static void CommitRobert(Connection& other) {
        other.Execute(
            CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
        MarkCacheForReload(CacheId::Users);
    }
    // Whether the reader's request must run again (of the last one, once it has ended).
    bool ReaderRunsAgain() const { return snapshot ? snapshot->TooOld() : lastTooOld; }
    std::string DisplayName(int slot, Connection& conn, const char16_t* account) {
        return CString(CMemUsers(slot, conn, FALSE).FindByAccount(CString(account)).USER_DspName)
            .ToUtf8();
    }

    Connection reader;
    std::optional<ReadSnapshot> snapshot;  // the reader's request's, while it runs
    bool lastTooOld = false;
};

TEST_P(ReaderCacheTest, AReaderSeesOnlyWhatWasCommittedWhenItsTransactionBegan) {
    Connection& c = db.Conn();
    CMemUsers users(0, c, FALSE);
    const std::string bob = CString(users.FindByAccount(CString(u"bob")).USER_DspName).ToUtf8();
    EXPECT_EQ(ReaderSees(u"bob"), bob);
    CacheTouches touches;
    auto write = [&] {
        CacheTouchScope scope(0, touches, &c);
        c.BeginTrans();
        db.Exec(CString(
            u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES (N'Bz', N'new')"));
        users.RowWritten(c, CString(u"bz"));
        db.Exec(
            CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
        users.RowWritten(c, CString(u"bob"));
    };
    struct Case {
        const char* name;
        bool commit;
        const char* bz;
        const char* bob;
    } const cases[] = {{"rolled back", false, "-", nullptr}, {"committed", true, "new", "Robert"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write();
        ASSERT_EQ(users.FindByAccount(CString(u"bz")).USER_DspName, CString(u"new"))
            << "the shared cache holds the uncommitted row";
        EXPECT_EQ(ReaderSees(u"bz"), "-");
        EXPECT_EQ(ReaderSees(u"bob"), bob);
        if (k.commit) {
            c.CommitTrans();
            MarkCachesAtCommit(touches, false);
        } else {
            c.RollbackTrans();
            MarkCachesAtRollback(touches);
        }
        EXPECT_EQ(ReaderSees(u"bz"), k.bz);
        EXPECT_EQ(ReaderSees(u"bob"), k.bob ? k.bob : bob);
    }
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users))
        << "the reader left the shared cache alone";
}

// A reader whose snapshot began before a commit that marked a cache must not load the cache from
// that snapshot: the shared cache would hold the rows from before the commit, unmarked.
TEST_P(ReaderCacheTest, AReaderNeverLoadsRowsOlderThanACommitAfterItsSnapshot) {
    Connection& c = db.Conn();
    MarkCacheForReload(CacheId::Users);
    BeginReaderTransaction();
    QueryRows(reader, CString(u"SELECT COUNT(*) FROM SYS_BPS_USERS"),
              [](const Recordset&) {});  // the snapshot begins here
    db.Exec(CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
    MarkCacheForReload(CacheId::Users);  // as the commit of a bulk change does
    EXPECT_FALSE(ReaderRunsAgain());
    DisplayName(kFirstReaderSlot, reader, u"bob");
    EXPECT_TRUE(ReaderRunsAgain()) << "the request must run again";
    EndReaderTransaction();
    EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(DisplayName(0, c, u"bob"), "Robert");
    MarkCacheForReload(CacheId::Users);
    EXPECT_EQ(ReaderSees(u"bob"), "Robert");
    EXPECT_FALSE(ReaderRunsAgain()) << "a snapshot begun after the commit loads";
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
}

// A unit's transaction on SQLite reads as of its first read: a commit of another connection
// after that is not in what a load inside the unit reads, so the cache must stay marked.
TEST_P(ReaderCacheTest, AUnitsLoadOlderThanACommitLeavesTheCacheMarked) {
    Connection& c = db.Conn();
    Connection other;
    other.Open(db.ConnectionString());
    MarkCacheForReload(CacheId::Users);
    {
        CacheTouches unit;
        CacheTouchScope scope(0, unit, &c);
        BeginUnitSnapshot(unit, c);
        CommitRobert(other);
        DisplayName(0, c, u"bob");  // the unit's load, in its snapshot
        c.RollbackTrans();
    }
    EXPECT_EQ(ReaderSees(u"bob"), "Robert");
    EXPECT_EQ(DisplayName(0, c, u"bob"), "Robert");
}

// Two units on two connections at once on one slot (a request held with its transaction open
// while another session's request runs): each load inside a unit is judged by that unit's own
// begin, whatever began on the slot since. The held unit commits, which leaves what it loaded
// as it is.
TEST_P(ReaderCacheTest, AHeldUnitsLoadIsJudgedByItsOwnBeginNotTheLastUnitsOnTheSlot) {
    Connection& held = db.Conn();
    Connection next;
    next.Open(db.ConnectionString());
    Connection other;
    other.Open(db.ConnectionString());
    MarkCacheForReload(CacheId::Users);
    CacheTouches heldUnit;
    {
        CacheTouchScope scope(0, heldUnit, &held);
        BeginUnitSnapshot(heldUnit, held);
    }
    CommitRobert(other);
    {
        // Another session's unit begins after the commit and ends without a load.
        CacheTouches unit;
        CacheTouchScope scope(0, unit, &next);
        NoteTransactionBegin(unit);
        next.BeginTrans(TransactionStart::kDeferred);
        next.RollbackTrans();
        MarkCachesAtRollback(unit);
    }
    {
        CacheTouchScope scope(0, heldUnit, &held);
        DisplayName(0, held, u"bob");  // the held unit's load, in its old snapshot
        held.CommitTrans();
        MarkCachesAtCommit(heldUnit, false);
    }
    EXPECT_EQ(ReaderSees(u"bob"), "Robert") << "the held unit's rows passed for committed ones";
    EXPECT_EQ(DisplayName(0, held, u"bob"), "Robert");
}

// Stops the loads and row follow-ups of the users' cache once they have read the database and
// before they take the cache's lock (SetCacheLoadHook). Those of `waitSlot` wait at the gate
// until it opens; those of `callSlot` run `inside` once, on their own thread. A wait ends by
// itself after half a minute (`timedOut`), so that a test whose worker is held fails, not hangs.
class LoadGate {
public:
    LoadGate() {
        Current().store(this);
        SetCacheLoadHook(&Hook);
    }
    ~LoadGate() {
        SetCacheLoadHook(nullptr);
        Current().store(nullptr);
    }
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    bool WaitReached() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLongest, [&] { return m_reached; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool TimedOut() {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

    int waitSlot = -1;
    int callSlot = -1;
    std::function<void()> inside;  // set before the calling slot's load, touched by it alone

private:
    static constexpr std::chrono::seconds kLongest{30};
    static std::atomic<LoadGate*>& Current() {
        static std::atomic<LoadGate*> gate{nullptr};
        return gate;
    }
    static void Hook(CacheId id, int slot) {
        LoadGate* gate = Current().load();
        if (gate == nullptr || id != CacheId::Users) return;
        if (slot == gate->callSlot && gate->inside) {
            std::function<void()> f = std::move(gate->inside);
            gate->inside = nullptr;
            f();
        }
        if (slot != gate->waitSlot) return;
        std::unique_lock lock(gate->m_mutex);
        gate->m_reached = true;
        gate->m_changed.notify_all();
        if (!gate->m_changed.wait_for(lock, kLongest, [&] { return gate->m_open; }))
            gate->m_timedOut = true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
    bool m_timedOut = false;
};

// A reader's load of a table runs without the cache's lock: the worker's lookups go on meanwhile,
// and a worker that needs the table loaded too loads it beside the reader instead of waiting.
TEST_P(ReaderCacheTest, TheWorkerIsNotHeldByAReadersLoad) {
    Connection& c = db.Conn();
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked: the worker loads too" : "loaded: the reader forces a load");
        const std::string bob = DisplayName(0, c, u"bob");
        if (marked) MarkCacheForReload(CacheId::Users);
        LoadGate gate;
        gate.waitSlot = kFirstReaderSlot;
        std::thread readerThread([&] {
            BeginReaderTransaction();
            CMemUsers(kFirstReaderSlot, reader, marked ? FALSE : TRUE);
            EndReaderTransaction();
        });
        EXPECT_TRUE(gate.WaitReached());
        const std::uint64_t statements = DirectoryStatementCount();
        EXPECT_EQ(DisplayName(0, c, u"bob"), bob);
        EXPECT_EQ(DirectoryStatementCount(), statements + (marked ? 1 : 0));
        EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
        gate.Open();
        readerThread.join();
        EXPECT_FALSE(gate.TimedOut()) << "the worker waited for the reader's load";
        EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    }
}

// A load that meets a change of the cache while its statement runs: a reader's rows, read before
// a commit, never replace the cache's (its request runs again); the worker's rows are put in
// place, and the cache stays marked when a commit came meanwhile.
TEST_P(ReaderCacheTest, ALoadThatMeetsAChangeMeanwhileLeavesNoOlderRows) {
    Connection& c = db.Conn();
    Connection other;
    other.Open(db.ConnectionString());
    auto commitRobert = [&] {
        other.Execute(
            CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
        MarkCacheForReload(CacheId::Users);  // as the commit of a bulk change does
    };
    enum class Meanwhile { kCommit, kWorkerLoads, kReaderLands };
    struct Case {
        const char* name;
        int loader;  // the slot whose load meets the change
        Meanwhile meanwhile;
        const char* loaderSees;  // what the loading slot reads just after its load
        bool runsAgain;          // a reader's request must run again
        bool staysMarked;
    } const cases[] = {
        {"a reader's load meets a commit", kFirstReaderSlot, Meanwhile::kCommit, "Bob", true, true},
        {"a reader's load meets the worker's load after a commit", kFirstReaderSlot,
         Meanwhile::kWorkerLoads, "Robert", false, false},
        {"the worker's load meets a commit", 0, Meanwhile::kCommit, "Bob", false, true},
        {"the worker's load meets a reader's load that lands first", 0, Meanwhile::kReaderLands,
         "Bob", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        other.Execute(
            CString(u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Bob' WHERE USER_Account=N'bob'"));
        MarkCacheForReload(CacheId::Users);
        ASSERT_EQ(DisplayName(0, c, u"bob"), "Bob");
        MarkCacheForReload(CacheId::Users);  // the cache holds "Bob" and is to be loaded
        LoadGate gate;
        std::string readerSaw;
        bool runsAgain = false;
        auto readerLoad = [&] {
            BeginReaderTransaction();
            readerSaw = DisplayName(kFirstReaderSlot, reader, u"bob");
            runsAgain = ReaderRunsAgain();
            EndReaderTransaction();
        };
        if (k.loader == kFirstReaderSlot) {
            gate.waitSlot = kFirstReaderSlot;
            std::thread readerThread(readerLoad);
            EXPECT_TRUE(gate.WaitReached());
            commitRobert();
            if (k.meanwhile == Meanwhile::kWorkerLoads) {
                EXPECT_EQ(DisplayName(0, c, u"bob"), "Robert");
            }
            gate.Open();
            readerThread.join();
            EXPECT_EQ(readerSaw, k.loaderSees);
            EXPECT_EQ(runsAgain, k.runsAgain);
        } else if (k.meanwhile == Meanwhile::kCommit) {
            gate.callSlot = 0;
            gate.inside = commitRobert;
            EXPECT_EQ(DisplayName(0, c, u"bob"), k.loaderSees);
        } else {
            // The reader's load waits at the gate until the worker's has read its rows, then
            // lands first.
            gate.waitSlot = kFirstReaderSlot;
            std::thread readerThread(readerLoad);
            EXPECT_TRUE(gate.WaitReached());
            gate.callSlot = 0;
            gate.inside = [&] {
                gate.Open();
                readerThread.join();
            };
            EXPECT_EQ(DisplayName(0, c, u"bob"), k.loaderSees);
            EXPECT_EQ(readerSaw, "Bob");
            EXPECT_FALSE(runsAgain);
        }
        EXPECT_FALSE(gate.TimedOut());
        EXPECT_EQ(IsCacheMarkedForReload(CacheId::Users), k.staysMarked);
        const std::string now = k.meanwhile == Meanwhile::kReaderLands ? "Bob" : "Robert";
        EXPECT_EQ(DisplayName(0, c, u"bob"), now);
        EXPECT_EQ(ReaderSees(u"bob"), now);
        EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    }
}

// A row follow-up reads the written partitions without the cache's lock; when another slot's load
// lands meanwhile, its rows may no longer fit the cache: the unit's pending rows are dropped and
// the cache is marked. The unit still reads what it wrote, others what was committed.
TEST_P(ReaderCacheTest, ARowFollowUpThatMeetsALoadDropsItsRowsAndMarks) {
    Connection& c = db.Conn();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        CMemUsers users(0, c, FALSE);
        const std::string bob = DisplayName(0, c, u"bob");
        LoadGate gate;
        gate.callSlot = 0;
        gate.inside = [&] {
            std::thread readerThread([&] { CMemUsers(kFirstReaderSlot, reader, TRUE); });
            readerThread.join();
        };
        CacheTouches touches;
        {
            CacheTouchScope scope(0, touches, &c);
            c.BeginTrans();
            db.Exec(CString(
                u"UPDATE SYS_BPS_USERS SET USER_DspName=N'Robert' WHERE USER_Account=N'bob'"));
            users.RowWritten(c, CString(u"bob"));
            EXPECT_TRUE(IsCacheMarkedForReload(CacheId::Users));
            EXPECT_EQ(DisplayName(0, c, u"bob"), "Robert");
            EXPECT_EQ(DisplayName(kFirstReaderSlot, reader, u"bob"), bob);
        }
        if (commit) {
            c.CommitTrans();
            MarkCachesAtCommit(touches, false);
        } else {
            c.RollbackTrans();
            MarkCachesAtRollback(touches);
        }
        const std::string now = commit ? "Robert" : bob;
        EXPECT_EQ(DisplayName(kFirstReaderSlot, reader, u"bob"), now);
        EXPECT_EQ(DisplayName(0, c, u"bob"), now);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReaderCacheTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// A written row of a partition the cache does not hold yet stands where a load of the table would
// put it: before the partition stored next, whichever column of the owner's key decides.
using CachePlaceTest = tessaron::testing::OrganisationTest;

TEST_P(CachePlaceTest, ANewOwnersElementsStandWhereALoadPutsThem) {
    db.Exec(CString(
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_CatSPM3,UE_SPM1) "
        u"VALUES (N'Receptor',N'C',N'W1',N'N1',N'bob'),(N'Receptor',N'C',N'W3',N'N1',N'bob'),"
        u"(N'Receptor',N'D',N'W1',N'N1',N'bob'),(N'Schema',N'S1',N'',N'',N'bob')"));
    Connection& c = db.Conn();
    CMemUserElements(0, c, FALSE);
    const std::vector<std::string> original = CacheContents(CacheId::UserElements, 0);
    ASSERT_EQ(original.size(), 7u);
    struct Case {
        const char16_t* cat;
        const char16_t* key1;
        const char16_t* key2;
        std::size_t at;  // its place in the load order
    } const kCases[] = {
        {u"Receptor", u"c", u"W2", 1},   // before C/W3: the last column decides
        {u"Receptor", u"Cb", u"W0", 2},  // before D/W1: the second
        {u"Role", u"Ab", u"", 3},        // before Approvers, with an empty last column
        {u"Role", u"Zed", u"", 6},       // before Schema: the first
        {u"Bcc", u"C", u"W1", 0},        // before everything
        {u"Schema", u"S2", u"", 7},      // after everything
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(CString(k.key1).ToUtf8());
        CacheTouches touches;
        {
            CacheTouchScope scope(0, touches, &c);
            c.BeginTrans();
            ExecSql(c,
                    CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                            u"UE_SPM1) VALUES (?1,?2,?3,N'carol')"),
                    {BoundText(CString(k.cat)), BoundText(CString(k.key1)),
                     BoundText(CString(k.key2))});
            RowsWritten(c, CacheId::UserElements,
                        {{u"UE_Cat", CString(k.cat), CString(k.cat)},
                         {u"UE_CatSPM1", CString(k.key1), CString(k.key1)},
                         {u"UE_CatSPM2", CString(k.key2), CString(k.key2)}});
            EXPECT_FALSE(IsCacheMarkedForReload(CacheId::UserElements));
            const std::vector<std::string> followed = CacheContents(CacheId::UserElements, 0);
            ASSERT_EQ(followed.size(), original.size() + 1);
            std::vector<std::string> rest = followed;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k.at));
            EXPECT_EQ(rest, original);
            MarkCacheForReload(CacheId::UserElements);  // a load inside the unit reads the same
            CMemUserElements(0, c, FALSE);
            EXPECT_EQ(CacheContents(CacheId::UserElements, 0), followed);
        }
        c.RollbackTrans();
        MarkCachesAtRollback(touches);
        CMemUserElements(0, c, FALSE);
        EXPECT_EQ(CacheContents(CacheId::UserElements, 0), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CachePlaceTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server

// The dispatcher with several sessions on their own connections to one database, as the worker
// runs them: explicit transactions against the table caches and against each other's locks.
#include "server/dispatch/Dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/protocol/RequestCodes.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/log/EventLog.h"
#include "server/directory/PasswordPool.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/dispatch/ServerEvents.h"
#include "server/schema/Schema.h"
#include "server/sql/ConnectionPool.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

constexpr LONG kOk = protocol::kReplyTrue;
constexpr LONG kUserReply = protocol::reply::kUser;

namespace fs = std::filesystem;

// What the worker sees of one dispatch.
struct Outcome {
    bool parked = false;
    ParkReason reason = ParkReason::kLockConflict;
    LONG code = 0;
    DWORD error = 0;
    CPackage reply;
};

CBlock Params(std::initializer_list<CField> fields) {
    CBlock block;
    for (const CField& f : fields) block.m_Fields.Add(f);
    return block;
}

CBlock BlockOf(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    return block;
}

GroupedRequest Grouped(Session& session, const CPackage& request, CPackage& reply) {
    GroupedRequest r;
    r.session = &session;
    r.request = &request;
    r.reply = &reply;
    return r;
}

CUser User(const char16_t* account, LONG rights = 0, const char16_t* password = u"") {
    CUser user{CString(account)};
    user.USER_DataAccess = rights;
    user.USER_PWD = CString(password);
    return user;
}

class DispatcherTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !testing::PgAvailable())
            GTEST_SKIP() << testing::PgSkipReason();
        m_db = std::make_unique<testing::TempDatabase>(GetParam());
        Connection setup;
        setup.Open(m_db->ConnectionString());
        CreateDatabase(setup);
        MarkAllCachesForReload();
        DispatcherSettings settings;
        settings.home = m_home;
        m_dispatcher = std::make_unique<RequestDispatcher>(std::move(settings));
        m_dispatcher->SetTaskServices(m_taskServices);
    }
    void TearDown() override { m_sessions.clear(); }

    // A session logged in as `account`, on a connection opened as the server opens them.
    Session& NewSession(const char16_t* account = u"sa") {
        auto s = std::make_unique<Session>();
        s->loggedIn = account != nullptr ? 1 : 0;
        if (account != nullptr) s->account = CString(account);
        s->peer = "127.0.0.1";
        s->connection = std::make_shared<Connection>();
        s->connection->SetOptions(ServerConnectionOptions());
        s->connection->Open(m_db->ConnectionString());
        m_sessions.push_back(std::move(s));
        return *m_sessions.back();
    }

    Outcome Run(Session& s, LONG code, std::initializer_list<CBlock> blocks = {}) {
        CPackage request;
        request.m_nCode = code;
        for (const CBlock& b : blocks) request.m_Blocks.Add(b);
        return Run(s, request);
    }
    Outcome Run(Session& s, const CPackage& request) {
        Outcome out;
        try {
            m_dispatcher->Dispatch(0, s, request, out.reply);
            out.code = out.reply.m_nCode;
        } catch (const RequestParked& parked) {
            out.parked = true;
            out.reason = parked.reason;
        } catch (const CBPException& e) {
            out.code = protocol::kReplyError;
            out.error = static_cast<DWORD>(e.GetErrCode());
        }
        return out;
    }
    // As the worker does: a request parked on its password work is dispatched again until it
    // is answered (the work finishes on the password threads).
    Outcome Answered(Session& s, LONG code, std::initializer_list<CBlock> blocks) {
        CPackage request;
        request.m_nCode = code;
        for (const CBlock& b : blocks) request.m_Blocks.Add(b);
        return Answered(s, request);
    }
    Outcome Answered(Session& s, const CPackage& request) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Outcome out = Run(s, request);
        while (out.parked && out.reason != ParkReason::kLockConflict &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            out = Run(s, request);
        }
        return out;
    }
    Outcome Insert(Session& s, const CUser& user) {
        return Answered(s, protocol::request::kUserInsert, {Params({CField(0)}), BlockOf(user)});
    }
    Outcome Update(Session& s, const CUser& user) {
        return Run(s, protocol::request::kUserUpdate, {BlockOf(user)});
    }
    // The user as a new session reads it (from the users cache).
    CUser Read(const char16_t* account) {
        Session& reader = NewSession();
        const Outcome out =
            Run(reader, protocol::request::kUserOpen, {Params({CField(CString(account))})});
        CUser user;
        if (out.code == protocol::reply::kUser && out.reply.m_Blocks.GetSize() > 0)
            user.LoadFromBlock(out.reply.m_Blocks[0]);
        return user;
    }
    LONG Login(const char16_t* account, const char16_t* password) {
        Session& s = NewSession(nullptr);
        const Outcome out =
            Answered(s, protocol::kLogin,
                     {Params({CField(CString(account)), CField(CString(password)), CField(0)})});
        return out.error != 0 ? static_cast<LONG>(out.error) : out.code;
    }

    // A dispatcher of its own for the test, with that trusted-client key.
    void UseTrustedClientKey(const char16_t* key) {
        DispatcherSettings settings;
        settings.home = m_home;
        settings.trustedClientKey = CString(key);
        m_dispatcher = std::make_unique<RequestDispatcher>(std::move(settings));
        m_dispatcher->SetTaskServices(m_taskServices);
    }

    std::unique_ptr<testing::TempDatabase> m_db;
    testing::TempFolder m_temp{"dispatcher"};
    const fs::path& m_home = m_temp.Path();
    // The dispatcher has no workflow runtime here: it asks these of tasks and steps.
    SqlTaskServices m_taskServices;
    std::unique_ptr<RequestDispatcher> m_dispatcher;
    std::vector<std::unique_ptr<Session>> m_sessions;
};

// An explicit transaction grants bob a right, adds a user and reads the user list (the cache now
// holds its uncommitted rows); another session loads the users cache, changes a user or fails
// meanwhile; then the transaction commits or rolls back. Whatever happened in between, the cache
// afterwards holds what the database holds: the committed user logs in, the rolled-back right
// is gone.
TEST_P(DispatcherTest, CachesFollowTheEndOfAnExplicitTransaction) {
    enum class Other { kLoads, kChanges, kFails };
    struct Case {
        bool commit;
        Other other;
    } const kCases[] = {
        {true, Other::kLoads},  {true, Other::kChanges},  {true, Other::kFails},
        {false, Other::kLoads}, {false, Other::kChanges}, {false, Other::kFails},
    };
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, protocol::reply::kUser);
    ASSERT_EQ(Insert(admin, User(u"carol")).code, protocol::reply::kUser);
    int round = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << (c.commit ? "commit" : "rollback") << " other "
                                          << static_cast<int>(c.other));
        const std::u16string newbie = u"newbie" + CString::FromUtf8(std::to_string(round++)).Str();
        Session& a = NewSession();
        Session& b = NewSession();
        ASSERT_EQ(Update(admin, User(u"bob", 0)).code,
                  protocol::reply::kUser);  // committed: no right

        ASSERT_EQ(Run(a, protocol::kBeginTrans).code, protocol::kReplyTrue);
        ASSERT_EQ(Update(a, User(u"bob", 0x01)).code, protocol::reply::kUser);
        ASSERT_EQ(Insert(a, User(newbie.c_str(), 0, u"pw-newbie")).code, protocol::reply::kUser);
        ASSERT_EQ(Run(a, protocol::request::kUsersOpen, {Params({CField(5)})}).code,
                  protocol::reply::kUsers);

        std::optional<Outcome> parked;
        switch (c.other) {
            case Other::kLoads: {
                MarkCacheForReload(CacheId::Users);  // as after a change outside the server
                const Outcome out =
                    Run(b, protocol::request::kUserOpen, {Params({CField(CString(u"bob"))})});
                ASSERT_EQ(out.code, protocol::reply::kUser);
                CUser seen;
                seen.LoadFromBlock(out.reply.m_Blocks[0]);
                EXPECT_EQ(seen.USER_DataAccess, 0) << "another session reads the last commit";
                break;
            }
            case Other::kChanges: {
                Outcome out = Update(b, User(u"carol", 0x02));
                // SQLite has one writer at a time: the change waits, parked, for the end of a's
                // transaction; PostgreSQL locks rows, and carol's is free.
                if (out.parked) {
                    EXPECT_EQ(GetParam(), DbBackend::SQLite);
                    parked = out;
                } else {
                    EXPECT_EQ(out.code, protocol::reply::kUser);
                }
                break;
            }
            case Other::kFails:
                EXPECT_EQ(Run(b, protocol::request::kUserInsert, {Params({CField(0)})}).error,
                          0xC0022001u);  // no user
                break;
        }

        ASSERT_EQ(Run(a, c.commit ? protocol::kCommitTrans : protocol::kRollbackTrans).code,
                  protocol::kReplyTrue);
        if (parked) {
            const Outcome retried = Update(b, User(u"carol", 0x02));
            EXPECT_FALSE(retried.parked);
            EXPECT_EQ(retried.code, protocol::reply::kUser);
        }

        EXPECT_EQ(Read(u"bob").USER_DataAccess, c.commit ? 0x01 : 0);
        EXPECT_EQ(Read(newbie.c_str()).IsValid(), c.commit);
        EXPECT_EQ(Login(newbie.c_str(), u"pw-newbie"),
                  c.commit ? protocol::kReplyTrue : static_cast<LONG>(0xC0021001u));
        if (c.other == Other::kChanges) {
            EXPECT_EQ(Read(u"carol").USER_DataAccess, 0x02);
            ASSERT_EQ(Update(admin, User(u"carol", 0)).code, protocol::reply::kUser);
        }
    }
}

// A write that meets another session's lock is undone and parked, not failed: inside an explicit
// transaction only the request is undone, and its transaction goes on.
TEST_P(DispatcherTest, LockConflictsParkTheRequestAndKeepItsTransaction) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, protocol::reply::kUser);
    Session& a = NewSession();
    Session& b = NewSession();
    ASSERT_EQ(Run(a, protocol::kBeginTrans).code, protocol::kReplyTrue);
    ASSERT_EQ(Update(a, User(u"bob", 0x01)).code, protocol::reply::kUser);

    if (GetParam() == DbBackend::SQLite) {
        // One writer: b's transaction cannot begin while a's holds the write lock.
        EXPECT_TRUE(Run(b, protocol::kBeginTrans).parked);
        EXPECT_EQ(b.explicitTransaction, 0);
        EXPECT_TRUE(Update(b, User(u"bob", 0x02)).parked);
    } else {
        ASSERT_EQ(Run(b, protocol::kBeginTrans).code, protocol::kReplyTrue);
        ASSERT_EQ(Insert(b, User(u"early")).code, protocol::reply::kUser);
        EXPECT_TRUE(Update(b, User(u"bob", 0x02)).parked);
        EXPECT_EQ(b.explicitTransaction, 1) << "the transaction stays; only the request was undone";
    }
    // Readers are never parked behind the writer.
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0);

    ASSERT_EQ(Run(a, protocol::kCommitTrans).code, protocol::kReplyTrue);
    if (GetParam() == DbBackend::SQLite) {
        ASSERT_EQ(Run(b, protocol::kBeginTrans).code, protocol::kReplyTrue);
    }
    const Outcome retried = Update(b, User(u"bob", 0x02));
    ASSERT_FALSE(retried.parked);
    EXPECT_EQ(retried.code, protocol::reply::kUser);
    ASSERT_EQ(Run(b, protocol::kCommitTrans).code, protocol::kReplyTrue);
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x02);
    EXPECT_EQ(Read(u"early").IsValid(), GetParam() == DbBackend::PostgreSQL);
}

// Requests that only read run beside another session's open write transaction: they are
// answered at once from what was committed, open no transaction of their own that outlives
// them, and a request that touches no data needs no working connection at all. A write from
// the same session still meets the lock, and commits once the lock is gone.
TEST_P(DispatcherTest, ReadsAndDataFreeRequestsRunBesideAnOpenWriteTransaction) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, protocol::reply::kUser);
    Session& writer = NewSession();
    ASSERT_EQ(Run(writer, protocol::kBeginTrans).code, protocol::kReplyTrue);
    ASSERT_EQ(Update(writer, User(u"bob", 0x01)).code, protocol::reply::kUser);

    struct Case {
        LONG code;
        std::optional<CBlock> param;
        LONG reply;
    };
    const Case cases[] = {
        {protocol::kShutdown, std::nullopt, protocol::kReplyFalse},            // no data
        {protocol::request::kGetAppPath, std::nullopt, protocol::kReplyTrue},  // no data
        {protocol::request::kUserOpen, Params({CField(CString(u"bob"))}), protocol::reply::kUser},
        {protocol::request::kUsersOpen, Params({CField(0)}), protocol::reply::kUsers},
        {protocol::request::kRolesOpen, Params({CField(0)}), protocol::reply::kRoles},
        {protocol::request::kGroupsOpenRootGroups, std::nullopt, protocol::reply::kGroups},
        {protocol::request::kSysSettingOpen, Params({CField(3)}), protocol::reply::kSysSetting},
    };
    Session& reader = NewSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome out = c.param ? Run(reader, c.code, {*c.param}) : Run(reader, c.code);
        EXPECT_FALSE(out.parked);
        EXPECT_EQ(out.code, c.reply);
        EXPECT_EQ(reader.connection->TransactionLevel(), 0);
    }
    const Outcome bob =
        Run(reader, protocol::request::kUserOpen, {Params({CField(CString(u"bob"))})});
    ASSERT_GT(bob.reply.m_Blocks.GetSize(), 0);
    CUser seen;
    seen.LoadFromBlock(bob.reply.m_Blocks[0]);
    EXPECT_EQ(seen.USER_DataAccess, 0) << "a read sees what was committed";

    if (GetParam() == DbBackend::SQLite) {
        EXPECT_TRUE(Update(reader, User(u"bob", 0x02)).parked) << "one writer at a time";
    }
    ASSERT_EQ(Run(writer, protocol::kCommitTrans).code, protocol::kReplyTrue);
    EXPECT_EQ(Update(reader, User(u"bob", 0x02)).code, protocol::reply::kUser);
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x02) << "the write was committed";

    // No transaction is begun for a request that touches no data: it is answered even when the
    // connection can no longer serve one.
    reader.connection->Close();
    EXPECT_EQ(Run(reader, protocol::kShutdown).code, protocol::kReplyFalse);
    EXPECT_EQ(Run(reader, protocol::request::kGetAppPath).code, protocol::kReplyTrue);
    EXPECT_EQ(Run(reader, protocol::request::kUserOpen, {Params({CField(CString(u"bob"))})}).code,
              protocol::kReplyError);
}

// A transaction rolled back for idling: its work is gone and the next request says so, once.
TEST_P(DispatcherTest, AnExpiredTransactionIsReportedToItsNextRequest) {
    Session& a = NewSession();
    ASSERT_EQ(Run(a, protocol::kBeginTrans).code, protocol::kReplyTrue);
    ASSERT_EQ(Insert(a, User(u"idler")).code, protocol::reply::kUser);
    const auto wakes = m_dispatcher->WakeCount();
    m_dispatcher->ExpireTransaction(0, a, 60);
    EXPECT_NE(m_dispatcher->WakeCount(), wakes) << "parked requests are woken";
    EXPECT_EQ(a.explicitTransaction, 0);
    EXPECT_EQ(Run(a, protocol::kCommitTrans).error, 0xC0022031u);
    EXPECT_EQ(Run(a, protocol::kCommitTrans).code, protocol::kReplyTrue);
    EXPECT_FALSE(Read(u"idler").IsValid());
}

// A login's password is checked off the worker: the login parks meanwhile and another client's
// read is answered before it; the login then goes on with the check's result.
TEST_P(DispatcherTest, ALoginParksOnItsPasswordCheckWhileOthersAreServed) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"erin", 0, u"pw-erin")).code, protocol::reply::kUser);
    for (const char16_t* password : {u"wrong", u"pw-erin"}) {
        SCOPED_TRACE(CString(password).ToUtf8());
        const bool right = CString(password) == CString(u"pw-erin");
        Session& s = NewSession(nullptr);
        const CBlock login =
            Params({CField(CString(u"erin")), CField(CString(password)), CField(0)});
        const Outcome first = Run(s, protocol::kLogin, {login});
        ASSERT_TRUE(first.parked);
        EXPECT_EQ(first.reason, ParkReason::kPasswordCheck);
        EXPECT_EQ(s.loggedIn, 0);
        EXPECT_TRUE(Read(u"erin").IsValid()) << "another client is answered meanwhile";
        const Outcome done = Answered(s, protocol::kLogin, {login});
        EXPECT_FALSE(done.parked);
        EXPECT_EQ(done.code, right ? protocol::kReplyTrue : protocol::kReplyError);
        EXPECT_EQ(s.loggedIn, right ? 1 : 0);
        EXPECT_TRUE(s.passwordJobs.empty());
    }
}

// Storing a password makes its verifier off the worker too: the request parks until it is made,
// having written nothing, and another client's read is answered meanwhile. Inside an explicit
// transaction only the request waits; the transaction goes on.
TEST_P(DispatcherTest, RequestsThatStoreAPasswordParkUntilItsVerifierIsMade) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"fay", 0, u"pw-fay")).code, kUserReply);
    struct Case {
        const char* name;
        bool explicitTransaction;
        LONG code;
        std::vector<CBlock> blocks;
        LONG reply;
    };
    const Case cases[] = {
        {"insert",
         false,
         protocol::request::kUserInsert,
         {Params({CField(0)}), BlockOf(User(u"gus", 0, u"pw-gus"))},
         kUserReply},
        {"list insert",
         true,
         protocol::request::kUsersInsert,
         {Params({CField(0)}), BlockOf(User(u"hal", 0, u"pw-hal")),
          BlockOf(User(u"ida", 0, u"pw-ida"))},
         kOk},
        {"set password",
         false,
         protocol::request::kUserSetPassword,
         {Params({CField(CString(u"pw-fay-2"))}), BlockOf(User(u"fay"))},
         kUserReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.explicitTransaction) {
            ASSERT_EQ(Run(admin, protocol::kBeginTrans).code, kOk);
        }
        CPackage request;
        request.m_nCode = c.code;
        for (const CBlock& b : c.blocks) request.m_Blocks.Add(b);
        const Outcome first = Run(admin, request);
        ASSERT_TRUE(first.parked) << "answered without waiting for the verifier";
        EXPECT_EQ(first.reason, ParkReason::kPasswordHash);
        EXPECT_EQ(admin.explicitTransaction, c.explicitTransaction ? 1 : 0);
        EXPECT_TRUE(Read(u"fay").IsValid()) << "another client is answered meanwhile";
        const Outcome done = Answered(admin, request);
        EXPECT_EQ(done.code, c.reply);
        EXPECT_TRUE(admin.passwordJobs.empty());
        if (c.explicitTransaction) {
            ASSERT_EQ(Run(admin, protocol::kCommitTrans).code, kOk);
        }
    }
    EXPECT_EQ(Login(u"gus", u"pw-gus"), kOk);
    EXPECT_EQ(Login(u"ida", u"pw-ida"), kOk);
    EXPECT_EQ(Login(u"fay", u"pw-fay-2"), kOk);
    EXPECT_EQ(Login(u"fay", u"pw-fay"), static_cast<LONG>(0xC0021001u));
}

// A write of one user is what the next request of any session reads, served from the users cache
// as changed row by row: no reload of the table follows it, and the list keeps account order.
TEST_P(DispatcherTest, AUserWriteIsReadByTheNextRequestOfAnotherSessionWithoutAReload) {
    Session& admin = NewSession();
    for (const char16_t* account : {u"amy", u"cid", u"eve"})
        ASSERT_EQ(Insert(admin, User(account)).code, kUserReply);
    Read(u"amy");  // the cache is loaded
    struct Case {
        const char* name;
        std::function<Outcome()> write;
        std::vector<std::u16string> accounts;  // the user list afterwards (sa first)
        const char16_t* changed;
        LONG rights;
    };
    const Case cases[] = {
        {"insert",
         [&] { return Insert(admin, User(u"Bob", 0x02)); },
         {u"amy", u"Bob", u"cid", u"eve", u"sa"},
         u"bob",
         0x02},
        {"update",
         [&] { return Update(admin, User(u"cid", 0x04)); },
         {u"amy", u"Bob", u"cid", u"eve", u"sa"},
         u"CID",
         0x04},
        {"rename",
         [&] {
             return Run(admin, protocol::request::kUserRename,
                        {Params({CField(CString(u"dan")), CField(0)}), BlockOf(User(u"amy"))});
         },
         {u"Bob", u"cid", u"dan", u"eve", u"sa"},
         u"dan",
         0},
        {"delete",
         [&] { return Run(admin, protocol::request::kUsersDelete, {BlockOf(User(u"eve"))}); },
         {u"Bob", u"cid", u"dan", u"sa"},
         u"eve",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = c.write();
        ASSERT_FALSE(out.parked);
        ASSERT_EQ(out.error, 0u);
        EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users)) << "changed by its row alone";
        const CUser seen = Read(c.changed);
        EXPECT_EQ(seen.IsValid(), c.rights >= 0);
        if (c.rights >= 0) {
            EXPECT_EQ(seen.USER_DataAccess, c.rights);
        }
        Session& other = NewSession();
        const Outcome list = Run(other, protocol::request::kUsersOpen, {Params({CField(5)})});
        std::vector<std::u16string> accounts;
        for (int i = 0; i < list.reply.m_Blocks.GetSize(); ++i) {
            CUser u;
            u.LoadFromBlock(list.reply.m_Blocks[i]);
            accounts.push_back(CString(u.USER_Account).Str());
        }
        // The order the database gives: the cache must list the users as a reload would.
        MarkCacheForReload(CacheId::Users);
        const Outcome reloaded = Run(other, protocol::request::kUsersOpen, {Params({CField(5)})});
        std::vector<std::u16string> fromTable;
        for (int i = 0; i < reloaded.reply.m_Blocks.GetSize(); ++i) {
            CUser u;
            u.LoadFromBlock(reloaded.reply.m_Blocks[i]);
            fromTable.push_back(CString(u.USER_Account).Str());
        }
        EXPECT_EQ(accounts, fromTable);
        EXPECT_EQ(accounts, c.accounts);
    }
}

// A write rolled back leaves the users cache as it was before it: when a request fails halfway,
// its rows are put back one by one, with no reload; an explicit transaction's rows are never
// shown to other sessions, and its rollback leaves the cache as the table holds it.
TEST_P(DispatcherTest, ARolledBackUserWriteLeavesTheCacheAsItWas) {
    Session& admin = NewSession();
    for (const char16_t* account : {u"kim", u"lee", u"max"})
        ASSERT_EQ(Insert(admin, User(account, 0x01)).code, kUserReply);
    auto users = [&] {
        Session& reader = NewSession();
        const Outcome list = Run(reader, protocol::request::kUsersOpen, {Params({CField(5)})});
        std::vector<std::pair<std::u16string, LONG>> all;
        for (int i = 0; i < list.reply.m_Blocks.GetSize(); ++i) {
            CUser u;
            u.LoadFromBlock(list.reply.m_Blocks[i]);
            all.emplace_back(CString(u.USER_Account).Str(), u.USER_DataAccess);
        }
        return all;
    };
    const auto before = users();
    struct Case {
        const char* name;
        std::function<void()> writes;
        bool putBack;  // no reload needed afterwards
    };
    const Case cases[] = {
        {"insert, update, rename, delete, then the client rolls back",
         [&] {
             ASSERT_EQ(Run(admin, protocol::kBeginTrans).code, kOk);
             ASSERT_EQ(Insert(admin, User(u"kay", 0x02)).code, kUserReply);
             ASSERT_EQ(Update(admin, User(u"lee", 0x08)).code, kUserReply);
             ASSERT_EQ(Run(admin, protocol::request::kUserRename,
                           {Params({CField(CString(u"abe")), CField(0)}), BlockOf(User(u"max"))})
                           .code,
                       kUserReply);
             ASSERT_EQ(Run(admin, protocol::request::kUsersDelete, {BlockOf(User(u"kim"))}).code,
                       kOk);
             EXPECT_EQ(users(), before) << "other sessions read the last commit";
             ASSERT_EQ(Run(admin, protocol::kRollbackTrans).code, kOk);
         },
         false},
        {"a list insert whose second user is taken",
         [&] {
             const Outcome out =
                 Answered(admin, protocol::request::kUsersInsert,
                          {Params({CField(0)}), BlockOf(User(u"new1")), BlockOf(User(u"LEE"))});
             EXPECT_EQ(out.error, 0xC0021005u);
         },
         true},
        {"a delete that reaches sa",
         [&] {
             EXPECT_EQ(Run(admin, protocol::request::kUsersDelete,
                           {BlockOf(User(u"max")), BlockOf(User(u"sa"))})
                           .error,
                       0xC0021003u);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        users();  // loaded
        c.writes();
        if (c.putBack) {
            EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users)) << "put back, not reloaded";
        }
        EXPECT_EQ(users(), before);
        MarkCacheForReload(CacheId::Users);
        EXPECT_EQ(users(), before) << "the table agrees";
    }
}

// Group commit: the requests of several clients share one transaction on one connection, each in
// its own savepoint. A member that fails halfway (a list insert whose second user is taken) is
// undone alone and gets its error; the others commit once, together. Requests that may not share
// a transaction (a read, the client's begin of its own transaction, a login) are left to run
// alone; a member that meets another session's lock parks and leaves the group, and a session
// inside its explicit transaction is never grouped.
TEST_P(DispatcherTest, TwoClientsInOneGroupWhereOneFails) {
    using Out = GroupedRequest::Outcome;
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, kUserReply);
    ASSERT_EQ(Insert(admin, User(u"lee")).code, kUserReply);
    ASSERT_EQ(Insert(admin, User(u"kim")).code, kUserReply);
    Read(u"bob");  // the users cache is loaded

    struct Member {
        Session* session;
        CPackage request;
        Out expected;
        DWORD error = 0;
    };
    auto package = [](LONG code, std::initializer_list<CBlock> blocks) {
        CPackage p;
        p.m_nCode = code;
        for (const CBlock& b : blocks) p.m_Blocks.Add(b);
        return p;
    };
    std::vector<Member> members = {
        {&NewSession(), package(protocol::request::kUserUpdate, {BlockOf(User(u"lee", 0x04))}),
         Out::kAnswered},
        {&NewSession(),
         package(protocol::request::kUsersDelete, {BlockOf(User(u"kim")), BlockOf(User(u"sa"))}),
         Out::kFailed, 0xC0021003u},
        {&NewSession(), package(protocol::request::kUserUpdate, {BlockOf(User(u"bob", 0x08))}),
         Out::kAnswered},
        {&NewSession(), package(protocol::request::kUserOpen, {Params({CField(CString(u"bob"))})}),
         Out::kAlone},
        {&NewSession(), package(protocol::kBeginTrans, {}), Out::kAlone},
        {&NewSession(nullptr), package(protocol::kLogin, {Params({CField(CString(u"sa"))})}),
         Out::kAlone},
    };
    std::vector<CPackage> replies(members.size());
    std::vector<GroupedRequest> group(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        group[i] = Grouped(*members[i].session, members[i].request, replies[i]);
    Connection conn;
    conn.SetOptions(ServerConnectionOptions());
    conn.Open(m_db->ConnectionString());
    m_dispatcher->DispatchGroup(0, conn, group);

    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(group[i].outcome, members[i].expected);
        if (members[i].expected == Out::kFailed) {
            ASSERT_TRUE(group[i].error.has_value());
            EXPECT_EQ(static_cast<DWORD>(group[i].error->GetErrCode()), members[i].error);
        }
        if (members[i].expected == Out::kAnswered) {
            EXPECT_EQ(replies[i].m_nCode, kUserReply);
        }
    }
    EXPECT_EQ(conn.TransactionLevel(), 0) << "committed";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "cache" : "table");
        EXPECT_EQ(Read(u"lee").USER_DataAccess, 0x04);
        EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x08);
        EXPECT_TRUE(Read(u"kim").IsValid()) << "the failed member's first delete is undone";
        MarkCacheForReload(CacheId::Users);
    }

    // Another session's open write: on SQLite every member meets its lock and parks; PostgreSQL
    // locks rows, and only the member that needs the locked row parks.
    Session& holder = NewSession();
    ASSERT_EQ(Run(holder, protocol::kBeginTrans).code, kOk);
    ASSERT_EQ(Update(holder, User(u"lee", 0x10)).code, kUserReply);
    const CPackage add = package(protocol::request::kUserUpdate, {BlockOf(User(u"kim", 0x40))});
    const CPackage change = package(protocol::request::kUserUpdate, {BlockOf(User(u"lee", 0x20))});
    std::vector<CPackage> second(2);
    std::vector<GroupedRequest> locked = {Grouped(NewSession(), add, second[0]),
                                          Grouped(NewSession(), change, second[1])};
    m_dispatcher->DispatchGroup(0, conn, locked);
    const bool rows = GetParam() == DbBackend::PostgreSQL;
    EXPECT_EQ(locked[0].outcome, rows ? Out::kAnswered : Out::kParked);
    EXPECT_EQ(locked[1].outcome, Out::kParked);
    EXPECT_EQ(locked[1].parkReason, ParkReason::kLockConflict);
    const CPackage own = change;
    CPackage ownReply;
    std::vector<GroupedRequest> alone = {Grouped(holder, own, ownReply)};
    m_dispatcher->DispatchGroup(0, conn, alone);
    EXPECT_EQ(alone[0].outcome, Out::kAlone) << "its transaction is its own";
    ASSERT_EQ(Run(holder, protocol::kCommitTrans).code, kOk);
    EXPECT_EQ(Read(u"kim").USER_DataAccess, rows ? 0x40 : 0);
    EXPECT_EQ(Read(u"lee").USER_DataAccess, 0x10);
}

// SQLite: a group's savepoints keep their page copies in memory (temp_store 2), and the group
// leaves the connection as it found it: a pooled one runs its later requests alone with SQLite's
// default (0); the one that only groups use keeps them in memory without being set each time.
TEST_P(DispatcherTest, AGroupLeavesTheTemporaryStoreAsItFoundIt) {
    if (GetParam() != DbBackend::SQLite) GTEST_SKIP() << "SQLite's temporary store";
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, kUserReply);
    Connection conn;
    conn.SetOptions(ServerConnectionOptions());
    conn.Open(m_db->ConnectionString());
    const auto tempStore = [&conn] {
        Recordset rs;
        rs.Open(u"PRAGMA temp_store", conn);
        return rs.GetValue(0L).lVal;
    };
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always);
        conn.TempInMemory(always);
        CPackage request;
        request.m_nCode = protocol::request::kUserUpdate;
        request.m_Blocks.Add(BlockOf(User(u"bob", always ? 0x04 : 0x08)));
        CPackage reply;
        std::vector<GroupedRequest> group = {Grouped(NewSession(), request, reply)};
        const std::unique_ptr<GroupCommit> commit = m_dispatcher->RunGroup(0, conn, group);
        ASSERT_TRUE(commit);
        EXPECT_EQ(tempStore(), 2);
        commit->CommitDatabase({});
        commit->Settle();
        EXPECT_EQ(reply.m_nCode, kUserReply);
        EXPECT_EQ(tempStore(), always ? 2 : 0);
        EXPECT_EQ(conn.TempInMemory(), always);
    }
}

// A group whose commit fails (a deferred check the database makes only at the commit) answers
// every member with the commit's error, and the caches hold what they held before the group.
TEST_P(DispatcherTest, AFailedGroupCommitFailsEveryMemberAndLeavesTheCaches) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob", 0x01)).code, kUserReply);
    ASSERT_EQ(Insert(admin, User(u"lee", 0x01)).code, kUserReply);
    Connection conn;
    conn.SetOptions(ServerConnectionOptions());
    conn.Open(m_db->ConnectionString());
    // Giving anyone rights 0x77 leaves a row that the commit refuses.
    conn.Execute(u"CREATE TABLE t_parent (id int PRIMARY KEY)");
    if (GetParam() == DbBackend::SQLite) {
        conn.Execute(u"PRAGMA foreign_keys = ON");
        conn.Execute(
            u"CREATE TABLE t_child (p int REFERENCES t_parent(id) DEFERRABLE INITIALLY DEFERRED)");
        conn.Execute(
            u"CREATE TRIGGER t_refused AFTER UPDATE ON SYS_BPS_USERS WHEN NEW.USER_DataAccess = "
            u"119 BEGIN INSERT INTO t_child (p) VALUES (1); END");
    } else {
        conn.Execute(
            u"CREATE TABLE t_child (p int REFERENCES t_parent(id) DEFERRABLE INITIALLY DEFERRED)");
        conn.Execute(
            u"CREATE FUNCTION t_refused() RETURNS trigger AS $$ BEGIN IF NEW.USER_DataAccess = "
            u"119 THEN INSERT INTO t_child (p) VALUES (1); END IF; RETURN NEW; END $$ "
            u"LANGUAGE plpgsql");
        conn.Execute(
            u"CREATE TRIGGER t_refused AFTER UPDATE ON SYS_BPS_USERS FOR EACH ROW EXECUTE "
            u"FUNCTION t_refused()");
    }
    Read(u"bob");  // the users cache is loaded
    const CPackage first = [] {
        CPackage p(protocol::request::kUserUpdate);
        p.m_Blocks.Add(BlockOf(User(u"bob", 0x02)));
        return p;
    }();
    CPackage second(protocol::request::kUserUpdate);
    second.m_Blocks.Add(BlockOf(User(u"lee", 119)));
    std::vector<CPackage> replies(2);
    std::vector<GroupedRequest> group = {Grouped(NewSession(), first, replies[0]),
                                         Grouped(NewSession(), second, replies[1])};
    m_dispatcher->DispatchGroup(0, conn, group);
    for (const GroupedRequest& r : group) {
        EXPECT_EQ(r.outcome, GroupedRequest::Outcome::kFailed);
        EXPECT_TRUE(r.error.has_value());
    }
    EXPECT_EQ(conn.TransactionLevel(), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "cache" : "table");
        EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x01);
        EXPECT_EQ(Read(u"lee").USER_DataAccess, 0x01);
        MarkCacheForReload(CacheId::Users);
    }
}

// An administrator's intrusion filter reads who failed from where; the password never shows.
TEST_P(DispatcherTest, RefusedLoginsAreLoggedWithAddressAndAccountButNoPassword) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"dora", 0, u"pw-dora")).code, protocol::reply::kUser);
    std::vector<EventRecord> events;
    ASSERT_TRUE(OpenEventSource("tessaron-test", false));
    SetEventObserverForTesting([&](const EventRecord& e) { events.push_back(e); });
    EXPECT_EQ(Login(u"DORA", u"secret-guess-1"), static_cast<LONG>(0xC0021001u));
    EXPECT_EQ(Login(u"ghost", u"secret-guess-2"), static_cast<LONG>(0xC0021001u));
    EXPECT_EQ(Login(u"dora", u"pw-dora"), protocol::kReplyTrue);
    SetEventObserverForTesting({});
    CloseEventSource();

    ASSERT_EQ(events.size(), 2u);
    const std::vector<std::string> expected[] = {{"dora", "127.0.0.1", "wrong password"},
                                                 {"ghost", "127.0.0.1", "unknown account"}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].id, kEventLoginRefused);
        EXPECT_EQ(events[i].strings, expected[i]);
        EXPECT_EQ(events[i].line.find("secret"), std::string::npos) << events[i].line;
    }
}

// The parameters of a verifier ("$argon2id$v=19$m=...,t=...,p=...$"), without salt and hash.
std::string VerifierParameters(const std::string& verifier) {
    const size_t salt = verifier.find(
        '$', verifier.find("$p=") == std::string::npos ? 0 : verifier.find(",p=") + 1);
    return verifier.substr(0, salt);
}

// A wrong password for an account that exists and any password for one that does not cost the
// server the same work, so that the time of the answer tells nothing about which accounts exist:
// the same statements (every cache loaded afresh), one password check that parks the login, of a
// verifier with the stored ones' parameters, and the same refusal. In every login mode: a client
// program's, the web tier's relayed one, and by account alone with the trusted-client key.
TEST_P(DispatcherTest, AnUnknownAccountCostsWhatAWrongPasswordCosts) {
    UseTrustedClientKey(u"the-key");
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"erin", 0, u"pw-erin")).code, protocol::reply::kUser);
    std::string stored;
    {
        Connection read;
        read.Open(m_db->ConnectionString());
        Recordset rs;
        rs.Open(CString(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account=N'erin'"), read);
        const CComVariant value = rs.GetValue(0L);
        stored = value.vt == VT_BSTR ? CString(value.bstrVal).ToUtf8() : std::string();
    }

    struct Work {
        std::uint64_t statements = 0;
        int dispatches = 0;
        std::string checked;  // the parameters of the verifier checked
        DWORD error = 0;
    };
    const auto login = [&](LONG code, std::initializer_list<CField> fields) {
        MarkAllCachesForReload();
        Session& s = NewSession(nullptr);
        CPackage request;
        request.m_nCode = code;
        CBlock block;
        for (const CField& f : fields) block.m_Fields.Add(f);
        request.m_Blocks.Add(block);
        Work work;
        const std::uint64_t before = s.connection->StatementCount();
        Outcome out = Run(s, request);
        // As the worker does: dispatched again once its password work has finished.
        for (work.dispatches = 1; out.parked && work.dispatches < 5; ++work.dispatches) {
            EXPECT_EQ(out.reason, ParkReason::kPasswordCheck);
            if (s.passwordJobs.empty()) break;
            work.checked = VerifierParameters(s.passwordJobs[0]->stored);
            while (!s.passwordJobs[0]->done.load(std::memory_order_acquire))
                std::this_thread::yield();
            out = Run(s, request);
        }
        work.statements = s.connection->StatementCount() - before;
        work.error = out.error;
        return work;
    };
    struct Mode {
        const char* name;
        LONG code;
        bool hashed;  // the login checks a password
    } const kModes[] = {
        {"client", protocol::kLogin, true},
        {"web tier, relayed", protocol::kLogin, true},
        {"by account alone", protocol::kLoginTrusted, false},
    };
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Work known, unknown;
        for (const char16_t* account : {u"erin", u"nobody"}) {
            const CString a(account);
            Work& w = a == CString(u"erin") ? known : unknown;
            if (m.code == protocol::kLoginTrusted) {
                // Refused for both: a wrong key.
                w = login(m.code, {CField(a), CField(CString(u"not-the-key"))});
            } else if (std::string(m.name) == "client") {
                w = login(m.code, {CField(a), CField(CString(u"guess")), CField(0)});
            } else {
                w = login(m.code, {CField(a), CField(CString(u"guess")), CField(1),
                                   CField(CString(u"the-key")), CField(CString(u"192.0.2.7"))});
            }
        }
        EXPECT_EQ(unknown.statements, known.statements);
        EXPECT_EQ(unknown.dispatches, known.dispatches);
        EXPECT_EQ(unknown.checked, known.checked);
        EXPECT_EQ(unknown.error, known.error);
        EXPECT_EQ(known.error, 0xC0021001u);
        if (m.hashed) {
            EXPECT_EQ(known.dispatches, 2) << "parked once on the password check";
            EXPECT_EQ(known.checked, VerifierParameters(stored));
        }
    }
    EXPECT_EQ(VerifierParameters(StandInVerifier().ToUtf8()), VerifierParameters(stored));
}

// The web tier's own session (anonymous, with the trusted-client key) may tell the address of its
// pages and nothing else; without the key an anonymous session may not, and a wrong key is
// refused at the login. A session of the web tier learns its account's new credential stamp
// after its own password change; others may not ask.
TEST_P(DispatcherTest, TheWebTiersOwnSessionAndItsStamps) {
    UseTrustedClientKey(u"the-key");
    const auto anonymous = [&](const char16_t* key) {
        Session& s = NewSession(nullptr);
        const Outcome out =
            Run(s, protocol::kLoginAnonymous, {key ? Params({CField(CString(key))}) : Params({})});
        EXPECT_EQ(out.code, key && CString(key) != CString(u"the-key") ? protocol::kReplyError
                                                                       : protocol::kReplyTrue);
        return &s;
    };
    const CBlock address = Params({CField(CString(u"https://wf.example.org/Kalumbra/"))});
    Session& tier = *anonymous(u"the-key");
    EXPECT_EQ(Run(tier, protocol::request::kSetBaseURL, {address}).code, protocol::kReplyTrue);
    EXPECT_EQ(Run(tier, protocol::request::kGetServerInfo).error, kErrAnonymous);
    EXPECT_EQ(Run(tier, protocol::request::kUserOpen, {Params({CField(CString(u"sa"))})}).error,
              kErrAnonymous);
    Session& plain = *anonymous(nullptr);
    EXPECT_EQ(Run(plain, protocol::request::kSetBaseURL, {address}).error, kErrAnonymous);
    anonymous(u"wrong-key");
    Session& reader = NewSession();
    const Outcome setting = Run(reader, protocol::request::kSysSettingOpen, {Params({CField(2)})});
    ASSERT_GT(setting.reply.m_Blocks.GetSize(), 0);
    CBSysSetting told;
    told.LoadFromBlock(setting.reply.m_Blocks[0]);
    EXPECT_EQ(told.SETTING_VALUE, CString(u"https://wf.example.org/Kalumbra/"));

    // Fay's web session changes her own password and asks for her stamp: it is the one a new
    // trusted login of hers gets; a client program's session may not ask.
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"fay", 0, u"pw-fay")).code, protocol::reply::kUser);
    const auto trustedLogin = [&](const CString& stamp) {
        Session& s = NewSession(nullptr);
        CBlock fields = Params(
            {CField(CString(u"fay")), CField(CString(u"the-key")), CField(CString(u"192.0.2.7"))});
        if (!stamp.IsEmpty()) fields.m_Fields.Add(CField(stamp));
        const Outcome out = Answered(s, protocol::kLoginTrusted, {fields});
        CString got;
        if (out.reply.m_Blocks.GetSize() > 1)
            got = out.reply.m_Blocks[1].m_Fields.GetAt(0).GetString();
        return std::make_pair(&s, out.error != 0 ? CString() : got);
    };
    auto [web, before] = trustedLogin(CString());
    ASSERT_FALSE(before.IsEmpty());
    ASSERT_EQ(Answered(*web, protocol::request::kUserSetPassword,
                       {Params({CField(CString(u"pw-fay-2"))}), BlockOf(User(u"fay"))})
                  .code,
              protocol::reply::kUser);
    EXPECT_TRUE(trustedLogin(before).second.IsEmpty()) << "the old stamp no longer opens";
    const Outcome refreshed = Run(*web, protocol::request::kRefreshCredentialStamp);
    ASSERT_EQ(refreshed.code, protocol::kReplyTrue);
    const CString after = refreshed.reply.m_Blocks[0].m_Fields.GetAt(0).GetString();
    EXPECT_NE(after, before);
    EXPECT_EQ(trustedLogin(after).second, after) << "the new stamp opens";
    Session& client = NewSession(nullptr);
    ASSERT_EQ(Answered(client, protocol::kLogin,
                       {Params({CField(CString(u"fay")), CField(CString(u"pw-fay-2")), CField(0)})})
                  .code,
              protocol::kReplyTrue);
    EXPECT_EQ(Run(client, protocol::request::kRefreshCredentialStamp).error, kErrNoRight);
}

INSTANTIATE_TEST_SUITE_P(Backends, DispatcherTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server

// The dispatcher with several sessions on their own connections to one database, as the worker
// runs them: explicit transactions against the table caches and against each other's locks.
#include "server/dispatch/Dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/db/testing/TestDatabases.h"
#include "platform/log/EventLog.h"
#include "server/directory/TableCache.h"
#include "server/directory/User.h"
#include "server/dispatch/ServerEvents.h"
#include "server/schema/Schema.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

namespace {

namespace fs = std::filesystem;

constexpr LONG kOk = 0x399999;
constexpr LONG kUserReply = 0x200101;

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
        db_ = std::make_unique<testing::TempDatabase>(GetParam());
        Connection setup;
        setup.Open(db_->ConnectionString());
        CreateDatabase(setup);
        MarkAllCachesForReload();
        home_ = fs::temp_directory_path() / ("dispatcher_" + std::to_string(::getpid()));
        fs::create_directories(home_);
        DispatcherSettings settings;
        settings.home = home_;
        dispatcher_ = std::make_unique<RequestDispatcher>(std::move(settings));
    }
    void TearDown() override {
        sessions_.clear();
        if (!home_.empty()) fs::remove_all(home_);
    }

    // A session logged in as `account`, on a connection opened as the server opens them.
    Session& NewSession(const char16_t* account = u"sa") {
        auto s = std::make_unique<Session>();
        s->loggedIn = account != nullptr ? 1 : 0;
        if (account != nullptr) s->account = CString(account);
        s->peer = "127.0.0.1";
        s->connection = std::make_shared<Connection>();
        s->connection->SetOptions(ServerConnectionOptions());
        s->connection->Open(db_->ConnectionString());
        sessions_.push_back(std::move(s));
        return *sessions_.back();
    }

    Outcome Run(Session& s, LONG code, std::initializer_list<CBlock> blocks = {}) {
        CPackage request;
        request.m_nCode = code;
        for (const CBlock& b : blocks) request.m_Blocks.Add(b);
        Outcome out;
        try {
            dispatcher_->Dispatch(0, s, request, out.reply);
            out.code = out.reply.m_nCode;
        } catch (const RequestParked& parked) {
            out.parked = true;
            out.reason = parked.reason;
        } catch (const CBPException& e) {
            out.code = 0x399997;
            out.error = static_cast<DWORD>(e.GetErrCode());
        }
        return out;
    }
    // As the worker does: a request parked on its password check is dispatched again until it
    // is answered (the check finishes on the password threads).
    Outcome Answered(Session& s, LONG code, std::initializer_list<CBlock> blocks) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Outcome out = Run(s, code, blocks);
        while (out.parked && out.reason == ParkReason::kPasswordCheck &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            out = Run(s, code, blocks);
        }
        return out;
    }
    Outcome Insert(Session& s, const CUser& user) {
        return Run(s, 0x100102, {Params({CField(0)}), BlockOf(user)});
    }
    Outcome Update(Session& s, const CUser& user) { return Run(s, 0x100103, {BlockOf(user)}); }
    // The user as a new session reads it (from the users cache).
    CUser Read(const char16_t* account) {
        Session& reader = NewSession();
        const Outcome out = Run(reader, 0x100101, {Params({CField(CString(account))})});
        CUser user;
        if (out.code == kUserReply && out.reply.m_Blocks.GetSize() > 0)
            user.LoadFromBlock(out.reply.m_Blocks[0]);
        return user;
    }
    LONG Login(const char16_t* account, const char16_t* password) {
        Session& s = NewSession(nullptr);
        const Outcome out =
            Answered(s, 0x399960,
                     {Params({CField(CString(account)), CField(CString(password)), CField(0)})});
        return out.error != 0 ? static_cast<LONG>(out.error) : out.code;
    }

    std::unique_ptr<testing::TempDatabase> db_;
    fs::path home_;
    std::unique_ptr<RequestDispatcher> dispatcher_;
    std::vector<std::unique_ptr<Session>> sessions_;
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
    ASSERT_EQ(Insert(admin, User(u"bob")).code, kUserReply);
    ASSERT_EQ(Insert(admin, User(u"carol")).code, kUserReply);
    int round = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << (c.commit ? "commit" : "rollback") << " other "
                                          << static_cast<int>(c.other));
        const std::u16string newbie = u"newbie" + CString::FromUtf8(std::to_string(round++)).Str();
        Session& a = NewSession();
        Session& b = NewSession();
        ASSERT_EQ(Update(admin, User(u"bob", 0)).code, kUserReply);  // committed: no right

        ASSERT_EQ(Run(a, 0x399989).code, kOk);
        ASSERT_EQ(Update(a, User(u"bob", 0x01)).code, kUserReply);
        ASSERT_EQ(Insert(a, User(newbie.c_str(), 0, u"pw-newbie")).code, kUserReply);
        ASSERT_EQ(Run(a, 0x100201, {Params({CField(5)})}).code, 0x200201);

        std::optional<Outcome> parked;
        switch (c.other) {
            case Other::kLoads: {
                MarkCacheForReload(CacheId::Users);  // as after a change outside the server
                const Outcome out = Run(b, 0x100101, {Params({CField(CString(u"bob"))})});
                ASSERT_EQ(out.code, kUserReply);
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
                    EXPECT_EQ(out.code, kUserReply);
                }
                break;
            }
            case Other::kFails:
                EXPECT_EQ(Run(b, 0x100102, {Params({CField(0)})}).error, 0xC0022001u);  // no user
                break;
        }

        ASSERT_EQ(Run(a, c.commit ? 0x399988 : 0x399987).code, kOk);
        if (parked) {
            const Outcome retried = Update(b, User(u"carol", 0x02));
            EXPECT_FALSE(retried.parked);
            EXPECT_EQ(retried.code, kUserReply);
        }

        EXPECT_EQ(Read(u"bob").USER_DataAccess, c.commit ? 0x01 : 0);
        EXPECT_EQ(Read(newbie.c_str()).IsValid(), c.commit);
        EXPECT_EQ(Login(newbie.c_str(), u"pw-newbie"),
                  c.commit ? kOk : static_cast<LONG>(0xC0021001u));
        if (c.other == Other::kChanges) {
            EXPECT_EQ(Read(u"carol").USER_DataAccess, 0x02);
            ASSERT_EQ(Update(admin, User(u"carol", 0)).code, kUserReply);
        }
    }
}

// A write that meets another session's lock is undone and parked, not failed: inside an explicit
// transaction only the request is undone, and its transaction goes on.
TEST_P(DispatcherTest, LockConflictsParkTheRequestAndKeepItsTransaction) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, kUserReply);
    Session& a = NewSession();
    Session& b = NewSession();
    ASSERT_EQ(Run(a, 0x399989).code, kOk);
    ASSERT_EQ(Update(a, User(u"bob", 0x01)).code, kUserReply);

    if (GetParam() == DbBackend::SQLite) {
        // One writer: b's transaction cannot begin while a's holds the write lock.
        EXPECT_TRUE(Run(b, 0x399989).parked);
        EXPECT_EQ(b.explicitTransaction, 0);
        EXPECT_TRUE(Update(b, User(u"bob", 0x02)).parked);
    } else {
        ASSERT_EQ(Run(b, 0x399989).code, kOk);
        ASSERT_EQ(Insert(b, User(u"early")).code, kUserReply);
        EXPECT_TRUE(Update(b, User(u"bob", 0x02)).parked);
        EXPECT_EQ(b.explicitTransaction, 1) << "the transaction stays; only the request was undone";
    }
    // Readers are never parked behind the writer.
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0);

    ASSERT_EQ(Run(a, 0x399988).code, kOk);
    if (GetParam() == DbBackend::SQLite) {
        ASSERT_EQ(Run(b, 0x399989).code, kOk);
    }
    const Outcome retried = Update(b, User(u"bob", 0x02));
    ASSERT_FALSE(retried.parked);
    EXPECT_EQ(retried.code, kUserReply);
    ASSERT_EQ(Run(b, 0x399988).code, kOk);
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x02);
    EXPECT_EQ(Read(u"early").IsValid(), GetParam() == DbBackend::PostgreSQL);
}

// Requests that only read run beside another session's open write transaction: they are
// answered at once from what was committed, open no transaction of their own that outlives
// them, and a request that touches no data needs no working connection at all. A write from
// the same session still meets the lock, and commits once the lock is gone.
TEST_P(DispatcherTest, ReadsAndDataFreeRequestsRunBesideAnOpenWriteTransaction) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"bob")).code, kUserReply);
    Session& writer = NewSession();
    ASSERT_EQ(Run(writer, 0x399989).code, kOk);
    ASSERT_EQ(Update(writer, User(u"bob", 0x01)).code, kUserReply);

    struct Case {
        LONG code;
        std::optional<CBlock> param;
        LONG reply;
    };
    const Case cases[] = {
        {0x399996, std::nullopt, 0x399998},  // no data
        {0x102701, std::nullopt, kOk},       // no data
        {0x100101, Params({CField(CString(u"bob"))}), kUserReply},
        {0x100201, Params({CField(0)}), 0x200201},
        {0x100301, Params({CField(0)}), 0x200301},
        {0x100501, std::nullopt, 0x200501},
        {0x102C01, Params({CField(3)}), 0x202C01},
    };
    Session& reader = NewSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome out = c.param ? Run(reader, c.code, {*c.param}) : Run(reader, c.code);
        EXPECT_FALSE(out.parked);
        EXPECT_EQ(out.code, c.reply);
        EXPECT_EQ(reader.connection->TransactionLevel(), 0);
    }
    const Outcome bob = Run(reader, 0x100101, {Params({CField(CString(u"bob"))})});
    ASSERT_GT(bob.reply.m_Blocks.GetSize(), 0);
    CUser seen;
    seen.LoadFromBlock(bob.reply.m_Blocks[0]);
    EXPECT_EQ(seen.USER_DataAccess, 0) << "a read sees what was committed";

    if (GetParam() == DbBackend::SQLite) {
        EXPECT_TRUE(Update(reader, User(u"bob", 0x02)).parked) << "one writer at a time";
    }
    ASSERT_EQ(Run(writer, 0x399988).code, kOk);
    EXPECT_EQ(Update(reader, User(u"bob", 0x02)).code, kUserReply);
    EXPECT_EQ(Read(u"bob").USER_DataAccess, 0x02) << "the write was committed";

    // No transaction is begun for a request that touches no data: it is answered even when the
    // connection can no longer serve one.
    reader.connection->Close();
    EXPECT_EQ(Run(reader, 0x399996).code, 0x399998);
    EXPECT_EQ(Run(reader, 0x102701).code, kOk);
    EXPECT_EQ(Run(reader, 0x100101, {Params({CField(CString(u"bob"))})}).code, 0x399997);
}

// A transaction rolled back for idling: its work is gone and the next request says so, once.
TEST_P(DispatcherTest, AnExpiredTransactionIsReportedToItsNextRequest) {
    Session& a = NewSession();
    ASSERT_EQ(Run(a, 0x399989).code, kOk);
    ASSERT_EQ(Insert(a, User(u"idler")).code, kUserReply);
    const auto wakes = dispatcher_->WakeCount();
    dispatcher_->ExpireTransaction(0, a, 60);
    EXPECT_NE(dispatcher_->WakeCount(), wakes) << "parked requests are woken";
    EXPECT_EQ(a.explicitTransaction, 0);
    EXPECT_EQ(Run(a, 0x399988).error, 0xC0022031u);
    EXPECT_EQ(Run(a, 0x399988).code, kOk);
    EXPECT_FALSE(Read(u"idler").IsValid());
}

// A login's password is checked off the worker: the login parks meanwhile and another client's
// read is answered before it; the login then goes on with the check's result.
TEST_P(DispatcherTest, ALoginParksOnItsPasswordCheckWhileOthersAreServed) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"erin", 0, u"pw-erin")).code, kUserReply);
    for (const char16_t* password : {u"wrong", u"pw-erin"}) {
        SCOPED_TRACE(CString(password).ToUtf8());
        const bool right = CString(password) == CString(u"pw-erin");
        Session& s = NewSession(nullptr);
        const CBlock login =
            Params({CField(CString(u"erin")), CField(CString(password)), CField(0)});
        const Outcome first = Run(s, 0x399960, {login});
        ASSERT_TRUE(first.parked);
        EXPECT_EQ(first.reason, ParkReason::kPasswordCheck);
        EXPECT_EQ(s.loggedIn, 0);
        EXPECT_TRUE(Read(u"erin").IsValid()) << "another client is answered meanwhile";
        const Outcome done = Answered(s, 0x399960, {login});
        EXPECT_FALSE(done.parked);
        EXPECT_EQ(done.code, right ? kOk : 0x399997);
        EXPECT_EQ(s.loggedIn, right ? 1 : 0);
        EXPECT_EQ(s.passwordCheck, nullptr);
    }
}

// An administrator's intrusion filter reads who failed from where; the password never shows.
TEST_P(DispatcherTest, RefusedLoginsAreLoggedWithAddressAndAccountButNoPassword) {
    Session& admin = NewSession();
    ASSERT_EQ(Insert(admin, User(u"dora", 0, u"pw-dora")).code, kUserReply);
    std::vector<EventRecord> events;
    ASSERT_TRUE(OpenEventSource("tessaron-test", false));
    SetEventObserverForTesting([&](const EventRecord& e) { events.push_back(e); });
    EXPECT_EQ(Login(u"DORA", u"secret-guess-1"), static_cast<LONG>(0xC0021001u));
    EXPECT_EQ(Login(u"ghost", u"secret-guess-2"), static_cast<LONG>(0xC0021001u));
    EXPECT_EQ(Login(u"dora", u"pw-dora"), kOk);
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

INSTANTIATE_TEST_SUITE_P(Backends, DispatcherTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         [](const auto& info) {
                             return std::string(testing::BackendName(info.param));
                         });

}  // namespace

}  // namespace tessaron::server

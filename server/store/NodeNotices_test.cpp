// The nodes' notices: their payloads read back as they were made (and nothing else reads), and on
// PostgreSQL what a listening connection receives of a writer's transaction: its notices once it
// commits, none of a rollback or of a savepoint rolled back, a commit's own notice only while
// another node waits. SQLite announces nothing.
#include "server/store/NodeNotices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/db/testing/TestDatabases.h"

namespace tessaron::server {
namespace {

// One row of the round-trip table: a payload as its maker returned it and the fields
// ParseNodeNotice must find in it. `keys` is 0 for a whole cache as well as for the kinds that
// carry no rows.
struct PayloadCase {
    const char* name;
    std::string payload;  // without the node id
    NodeNotice::Kind kind;
    bool whole;
    std::size_t keys;
};

TEST(NodeNoticePayload, ReadsBackWhatWasMade) {
    // Before and after differ here, so swapping them would be noticed. The blank in "Old Name"
    // would split the payload into another word if it were not sent as hexadecimal (it becomes
    // 20), and the Chinese character checks that several UTF-8 bytes survive the trip.
    const std::vector<WrittenRows> renamed = {
        {u"USER_Account", CString(u"Old Name"), CString(u"新 name")}};
    const std::vector<WrittenRows> two = {{u"WFS_ID", CString(u"3"), CString(u"3")},
                                          {u"WFS_Cat", CString(u"a b"), CString(u"a b")}};
    const PayloadCase cases[] = {
        {"keys", CachePayload(CacheId::Users, &renamed), NodeNotice::Kind::kCache, false, 1},
        {"two keys", CachePayload(CacheId::Workflows, &two), NodeNotice::Kind::kCache, false, 2},
        {"whole", CachePayload(CacheId::FormPublish, nullptr), NodeNotice::Kind::kCache, true, 0},
        {"account", AccountPayload(CString(u"Zhang San")), NodeNotice::Kind::kAccount, false, 0},
        {"waiting", WaitingPayload(), NodeNotice::Kind::kWaiting, false, 0},
        {"committed", CommittedPayload(), NodeNotice::Kind::kCommitted, false, 0},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing a statement's literal could take for its own end.
        EXPECT_EQ(c.payload.find_first_of("'\\\""), std::string::npos);
        // The payload makers leave out the sender, so the node id and a blank go in front, as
        // NodeNoticeStatement puts them.
        const auto notice = ParseNodeNotice(ThisNodeId() + " " + c.payload);
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->node, ThisNodeId());
        EXPECT_EQ(notice->kind, c.kind);
        EXPECT_EQ(notice->wholeCache, c.whole);
        EXPECT_EQ(notice->keys.size(), c.keys);
    }
    // The parser takes the first word as the node without checking its form, so a bare "n" is
    // enough here and below.
    const auto rename = ParseNodeNotice("n " + CachePayload(CacheId::Users, &renamed));
    ASSERT_TRUE(rename && rename->keys.size() == 1);
    EXPECT_EQ(rename->cache, CacheId::Users);
    EXPECT_EQ(rename->keys[0].column, CString(u"USER_Account"));
    EXPECT_EQ(rename->keys[0].before, CString(u"Old Name"));
    EXPECT_EQ(rename->keys[0].after, CString(u"新 name"));
    const auto account = ParseNodeNotice("n " + AccountPayload(CString(u"Zhang San")));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->account, CString(u"Zhang San"));
}

TEST(NodeNoticePayload, KeysPastTheLimitAnnounceTheWholeCache) {
    std::vector<WrittenRows> many;
    // Key 0 adds 45 bytes: a blank, 18 for the column, "=", 12, ":" and 12. Longer numbers add 49
    // or 53, so 400 keys would need over 20000 bytes, and CachePayload gives up at the first key
    // that takes it past 7900 - 64 = 7836.
    for (int i = 0; i < 400; ++i) {
        const CString key = CString::FromUtf8("node-" + std::to_string(i));
        many.push_back({u"NODE_Name", key, key});
    }
    const std::string payload = CachePayload(CacheId::Nodes, &many);
    // ThisNodeId is 16 hexadecimal digits (four draws of four), and the 1 is the blank after it.
    EXPECT_LT(payload.size() + ThisNodeId().size() + 1, kMaxNodeNoticePayload);
    const auto notice = ParseNodeNotice("n " + payload);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->wholeCache);
    EXPECT_EQ(notice->cache, CacheId::Nodes);
}

TEST(NodeNoticePayload, RefusesWhatItDoesNotKnow) {
    // In turn: too few words, an unknown kind, no cache number, 14 as the first number past the
    // last cache (kCacheCount), a larger one, a sign, a column that is not hexadecimal, a key
    // without its colon, an account missing, of odd length or with a bad digit, and a kind of two
    // letters.
    for (const char* bad : {"", "n", "n x", "n c", "n c 14 *", "n c 99 *", "n c -1 *",
                            "n c 1 zz=00:00", "n c 1 00=", "n a", "n a 4", "n a 4g", "n ww"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseNodeNotice(bad).has_value());
    }
}

class NodeNoticeDelivery : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does, so it must not rely on the database having been made.
        if (GetParam() == DbBackend::PostgreSQL && !testing::PgAvailable())
            GTEST_SKIP() << testing::PgSkipReason();
        m_database = std::make_unique<testing::TempDatabase>(GetParam());
        m_writer.Open(m_database->ConnectionString());
        // The switch belongs to the whole process and is off by default; TearDown turns it off
        // again so that later tests announce nothing.
        SetNodeNotices(true);
        if (GetParam() != DbBackend::PostgreSQL) return;
        m_listener.Open(m_database->ConnectionString());
        // PostgreSQL delivers a notice only to sessions already listening when it is committed, so
        // this has to precede the writer's first transaction.
        m_listener.Execute(CString::FromUtf8(std::string("LISTEN ") + kNodeNoticeChannel));
    }
    void TearDown() override { SetNodeNotices(false); }

    // What arrived before a marker the listener sends itself now: notices come in the order of
    // their commits, so whatever the writer's transactions committed before comes first.
    std::vector<std::string> Received() {
        std::vector<std::string> got;
        if (GetParam() != DbBackend::PostgreSQL) return got;
        m_listener.Execute(CString::FromUtf8(std::string("SELECT pg_notify('") +
                                             kNodeNoticeChannel + "', 'marker')"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<DbNotification> notes;
        while (std::chrono::steady_clock::now() < deadline) {
            notes.clear();
            EXPECT_TRUE(m_listener.WaitForNotifications(std::chrono::milliseconds(100), -1, notes));
            for (const DbNotification& n : notes) {
                // Each call takes what has arrived up to its own marker, so the next one starts
                // with nothing left over from earlier steps.
                if (n.payload == "marker") return got;
                got.push_back(n.payload);
            }
        }
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with what was heard.
        ADD_FAILURE() << "the marker did not arrive";
        return got;
    }

    // Declared before the connections, so it is destroyed after them.
    std::unique_ptr<testing::TempDatabase> m_database;
    Connection m_writer;
    Connection m_listener;
};

TEST_P(NodeNoticeDelivery, OnlyWhatCommitsIsHeard) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    m_writer.Execute(u"CREATE TABLE T (A int)");

    // A rollback: nothing.
    m_writer.BeginTrans();
    m_writer.Execute(u"INSERT INTO T VALUES (1)");
    AnnounceCache(m_writer, CacheId::Roles);
    m_writer.RollbackTrans();
    EXPECT_TRUE(Received().empty());

    // A savepoint rolled back inside a transaction that commits: only what stayed.
    m_writer.BeginTrans();
    m_writer.Execute(u"INSERT INTO T VALUES (2)");
    m_writer.Execute(u"SAVEPOINT s");
    // Inside a transaction the notice waits for the next statement, here the ROLLBACK TO itself,
    // and goes ahead of it. It therefore still falls within the savepoint and is dropped with it.
    AnnounceCache(m_writer, CacheId::Groups);
    m_writer.Execute(u"ROLLBACK TO SAVEPOINT s");
    AnnounceAccount(m_writer, CString(u"u1"));
    {
        // The notice travels with the next statement and leaves its result alone.
        Recordset rs;
        rs.Open(u"SELECT 7 AS seven", m_writer);
        ASSERT_EQ(rs.GetFieldCount(), 1);
        EXPECT_EQ(rs.GetValue(CString(u"seven")).lVal, 7);
    }
    EXPECT_TRUE(Received().empty()) << "delivered before the commit";
    m_writer.CommitTrans();
    const std::vector<std::string> got = Received();
    // SQLite has shown by now that the same calls announce nothing; what follows expects notices.
    if (!pg) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    const auto notice = ParseNodeNotice(got[0]);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->node, ThisNodeId());
    EXPECT_EQ(notice->kind, NodeNotice::Kind::kAccount);
    EXPECT_EQ(notice->account, CString(u"u1"));

    // A commit tells of itself only while another node waits.
    m_writer.BeginTrans();
    m_writer.Execute(u"INSERT INTO T VALUES (3)");
    // This must come before NoteOtherNodeWaits, whose mark holds for 30 seconds across the process
    // and is not cleared by TearDown.
    AnnounceCommitIfAwaited(m_writer);
    m_writer.CommitTrans();
    EXPECT_TRUE(Received().empty());
    NoteOtherNodeWaits();
    m_writer.BeginTrans();
    m_writer.Execute(u"INSERT INTO T VALUES (4)");
    // The call has to stand between the write and the commit, since it does nothing outside a
    // transaction or in one that has not written. The 5 ms interval does not hold it back: the
    // earlier call returned before recording a time.
    AnnounceCommitIfAwaited(m_writer);
    m_writer.CommitTrans();
    const std::vector<std::string> committed = Received();
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(ParseNodeNotice(committed[0])->kind, NodeNotice::Kind::kCommitted);
}

INSTANTIATE_TEST_SUITE_P(Backends, NodeNoticeDelivery,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server

#include "server/shell/SocketServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "foundation/records/Wire.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/log/EventLog.h"
#include "platform/net/testing/LoopbackPort.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/ServerMetrics.h"
#include "server/shell/testing/StandInCommits.h"

namespace tessaron::server {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<BYTE>;

constexpr LONG kEcho = 0x100001;        // reply protocol::kReplyTrue with the request's blocks
constexpr LONG kBlocks = 0x100002;      // reply with (count, size) blocks of that many bytes
constexpr LONG kFail = 0x100003;        // throws something that is not a CBPException
constexpr LONG kBeginWrite = 0x100004;  // opens an explicit transaction and inserts a row
constexpr LONG kHold = 0x100005;        // parked until kRelease; echoes after its count
constexpr LONG kRelease = 0x100006;     // lets the parked kHold requests go on
constexpr LONG kPeer = 0x100007;        // replies with the client's address
constexpr LONG kAwait = 0x100008;       // parked until another thread sets `ready` and wakes
constexpr LONG kBeginOnly = 0x100009;   // opens an explicit transaction that writes nothing
constexpr LONG kGrouped = 0x10000A;     // may share a commit: replies with the size of its group
constexpr LONG kGate = 0x10000B;        // keeps the worker until the test opens the gate
constexpr LONG kDurable = 0x10000C;     // grouped; its group's commit runs the beforeCommit hook
// A read that may be served beside a commit but needs more than the caches hold there; served
// alone, it replies with how often it was tried beside a commit.
constexpr LONG kBeside = 0x10000D;
// Grouped: inserts a row into t, committed once with its group; replies with the group's size.
constexpr LONG kInsert = 0x10000E;
constexpr LONG kReplyOk = protocol::kReplyTrue;

CBlock DataBlock(int size, BYTE fill) {
    CBlock block;
    const Bytes data(static_cast<std::size_t>(size), fill);
    block.m_Fields.Add(CField(data.data(), size));
    return block;
}

CBlock IntBlock(std::initializer_list<int> values) {
    CBlock block;
    for (int v : values) block.m_Fields.Add(CField(v));
    return block;
}

// Echoes, builds large replies and fails on request; other codes get the default answer.
class TestDispatcher : public LoggedOutDispatcher {
public:
    void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) override {
        switch (request.m_nCode) {
            case kEcho:
                reply.m_nCode = protocol::kReplyTrue;
                reply.m_Blocks = request.m_Blocks;
                return;
            case kBlocks: {
                reply.m_nCode = protocol::kReplyTrue;
                const CFields& f = request.m_Blocks[0].m_Fields;
                for (int i = 0; i < f.GetAt(0).GetInt(); ++i)
                    reply.m_Blocks.Add(DataBlock(f.GetAt(1).GetInt(), static_cast<BYTE>(i)));
                return;
            }
            case kFail:
                reply.m_Blocks.Add(IntBlock({1}));  // dropped by the error reply
                throw std::runtime_error("disk on fire");
            case kBeginWrite:
                session.connection->BeginTrans();
                session.explicitTransaction = 1;
                session.connection->Execute(u"insert into t (x) values (1)");
                reply.m_nCode = protocol::kReplyTrue;
                return;
            case kHold:
                ++holdAttempts;
                if (holding) throw RequestParked{ParkReason::kLockConflict};
                reply.m_nCode = protocol::kReplyTrue;
                reply.m_Blocks.Add(IntBlock({holdAttempts}));
                for (int i = 0; i < request.m_Blocks.GetSize(); ++i)
                    reply.m_Blocks.Add(request.m_Blocks[i]);
                return;
            case kRelease:
                holding = false;
                WakeParked();
                reply.m_nCode = protocol::kReplyTrue;
                return;
            case kGrouped:  // alone
                reply.m_nCode = kReplyOk;
                reply.m_Blocks.Add(IntBlock({1, session.connection ? 1 : 0}));
                return;
            case kGate:
                atGate = true;
                while (!gateOpen.load()) std::this_thread::yield();
                reply.m_nCode = kReplyOk;
                return;
            case kBeginOnly:
                session.connection->BeginTrans(TransactionStart::kDeferred);
                session.explicitTransaction = 1;
                reply.m_nCode = protocol::kReplyTrue;
                return;
            case kBeside:
                reply.m_nCode = kReplyOk;
                reply.m_Blocks.Add(IntBlock({besideTries}));
                return;
            case kAwait:
                if (!ready.load()) throw RequestParked{ParkReason::kPasswordCheck};
                reply.m_nCode = kReplyOk;
                return;
            case kPeer: {
                reply.m_nCode = protocol::kReplyTrue;
                CBlock block;
                block.m_Fields.Add(CField(CString::FromUtf8(session.peer)));
                reply.m_Blocks.Add(block);
                return;
            }
        }
        LoggedOutDispatcher::Dispatch(slot, session, request, reply);
    }

    // Groups every kGrouped request; each is answered with the size of its group.
    void DispatchGroup(int, Connection& conn, std::span<GroupedRequest> group) override {
        int size = 0;
        for (const GroupedRequest& r : group) size += r.request->m_nCode == kGrouped;
        for (GroupedRequest& r : group) {
            if (r.request->m_nCode != kGrouped) continue;
            r.outcome = GroupedRequest::Outcome::kAnswered;
            r.reply->m_nCode = kReplyOk;
            r.reply->m_Blocks.Add(IntBlock({size, conn.IsOpen() ? 1 : 0}));
        }
    }

    // A group with a kDurable request commits off the worker: the commit runs the hook it is
    // given (the test holds it there).
    std::unique_ptr<GroupCommit> RunGroup(int slot, Connection& conn,
                                          std::span<GroupedRequest> group) override {
        if (std::unique_ptr<GroupCommit> inserts = RunInserts(conn, group)) return inserts;
        bool durable = false;
        for (GroupedRequest& r : group) {
            if (r.request->m_nCode != kDurable) continue;
            r.outcome = GroupedRequest::Outcome::kAnswered;
            r.reply->m_nCode = kReplyOk;
            durable = true;
        }
        if (!durable) return SessionDispatcher::RunGroup(slot, conn, group);
        return std::make_unique<testing::HookCommit>();
    }
    // The kInsert requests of a group: their rows are inserted in one transaction on `conn`, whose
    // commit notes the connection's synchronous setting (SQLite: 2 waits for the disk at commit,
    // 1 leaves that to a sync of the log). Null without any.
    std::unique_ptr<GroupCommit> RunInserts(Connection& conn, std::span<GroupedRequest> group) {
        int inserts = 0;
        for (const GroupedRequest& r : group) inserts += r.request->m_nCode == kInsert;
        if (inserts == 0) return nullptr;
        conn.BeginTrans(TransactionStart::kWrite);
        for (GroupedRequest& r : group) {
            if (r.request->m_nCode != kInsert) continue;
            conn.Execute(u"insert into t (x) values (2)");
            r.outcome = GroupedRequest::Outcome::kAnswered;
            r.reply->m_nCode = kReplyOk;
            r.reply->m_Blocks.Add(IntBlock({inserts}));
        }
        return std::make_unique<testing::ConnectionCommit>(conn, [this](Connection& c) {
            if (c.Backend() != DbBackend::SQLite) return;
            Recordset rs;
            rs.Open(u"PRAGMA synchronous", c);
            commitSynchronous = rs.GetValue(0L).lVal;
        });
    }
    bool ReadsBesideCommit(const Session&, const CPackage& request) const override {
        return request.m_nCode == kBeside;
    }
    bool ReadBesideCommit(int, const CString&, Connection&, const CPackage&, CPackage&) override {
        ++besideTries;
        return false;
    }

    void ExpireTransaction(int slot, Session& session, int idleLimitSeconds) override {
        LoggedOutDispatcher::ExpireTransaction(slot, session, idleLimitSeconds);
        expired.set_value();
    }

    // Worker thread only, but for `expired` and `ready` (set by another thread).
    std::atomic<bool> ready{false};
    std::atomic<bool> atGate{false}, gateOpen{false};
    std::atomic<int> commitSynchronous{-1};  // of the last kInsert group's commit
    bool holding = true;
    int holdAttempts = 0;
    int besideTries = 0;
    std::promise<void> expired;
};

// A raw client: pieces are written and read byte by byte, acknowledgements by hand.
class RawClient {
public:
    // A broken server fails the test after 10 seconds instead of hanging it.
    explicit RawClient(int port) : m_socket(static_cast<unsigned>(port), nullptr, 10) {
        EXPECT_TRUE(m_socket.Connected());
    }
    void Close() { m_socket.Close(); }

    void Send(const Bytes& bytes) { ASSERT_TRUE(m_socket.SendAll(bytes.data(), bytes.size())); }
    // The next piece; empty when the server closed the connection.
    Bytes ReadPiece() {
        Bytes piece(18);
        if (!m_socket.ReceiveExactly(piece.data(), 18)) return {};
        const auto length = static_cast<std::size_t>(wire::GetI32(piece.data() + 6));
        if (length < 26 || length > 16384) return {};
        piece.resize(length);
        if (!m_socket.ReceiveExactly(piece.data() + 18, length - 18)) return {};
        return piece;
    }
    bool ServerClosed() { return m_socket.WaitForPeerClose(); }

    // Sends the package, counting the server's acknowledgements, and takes in the whole reply,
    // acknowledging its pieces; counts the reply's pieces.
    CPackage Call(const CPackage& request, int* acks = nullptr, int* replyPieces = nullptr) {
        const std::vector<Bytes> pieces = Pieces(request);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Send(pieces[i]);
            if (i + 1 < pieces.size()) {
                const Bytes ack = ReadPiece();
                EXPECT_EQ(ack.size(), 26u);
                if (ack.size() == 26) {
                    EXPECT_EQ(wire::GetI32(ack.data() + 18), protocol::kAck);
                }
                if (acks) ++*acks;
            }
        }
        return ReadReply(replyPieces);
    }
    CPackage ReadReply(int* replyPieces = nullptr) {
        CPackage reply;
        for (;;) {
            const Bytes piece = ReadPiece();
            if (piece.empty()) {
                ADD_FAILURE() << "connection closed";
                return reply;
            }
            reply.Append(piece.data(), piece.size());
            if (replyPieces) ++*replyPieces;
            if (wire::GetI32(piece.data() + 14) == 0) return reply;
            Send(Pieces(CPackage(protocol::kAck))[0]);
        }
    }

    static std::vector<Bytes> Pieces(const CPackage& package) {
        std::vector<Bytes> pieces;
        int start = 0;
        do {
            Bytes piece(16384);
            int length = 0;
            start += package.GetPieceOfPack(piece.data(), 16384, start, &length);
            piece.resize(static_cast<std::size_t>(length));
            pieces.push_back(piece);
        } while (start < package.m_Blocks.GetSize());
        return pieces;
    }

private:
    testing::LoopbackSocket m_socket;
};

DWORD ErrorCode(const CPackage& reply) {
    if (reply.m_nCode != protocol::kReplyError || reply.m_Blocks.GetSize() != 1) return 0;
    EXPECT_EQ(reply.m_Blocks[0].m_nType, CBlock::kExceptionType);
    return CBPException(reply.m_Blocks[0]).GetErrCode();
}

// The server on an ephemeral loopback port with a fresh SQLite database.
class SocketServerTest : public ::testing::Test {
protected:
    // Over `dbcn` when given, else the fixture's database.
    void Start(SocketServerSettings settings = {}, const CString& dbcn = CString()) {
        settings.bindAddress = "127.0.0.1";
        settings.port = 0;
        m_dbcn = dbcn.IsEmpty() ? database.ConnectionString() : dbcn;
        Connection setup;
        setup.Open(m_dbcn);
        setup.Execute(u"create table if not exists t (x int)");
        server = std::make_unique<SocketServer>(settings, dispatcher,
                                                [dbcn = m_dbcn](Connection& c) { c.Open(dbcn); });
        ASSERT_TRUE(server->StartListener());
        ASSERT_TRUE(server->StartWorker());
    }
    void TearDown() override {
        if (server) {
            server->StopWorker();
            server->StopListener();
        }
    }
    int Port() const { return server->Port(); }
    long Rows() {
        Connection c;
        c.Open(m_dbcn);
        Recordset rs;
        rs.Open(u"select count(*) from t", c);
        const CComVariant v = rs.GetValue(0L);
        return v.vt == VT_I8 ? static_cast<long>(v.llVal) : v.lVal;
    }
    // The worker notices a closed connection on its own time: wait for its count.
    bool WaitForClients(std::size_t count) {
        for (int i = 0; i < 5000 && server->ClientCount() != count; ++i)
            std::this_thread::sleep_for(1ms);
        return server->ClientCount() == count;
    }
    bool WaitForPool(std::size_t count) {
        for (int i = 0; i < 5000 && server->PoolSize() != count; ++i)
            std::this_thread::sleep_for(1ms);
        return server->PoolSize() == count;
    }
    // `count` clients send `code` while the worker is held at the gate (kGate), so that their
    // requests are ready together once it is free again; the gate's own reply is read.
    std::vector<std::unique_ptr<RawClient>> SendTogether(LONG code, int count) {
        dispatcher.atGate = false;
        dispatcher.gateOpen = false;
        RawClient gate(Port());
        gate.Send(RawClient::Pieces(CPackage(kGate))[0]);
        while (!dispatcher.atGate.load()) std::this_thread::yield();
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(Port()));
            clients.back()->Send(RawClient::Pieces(CPackage(code))[0]);
        }
        dispatcher.gateOpen = true;
        EXPECT_EQ(gate.ReadReply().m_nCode, kReplyOk);
        return clients;
    }
    bool WaitForParked(std::size_t count) {
        for (int i = 0; i < 5000 && server->ParkedCount() != count; ++i)
            std::this_thread::sleep_for(1ms);
        return server->ParkedCount() == count;
    }

    testing::TempDatabase database{DbBackend::SQLite};
    CString m_dbcn;
    TestDispatcher dispatcher;
    std::unique_ptr<SocketServer> server;
};

CPackage EchoOf(std::initializer_list<int> sizes) {
    CPackage p(kEcho);
    BYTE fill = 1;
    for (int size : sizes) p.m_Blocks.Add(DataBlock(size, fill++));
    return p;
}

bool SameBlocks(const CPackage& a, const CPackage& b) {
    if (a.m_Blocks.GetSize() != b.m_Blocks.GetSize()) return false;
    for (int i = 0; i < a.m_Blocks.GetSize(); ++i) {
        const int size = a.m_Blocks[i].GetBytesPack();
        Bytes x(static_cast<std::size_t>(size)), y(x.size());
        if (b.m_Blocks[i].GetBytesPack() != size) return false;
        a.m_Blocks[i].WriteToBuffer(x.data());
        b.m_Blocks[i].WriteToBuffer(y.data());
        if (x != y) return false;
    }
    return true;
}

TEST_F(SocketServerTest, RequestsInOneOrManyPiecesAreAcknowledgedAndAnswered) {
    Start();
    struct Case {
        std::initializer_list<int> sizes;
        int acks;  // acknowledgements the server sends for the request
    } const cases[] = {
        {{}, 0},
        {{100}, 0},
        {{16358 - 12 - 12}, 0},  // one block filling a piece exactly
        {{10000, 10000, 10000}, 2},
    };
    RawClient client(Port());
    for (const Case& c : cases) {
        const CPackage request = EchoOf(c.sizes);
        int acks = 0, replyPieces = 0;
        const CPackage reply = client.Call(request, &acks, &replyPieces);
        EXPECT_EQ(acks, c.acks);
        EXPECT_EQ(replyPieces, c.acks + 1);
        EXPECT_EQ(reply.m_nCode, protocol::kReplyTrue);
        EXPECT_TRUE(SameBlocks(request, reply));
    }
}

TEST_F(SocketServerTest, LargeReplyIsPacedByAcknowledgements) {
    Start();
    RawClient client(Port());
    CPackage request(kBlocks);
    request.m_Blocks.Add(IntBlock({4, 10000}));
    const auto pieces = RawClient::Pieces(request);
    client.Send(pieces[0]);
    const Bytes first = client.ReadPiece();
    ASSERT_EQ(first.size(), 26u + 10000u + 12u + 12u);
    EXPECT_EQ(wire::GetI32(first.data() + 14), 1);  // more to come
    // Without an acknowledgement the server sends nothing more: the next bytes on the wire are
    // the answer to a new request.
    const CPackage echo = client.Call(EchoOf({5}));
    EXPECT_EQ(echo.m_nCode, protocol::kReplyTrue);
    EXPECT_TRUE(SameBlocks(EchoOf({5}), echo));

    int replyPieces = 0;
    const CPackage reply = client.Call(request, nullptr, &replyPieces);
    EXPECT_EQ(replyPieces, 4);
    ASSERT_EQ(reply.m_Blocks.GetSize(), 4);
    EXPECT_EQ(reply.m_Blocks[3].GetBytesPack(), 12 + 12 + 10000);
}

TEST_F(SocketServerTest, ErrorsBecomeErrorRepliesAndTheConnectionGoesOn) {
    Start();
    RawClient client(Port());
    CPackage tooLarge(kBlocks);
    tooLarge.m_Blocks.Add(IntBlock({2, 20000}));
    struct Case {
        CPackage request;
        DWORD code;
    } const cases[] = {
        {CPackage(protocol::kLogin), 0xC0021000},  // nobody has logged in
        {CPackage(kFail), kErrRequestFailed},
        {tooLarge, kErrReplyTooLarge},
        {CPackage(protocol::kAck),
         0xC0021000},  // an acknowledgement with no reply pending is a request
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorCode(client.Call(c.request)), c.code) << std::hex << c.request.m_nCode;
        EXPECT_EQ(client.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    }
}

TEST_F(SocketServerTest, JunkBeforeAPieceIsDropped) {
    Start();
    const Bytes piece = RawClient::Pieces(EchoOf({30}))[0];
    const std::string junks[] = {"GET / HTTP/1.0\r\n\r\n", "xyz", std::string("B\0P\0X", 5)};
    for (const std::string& junk : junks) {
        for (bool together : {true, false}) {
            RawClient client(Port());
            Bytes bytes(junk.begin(), junk.end());
            if (together) {
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                client.Send(bytes);
            } else {
                client.Send(bytes);
                client.Send(piece);
            }
            const CPackage reply = client.ReadReply();
            EXPECT_EQ(reply.m_nCode, protocol::kReplyTrue) << junk;
            EXPECT_TRUE(SameBlocks(EchoOf({30}), reply)) << junk;
        }
    }
}

TEST_F(SocketServerTest, MalformedPiecesAndOversizedPackagesCloseTheConnection) {
    SocketServerSettings settings;
    settings.maxPackageBytes = 1u << 20;
    settings.maxPackageBytesBeforeLogin = 25000;  // the echo sessions never log in
    Start(settings);

    Bytes shortLength = RawClient::Pieces(EchoOf({}))[0];
    wire::PutI32(shortLength.data() + 6, 25);
    Bytes longLength = shortLength;
    wire::PutI32(longLength.data() + 6, 16385);
    Bytes overrun = RawClient::Pieces(EchoOf({10}))[0];
    wire::PutI32(overrun.data() + 26, 500);  // the block says it is longer than the piece
    wire::PutI32(overrun.data() + 34, 1);
    wire::PutI32(overrun.data() + 46, 400);
    for (const Bytes& bad : {shortLength, longLength, overrun}) {
        RawClient client(Port());
        client.Send(bad);
        EXPECT_TRUE(client.ServerClosed());
    }

    RawClient client(Port());
    const auto pieces = RawClient::Pieces(EchoOf({10000, 10000, 10000}));
    client.Send(pieces[0]);
    EXPECT_EQ(client.ReadPiece().size(), 26u);
    client.Send(pieces[1]);
    EXPECT_EQ(client.ReadPiece().size(), 26u);
    client.Send(pieces[2]);  // 30072 block bytes: past the limit
    EXPECT_TRUE(client.ServerClosed());
}

TEST_F(SocketServerTest, IncompleteRequestsShareABudgetAndTheLargestHolderIsClosed) {
    SocketServerSettings settings;
    settings.maxPackageBytesBeforeLogin = 1u << 20;  // the echo sessions never log in
    settings.incompleteBudgetBytes = 100000;
    Start(settings);
    std::mutex mutex;
    std::vector<EventRecord> events;
    OpenEventSource("kaServer-test", false);
    SetEventObserverForTesting([&](const EventRecord& r) {
        std::lock_guard lock(mutex);
        events.push_back(r);
    });

    RawClient a(Port()), b(Port()), c(Port());
    const auto large = RawClient::Pieces(EchoOf({15000, 15000, 15000, 15000, 15000}));
    for (int i = 0; i < 4; ++i) {  // a holds four pieces, about 60 KB
        a.Send(large[static_cast<std::size_t>(i)]);
        EXPECT_EQ(a.ReadPiece().size(), 26u);
    }
    const CPackage small = EchoOf({15000, 15000, 15000});
    const auto pieces = RawClient::Pieces(small);
    for (RawClient* client : {&b, &c}) {
        client->Send(pieces[0]);
        EXPECT_EQ(client->ReadPiece().size(), 26u);
    }
    c.Send(pieces[1]);  // about 105 KB held in all: past the budget
    EXPECT_EQ(c.ReadPiece().size(), 26u);
    EXPECT_TRUE(a.ServerClosed());

    // The others finish their requests.
    b.Send(pieces[1]);
    EXPECT_EQ(b.ReadPiece().size(), 26u);
    for (RawClient* client : {&b, &c}) {
        client->Send(pieces[2]);
        const CPackage reply = client->ReadReply();
        EXPECT_EQ(reply.m_nCode, protocol::kReplyTrue);
        EXPECT_TRUE(SameBlocks(small, reply));
    }
    SetEventObserverForTesting({});
    CloseEventSource();
    std::lock_guard lock(mutex);
    const auto isBudget = [](const EventRecord& r) { return r.id == kEventInputBudget; };
    EXPECT_EQ(std::count_if(events.begin(), events.end(), isBudget), 1);
    const auto budget = std::find_if(events.begin(), events.end(), isBudget);
    ASSERT_NE(budget, events.end());
    ASSERT_EQ(budget->strings.size(), 5u);
    EXPECT_EQ(budget->strings[4], "127.0.0.1");  // the closed connection's peer address
}

TEST_F(SocketServerTest, RequestsOfManyTinyBlocksAreRefusedWithoutBeingBuilt) {
    SocketServerSettings settings;
    settings.maxPackageBytesBeforeLogin = 1u << 20;
    Start(settings);
    RawClient client(Port());
    // 20,000 blocks of one empty field: 480 KB that would take about 1.6 MB once built.
    CPackage tiny(kEcho);
    tiny.m_Blocks.SetSize(20000);
    for (CBlock& block : tiny.m_Blocks) block.m_Fields.Add(CField(CString()));
    EXPECT_EQ(ErrorCode(client.Call(tiny)), kErrRequestTooCostly);
    // Blocks full of empty fields, the densest form a record takes, are built and served.
    CPackage dense(kEcho);
    for (int b = 0; b < 20; ++b) {
        CBlock block;
        block.m_Fields.SetSize((CPackage::kMaxBlockBytes - CBlock::kHeaderSize) / 12);
        for (CField& f : block.m_Fields) f = CField(CString());
        dense.m_Blocks.Add(block);
    }
    const CPackage reply = client.Call(dense);
    EXPECT_EQ(reply.m_nCode, protocol::kReplyTrue);
    EXPECT_TRUE(SameBlocks(dense, reply));
}

// A request borrows a pooled connection while it runs; a session keeps one only inside its
// explicit transaction, gives it back when it leaves (mid piece or not), and the pool closes what
// nobody needed for its idle time-out.
TEST_F(SocketServerTest, ClientLeavingMidPieceReturnsItsConnectionToThePool) {
    SocketServerSettings settings;
    settings.poolIdleTimeout = 50ms;
    Start(settings);
    EXPECT_EQ(server->PoolSize(), 2u);  // opened before the first client
    RawClient a(Port()), b(Port());
    EXPECT_EQ(b.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(a.Call(CPackage(kBeginOnly)).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(b.Call(CPackage(kBeginOnly)).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(server->PoolSize(), 2u) << "each transaction holds one";
    RawClient c(Port());
    EXPECT_EQ(c.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(server->PoolSize(), 3u) << "c borrowed a third one";
    const Bytes piece = RawClient::Pieces(EchoOf({1000}))[0];
    a.Send(Bytes(piece.begin(), piece.begin() + 500));
    a.Close();
    b.Close();
    ASSERT_TRUE(WaitForClients(1));
    for (int i = 0; i < 20; ++i) {
        RawClient d(Port());
        EXPECT_EQ(d.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    }
    EXPECT_TRUE(WaitForPool(2)) << "what nobody needs is closed";
}

// Connections beyond the limit in all or from one address have their first request answered with
// the refusal and are closed; the others are served as before, and a place that frees up is
// taken again.
TEST_F(SocketServerTest, ConnectionsBeyondTheLimitsAreRefusedWithAClearError) {
    struct Case {
        std::size_t all, perAddress;
    } const kCases[] = {{2, 0}, {0, 2}, {3, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.all << " in all, " << c.perAddress << " each");
        SocketServerSettings settings;
        settings.maxConnections = c.all;
        settings.maxConnectionsPerAddress = c.perAddress;
        server.reset();
        Start(settings);
        RawClient a(Port()), b(Port());
        EXPECT_EQ(a.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
        {
            RawClient refused(Port());
            EXPECT_EQ(ErrorCode(refused.Call(EchoOf({1}))), kErrTooManyConnections);
            EXPECT_TRUE(refused.ServerClosed());
        }
        EXPECT_EQ(b.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
        b.Close();
        ASSERT_TRUE(WaitForClients(1));
        RawClient again(Port());
        EXPECT_EQ(again.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    }
}

// The PROXY headers of the tests: version 1 text, version 2 over IPv4 (both naming the client
// `a.b.c.d` at port 50000, the server at 10.0.0.1:710).
Bytes ProxyV1(const std::string& client) {
    const std::string text = "PROXY TCP4 " + client + " 10.0.0.1 50000 710\r\n";
    return Bytes(text.begin(), text.end());
}
Bytes ProxyV2(BYTE a, BYTE b, BYTE c, BYTE d) {
    return {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x21, 0x11,
            0x00, 0x0C, a,    b,    c,    d,    10,   0,    0,    1,    0xC3, 0x50, 0x02, 0xC6};
}
Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A listed balancer's header names the client: the requests see that address, and the limit per
// address counts it (not the balancer's), in both versions, the header split over two writes or
// sent with the first piece.
TEST_F(SocketServerTest, ABalancersProxyHeaderNamesTheClientForTheLimits) {
    struct Case {
        const char* name;
        Bytes (*header)(int client);
    } const kCases[] = {
        {"version 1", [](int n) { return ProxyV1("198.51.100." + std::to_string(n)); }},
        {"version 2", [](int n) { return ProxyV2(198, 51, 100, static_cast<BYTE>(n)); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SocketServerSettings settings;
        settings.proxyProtocolFrom = {"10.9.9.9", "127.0.0.1"};
        settings.maxConnectionsPerAddress = 1;
        server.reset();
        Start(settings);
        const auto peerOf = [](RawClient& client) {
            const CPackage reply = client.Call(CPackage(kPeer));
            return reply.m_Blocks.GetSize() == 1
                       ? reply.m_Blocks[0].m_Fields.GetAt(0).GetString().ToUtf8()
                       : std::string("refused");
        };
        RawClient first(Port()), second(Port()), other(Port());
        const Bytes header = c.header(7);
        first.Send(Bytes(header.begin(), header.begin() + 9));
        first.Send(Bytes(header.begin() + 9, header.end()));
        EXPECT_EQ(peerOf(first), "198.51.100.7");
        // The same client again through the balancer: beyond its one connection.
        second.Send(Joined(c.header(7), RawClient::Pieces(CPackage(kPeer))[0]));
        EXPECT_EQ(ErrorCode(second.ReadReply()), kErrTooManyConnections);
        EXPECT_TRUE(second.ServerClosed());
        // Another client through the same balancer is served.
        other.Send(c.header(8));
        EXPECT_EQ(peerOf(other), "198.51.100.8");
        EXPECT_EQ(peerOf(first), "198.51.100.7") << "the header is read once";
    }
}

// A PROXY header from an address not listed is refused (the connection closes without an answer,
// and nothing it named is used); so is one from a listed balancer that is malformed, cut short
// (within the piece time-out) or missing. Each ends cleanly: the server serves on.
TEST_F(SocketServerTest, BadOrUnlistedProxyHeadersCloseTheConnection) {
    const Bytes good = ProxyV1("198.51.100.7");
    struct Case {
        const char* name;
        bool listed;
        Bytes sent;
        bool stalls = false;  // nothing follows: the piece time-out ends it
    } const kCases[] = {
        {"version 1 from an unlisted address", false, ProxyV1("198.51.100.7")},
        {"version 2 from an unlisted address", false, ProxyV2(198, 51, 100, 7)},
        {"a request without its header", true, RawClient::Pieces(CPackage(kPeer))[0]},
        {"version 1 with a bad address", true, ProxyV1("198.51.100.700")},
        {"version 1 without its end", true, Bytes(good.begin(), good.end() - 2), true},
        {"version 1 with junk before", true, Joined({'X'}, good)},
        {"version 1 longer than its limit", true,
         Joined(Bytes(good.begin(), good.begin() + 14), Bytes(120, '1'))},
        {"version 2 cut in its addresses", true,
         [] {
             Bytes b = ProxyV2(1, 2, 3, 4);
             b.resize(b.size() - 3);
             return b;
         }(),
         true},
        {"version 2 of another version", true,
         [] {
             Bytes b = ProxyV2(1, 2, 3, 4);
             b[12] = 0x31;
             return b;
         }()},
        {"version 2 with an entry past its end", true,
         [] {
             Bytes b = ProxyV2(1, 2, 3, 4);
             b[15] = 0x0F;
             return Joined(b, {0x04, 0x00, 0x05});
         }()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SocketServerSettings settings;
        if (c.listed) settings.proxyProtocolFrom = {"127.0.0.1"};
        settings.pieceTimeout = 300ms;
        server.reset();
        Start(settings);
        {
            RawClient client(Port());
            client.Send(c.stalls ? c.sent : Joined(c.sent, RawClient::Pieces(CPackage(kPeer))[0]));
            EXPECT_TRUE(client.ReadPiece().empty()) << "no answer";
            EXPECT_TRUE(client.ServerClosed());
        }
        ASSERT_TRUE(WaitForClients(0));
        RawClient next(Port());
        if (c.listed) next.Send(good);
        EXPECT_EQ(next.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    }
}

TEST_F(SocketServerTest, StalledPieceTimesOutAndItsTransactionIsRolledBack) {
    SocketServerSettings settings;
    settings.pieceTimeout = 300ms;
    Start(settings);
    RawClient stalled(Port()), other(Port());
    EXPECT_EQ(stalled.Call(CPackage(kBeginWrite)).m_nCode, protocol::kReplyTrue);
    const Bytes piece = RawClient::Pieces(EchoOf({100}))[0];
    stalled.Send(Bytes(piece.begin(), piece.begin() + 40));
    EXPECT_TRUE(stalled.ServerClosed());  // the server resets it after the time-out
    EXPECT_EQ(Rows(), 0);                 // its open transaction was rolled back before
    EXPECT_EQ(other.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);  // the others are served on
}

TEST_F(SocketServerTest, IdleConnectionTimesOut) {
    SocketServerSettings settings;
    settings.idleTimeout = 200ms;
    Start(settings);
    RawClient idle(Port());
    EXPECT_EQ(idle.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    EXPECT_TRUE(idle.ServerClosed());
}

TEST_F(SocketServerTest, AParkedRequestWaitsWithoutHoldingTheWorker) {
    Start();
    RawClient parked(Port()), other(Port());
    parked.Send(RawClient::Pieces(CPackage(kHold))[0]);
    ASSERT_TRUE(WaitForParked(1));
    // Bytes a client sends while its request waits are not kept.
    parked.Send(RawClient::Pieces(EchoOf({3}))[0]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(other.Call(CPackage(kRelease)).m_nCode, protocol::kReplyTrue);
    const CPackage reply = parked.ReadReply();
    EXPECT_EQ(reply.m_nCode, protocol::kReplyTrue);
    ASSERT_EQ(reply.m_Blocks.GetSize(), 1);
    EXPECT_GE(reply.m_Blocks[0].m_Fields.GetAt(0).GetInt(), 2);  // dispatched again
    EXPECT_EQ(server->ParkedCount(), 0u);
    EXPECT_EQ(parked.Call(EchoOf({2})).m_nCode, protocol::kReplyTrue);  // the connection goes on
}

TEST_F(SocketServerTest, AParkedRequestIsRetriedAndAnsweredWithTheDataInUseErrorAtItsTimeOut) {
    SocketServerSettings settings;
    settings.lockWaitTimeout = 300ms;
    settings.parkRetryInterval = 20ms;
    Start(settings);
    RawClient parked(Port());
    EXPECT_EQ(ErrorCode(parked.Call(CPackage(kHold))), kErrDataInUse);
    EXPECT_EQ(parked.Call(EchoOf({2})).m_nCode, protocol::kReplyTrue);
    RawClient other(Port());
    EXPECT_EQ(other.Call(CPackage(kRelease)).m_nCode, protocol::kReplyTrue);
    const CPackage reply = parked.Call(CPackage(kHold));
    ASSERT_EQ(reply.m_nCode, protocol::kReplyTrue);
    EXPECT_GE(reply.m_Blocks[0].m_Fields.GetAt(0).GetInt(), 4) << "retried at its interval";
}

// Work finished on another thread (a password check) wakes the worker's loop at once: the parked
// request is answered although neither its retry interval nor any sweep comes in the meantime.
TEST_F(SocketServerTest, AParkedRequestGoesOnAsSoonAsAnotherThreadWakesIt) {
    SocketServerSettings settings;
    settings.parkRetryInterval = 1h;
    settings.lockWaitTimeout = 1h;
    settings.idleTimeout = 2h;
    settings.pieceTimeout = 1h;
    settings.transactionIdleTimeout = 1h;
    Start(settings);
    RawClient parked(Port());  // gives up after 10 s without a reply
    parked.Send(RawClient::Pieces(CPackage(kAwait))[0]);
    ASSERT_TRUE(WaitForParked(1));
    std::thread([this] {
        dispatcher.ready = true;
        dispatcher.WakeParked();
    }).join();
    EXPECT_EQ(parked.ReadReply().m_nCode, kReplyOk);
    EXPECT_EQ(server->ParkedCount(), 0u);
}

TEST_F(SocketServerTest, AParkedRequestOfSeveralPiecesKeepsItsBlocksUntilItRuns) {
    Start();
    CPackage hold = EchoOf({10000, 10000, 10000});
    hold.m_nCode = kHold;
    const auto pieces = RawClient::Pieces(hold);
    ASSERT_GT(pieces.size(), 1u);
    RawClient parked(Port());
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        parked.Send(pieces[i]);
        EXPECT_EQ(parked.ReadPiece().size(), 26u);
    }
    parked.Send(pieces.back());
    ASSERT_TRUE(WaitForParked(1));
    RawClient other(Port());
    EXPECT_EQ(other.Call(CPackage(kRelease)).m_nCode, protocol::kReplyTrue);
    const CPackage reply = parked.ReadReply();
    ASSERT_EQ(reply.m_nCode, protocol::kReplyTrue);
    ASSERT_EQ(reply.m_Blocks.GetSize(), hold.m_Blocks.GetSize() + 1);
    EXPECT_GE(reply.m_Blocks[0].m_Fields.GetAt(0).GetInt(), 2);  // dispatched again
    CPackage echoed(kHold);
    for (int i = 1; i < reply.m_Blocks.GetSize(); ++i) echoed.m_Blocks.Add(reply.m_Blocks[i]);
    EXPECT_TRUE(SameBlocks(hold, echoed));
}

TEST_F(SocketServerTest, AClientLeavingWhileParkedIsForgotten) {
    Start();
    {
        RawClient parked(Port());
        parked.Send(RawClient::Pieces(CPackage(kHold))[0]);
        ASSERT_TRUE(WaitForParked(1));
    }
    ASSERT_TRUE(WaitForClients(0));
    EXPECT_EQ(server->ParkedCount(), 0u);
    RawClient other(Port());
    EXPECT_EQ(other.Call(CPackage(kRelease)).m_nCode, protocol::kReplyTrue);
}

TEST_F(SocketServerTest, AnIdleExplicitTransactionIsRolledBack) {
    SocketServerSettings settings;
    settings.transactionIdleTimeout = 200ms;
    Start(settings);
    auto expired = dispatcher.expired.get_future();
    RawClient client(Port());
    EXPECT_EQ(client.Call(CPackage(kBeginWrite)).m_nCode, protocol::kReplyTrue);
    ASSERT_EQ(expired.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(client.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);  // the connection stays
}

TEST_F(SocketServerTest, TheSessionKnowsItsPeer) {
    Start();
    RawClient client(Port());
    const CPackage reply = client.Call(CPackage(kPeer));
    ASSERT_EQ(reply.m_Blocks.GetSize(), 1);
    EXPECT_EQ(reply.m_Blocks[0].m_Fields.GetAt(0).GetString(), CString(u"127.0.0.1"));
}

// The requests that are ready together are handed over as one group on one borrowed connection;
// a request that comes alone runs alone at once, without waiting for others to join it.
TEST_F(SocketServerTest, RequestsReadyTogetherShareOneGroupAndALoneOneRunsAtOnce) {
    Start();
    RawClient lone(Port());
    const CPackage alone = lone.Call(CPackage(kGrouped));
    ASSERT_EQ(alone.m_Blocks.GetSize(), 1);
    EXPECT_EQ(alone.m_Blocks[0].m_Fields.GetAt(0).GetInt(), 1) << "alone";
    EXPECT_EQ(alone.m_Blocks[0].m_Fields.GetAt(1).GetInt(), 1) << "on a borrowed connection";

    constexpr int kClients = 4;
    for (auto& client : SendTogether(kGrouped, kClients)) {
        const CPackage reply = client->ReadReply();
        ASSERT_EQ(reply.m_Blocks.GetSize(), 1);
        EXPECT_EQ(reply.m_Blocks[0].m_Fields.GetAt(0).GetInt(), kClients);
        EXPECT_EQ(reply.m_Blocks[0].m_Fields.GetAt(1).GetInt(), 1);
    }
    EXPECT_EQ(server->PoolSize(), 2u);
}

// A read that could be served beside the commit in flight but needs more than the caches hold is
// tried there once, not again at every round of the loop while the commit lasts; it is served
// once the commit is settled.
TEST_F(SocketServerTest, AReadThatNeedsMoreBesideACommitIsTriedThereOnce) {
    // Shared with the hook, which may run until the server stops; let go whatever happens.
    const auto held = std::make_shared<std::atomic<bool>>(false);
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<void> letGo(nullptr, [release](void*) { *release = true; });
    SocketServerSettings settings;
    settings.syncLogOffWorker = false;  // the commit is held on the committer thread
    settings.beforeCommit = [held, release] {
        *held = true;
        while (!release->load()) std::this_thread::sleep_for(1ms);
    };
    Start(settings);
    RawClient writer(Port()), reader(Port());
    // A read that could go beside a commit came lately: the commit goes to the committer thread.
    EXPECT_EQ(reader.Call(CPackage(kBeside)).m_Blocks[0].m_Fields.GetAt(0).GetInt(), 0);
    writer.Send(RawClient::Pieces(CPackage(kDurable))[0]);
    for (int i = 0; i < 10000 && !held->load(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held->load());
    reader.Send(RawClient::Pieces(CPackage(kBeside))[0]);
    // More rounds of the loop while the commit is held: each of these waits for it as well.
    std::vector<std::unique_ptr<RawClient>> others;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(50ms);
        others.push_back(std::make_unique<RawClient>(Port()));
        others.back()->Send(RawClient::Pieces(EchoOf({1}))[0]);
    }
    std::this_thread::sleep_for(100ms);
    *release = true;
    EXPECT_EQ(writer.ReadReply().m_nCode, kReplyOk);
    const CPackage read = reader.ReadReply();
    ASSERT_EQ(read.m_nCode, kReplyOk);
    EXPECT_EQ(read.m_Blocks[0].m_Fields.GetAt(0).GetInt(), 1) << "tries beside the commit";
    for (auto& other : others) EXPECT_EQ(other->ReadReply().m_nCode, protocol::kReplyTrue);
}

// Where the database has a log file (SQLite in WAL mode) the groups commit on a connection of
// their own without waiting for the disk, and the log is synced after. Where it has none (SQLite
// without WAL mode; PostgreSQL) they commit on pooled connections that wait for the disk at
// commit, and no sync is asked: the writes that were ready together still share one commit and
// each is answered once it is durable.
TEST_F(SocketServerTest, WithoutALogFileTheGroupsCommitOnPooledConnectionsThatWaitForTheDisk) {
    struct Case {
        const char* name;
        DbBackend backend;
        bool logFile;
    } const cases[] = {
        {"SQLite in WAL mode", DbBackend::SQLite, true},
        {"SQLite without WAL mode", DbBackend::SQLite, false},
        {"PostgreSQL", DbBackend::PostgreSQL, false},
    };
    constexpr int kClients = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.backend == DbBackend::PostgreSQL && !testing::PgAvailable()) continue;
        testing::TempDatabase db(c.backend);
        std::string dbcn = db.ConnectionString().ToUtf8();
        if (c.backend == DbBackend::SQLite && !c.logFile) {
            // SQLite takes a name that begins with "file:" as a URI, whose vfs picks the dotfile
            // locks: they have no shared memory, without which SQLite cannot be in WAL mode. The
            // connections do not create the file under that name: it is made empty here.
            const std::size_t path = dbcn.find("Database=") + 9;
            std::ofstream(dbcn.substr(path)).close();
            dbcn.insert(path, "file:");
            dbcn += "?vfs=unix-dotfile";
        }
        {
            Connection probe;
            probe.Open(CString::FromUtf8(dbcn));
            ASSERT_EQ(probe.LogFilePath().empty(), !c.logFile) << "not the database the case needs";
        }
        std::atomic<int> syncs = 0;
        SocketServerSettings settings;
        settings.beforeSync = [&syncs] { ++syncs; };
        dispatcher.commitSynchronous = -1;
        // Stopped before its database goes.
        const std::shared_ptr<void> stop(nullptr, [this](void*) { server.reset(); });
        Start(settings, CString::FromUtf8(dbcn));

        for (auto& writer : SendTogether(kInsert, kClients)) {
            const CPackage reply = writer->ReadReply();
            ASSERT_EQ(reply.m_nCode, kReplyOk) << std::hex << ErrorCode(reply);
            EXPECT_EQ(reply.m_Blocks[0].m_Fields.GetAt(0).GetInt(), kClients) << "one commit";
        }
        EXPECT_EQ(Rows(), kClients);
        EXPECT_EQ(syncs.load() > 0, c.logFile);
        if (c.backend == DbBackend::SQLite) {
            EXPECT_EQ(dispatcher.commitSynchronous.load(), c.logFile ? 1 : 2);
        }
    }
}

TEST_F(SocketServerTest, TwentyClientsAtOnceAreEachAnsweredInOrder) {
    Start();
    constexpr int kClients = 20, kRequests = 25;
    std::latch connected(kClients);
    std::vector<std::thread> threads;
    std::vector<int> good(kClients, 0);
    for (int n = 0; n < kClients; ++n) {
        threads.emplace_back([&, n] {
            RawClient client(Port());
            EXPECT_EQ(client.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
            connected.arrive_and_wait();  // every client holds its session from here
            for (int i = 0; i < kRequests; ++i) {
                CPackage request(kEcho);
                request.m_Blocks.Add(IntBlock({n, i}));
                request.m_Blocks.Add(DataBlock(800 * (i % 20), static_cast<BYTE>(n)));
                const CPackage reply = client.Call(request);
                good[n] += reply.m_nCode == protocol::kReplyTrue && SameBlocks(request, reply);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int n = 0; n < kClients; ++n) EXPECT_EQ(good[n], kRequests) << "client " << n;
    EXPECT_EQ(server->PoolSize(), 2u) << "requests borrow connections; sessions keep none";
}

// What the metrics read of a scrape: the value of the sample line that starts with `prefix`; -1
// when there is none.
double Sample(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find("\n" + prefix + " ");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + prefix.size() + 2);
}

std::string Scrape(const SocketServer* server) {
    metrics::TextWriter out;
    TheServerMetrics().Write(out, server);
    return out.Take();
}

// The worker counts what it serves: requests by outcome (codes the request tables do not know
// count as "other"), parked requests and their time-outs; the gauges are read from the server
// that serves.
TEST_F(SocketServerTest, TheMetricsCountRequestsAndParkedRequests) {
    SocketServerSettings settings;
    settings.lockWaitTimeout = 200ms;
    settings.parkRetryInterval = 20ms;
    Start(settings);
    const std::string ok = "tessaron_server_requests_total{code=\"other\",outcome=\"ok\"}";
    const std::string error = "tessaron_server_requests_total{code=\"other\",outcome=\"error\"}";
    const std::string before = Scrape(server.get());
    const double okBefore = std::max(0.0, Sample(before, ok));
    const double errorBefore = std::max(0.0, Sample(before, error));
    const std::uint64_t parkedBefore = TheServerMetrics().parked.Value();
    const std::uint64_t timeoutsBefore = TheServerMetrics().parkTimeouts.Value();

    RawClient client(Port()), other(Port());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Call(EchoOf({1})).m_nCode, protocol::kReplyTrue);
    EXPECT_EQ(ErrorCode(client.Call(CPackage(kFail))), kErrRequestFailed);
    EXPECT_EQ(ErrorCode(client.Call(CPackage(kHold))), kErrDataInUse);  // parked, timed out
    for (auto& c : SendTogether(kGrouped, 4)) c->ReadReply();

    const std::string after = Scrape(server.get());
    // 3 echoes, the gate and the 4 grouped requests; the failure and the time-out.
    EXPECT_EQ(Sample(after, ok), okBefore + 8) << after;
    EXPECT_EQ(Sample(after, error), errorBefore + 2) << after;
    EXPECT_EQ(TheServerMetrics().parked.Value(), parkedBefore + 1);
    EXPECT_EQ(TheServerMetrics().parkTimeouts.Value(), timeoutsBefore + 1);
    EXPECT_EQ(Sample(after, "tessaron_server_parked_requests"), 0);
    EXPECT_GE(Sample(after, "tessaron_server_connections"), 2);
    EXPECT_NE(after.find("tessaron_server_request_duration_seconds_count{code=\"other\"}"),
              std::string::npos);
}

}  // namespace

}  // namespace tessaron::server

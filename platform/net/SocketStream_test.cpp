/*
 * Exercises SocketStream through the package protocol that runs on top of it, over a real TCP
 * connection. The fixture supplies two owning streams; the tests send whole packages, junk or
 * nothing at all, and check which error code the package layer makes of each outcome. They also
 * check that a stream is closed after bad data, a peer's close or a failed send. Since the calls
 * block, a two-way exchange needs a second thread for the other end.
 */
#include "platform/net/SocketStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"

namespace {

using tessaron::SocketStream;
namespace protocol = tessaron::protocol;

// Two ends of a real loopback TCP connection.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        int a = -1, b = -1;
        ASSERT_EQ(tessaron::MakeLoopbackSocketPair(&a, &b), 0);
        client = std::make_unique<SocketStream>(a, true);
        server = std::make_unique<SocketStream>(b, true);
        // A bound on each receive: a test that goes wrong ends with an error after ten seconds and
        // does not hang.
        ASSERT_EQ(client->SetReceiveTimeout(10000), 0);
        ASSERT_EQ(server->SetReceiveTimeout(10000), 0);
        // Kept small beside the packages, the largest of which is about 49 KB.
        ASSERT_EQ(client->SetBufferSizes(16384), 0);
    }
    std::unique_ptr<SocketStream> client;
    std::unique_ptr<SocketStream> server;
};

// Each block has its own code, length and fill byte (block 2 holds 7002 bytes of value 2), so
// blocks that are lost, swapped or cut short change the result.
CPackage BigPackage(int code, int blocks) {
    CPackage package(code);
    for (int i = 0; i < blocks; ++i) {
        CBlock block(0x300100 + i);
        std::vector<BYTE> data(7000 + static_cast<std::size_t>(i), static_cast<BYTE>(i));
        block.m_Fields.Add(CField(data.data(), static_cast<int>(data.size())));
        block.m_Fields.Add(CField(CString(u"block")));
        package.m_Blocks.Add(block);
    }
    return package;
}

TEST_F(LoopbackPair, MultiPiecePackagesTravelBothWays) {
    const CPackage request =
        BigPackage(protocol::request::kUserOpen, 7);  // about 49 KB: four pieces
    const CPackage reply = BigPackage(protocol::reply::kUsers, 5);
    CPackage received;
    // The peer needs its own thread because both sides block: it must be receiving while the
    // request is sent, and it replies only once it has the whole request.
    std::thread peer([&] {
        received.Recv(*server);
        reply.Send(*server);
    });
    request.Send(*client);
    CPackage answer;
    answer.Recv(*client);
    // After the join, received can be read here without a lock.
    peer.join();
    EXPECT_EQ(received.m_nCode, protocol::request::kUserOpen);
    EXPECT_EQ(received.AllocGlobal(), request.AllocGlobal());
    EXPECT_EQ(answer.m_nCode, protocol::reply::kUsers);
    EXPECT_EQ(answer.AllocGlobal(), reply.AllocGlobal());
}

TEST_F(LoopbackPair, JunkFromThePeerIsRefusedWithItsDump) {
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    // The -1 leaves out the string's terminating zero.
    ASSERT_EQ(server->SendAll(reinterpret_cast<const BYTE*>(junk), sizeof junk - 1), 0);
    CPackage package;
    try {
        package.Recv(*client);
        FAIL();
    } catch (const CBPException& e) {
        // FAIL returns from the test and does not throw, so this handler sees only what Recv
        // throws.
        EXPECT_EQ(e.GetErrCode(), tessaron::kErrBadPiece);
    }
    EXPECT_EQ(client->Socket(), -1);
    // The bad mark is detected on the first six bytes, whatever else follows.
    const BYTE get[] = {'G', 'E', 'T', ' ', 'x', 'y'};
    // Only the first four of the six bytes are dumped, so x and y do not appear.
    EXPECT_EQ(tessaron::HexDump(get, 4), CString(u"47 45 54 20"));
}

TEST_F(LoopbackPair, PeerCloseAndTimeOutAreTransportErrors) {
    // Replaces the fixture's ten seconds so that the silent peer is given up on quickly.
    ASSERT_EQ(client->SetReceiveTimeout(50), 0);
    CPackage package;
    try {
        package.Recv(*client);  // the peer sends nothing
        FAIL();
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), tessaron::kErrReceive);
    }
    int a = -1, b = -1;
    ASSERT_EQ(tessaron::MakeLoopbackSocketPair(&a, &b), 0);
    SocketStream mine(a, true);
    // Closing the other end first makes the next receive on mine return 0, not fail, and the
    // package layer reports that under a code different from the time-out's.
    SocketStream(b, true).Close();
    try {
        package.Recv(mine);
        FAIL();
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), tessaron::kErrPeerClosed);
    }
    EXPECT_EQ(mine.Socket(), -1);
}

TEST_F(LoopbackPair, SendToAClosedPeerFailsAndClosesTheStream) {
    server->Close();
    const CPackage request = BigPackage(1, 4);
    try {
        request.Send(*client);  // first piece goes out; the acknowledgement never comes
        FAIL();
    } catch (const CBPException& e) {
        // Which error comes up depends on timing: the close may be noticed as an end of stream, as
        // a failed send or as a reset while receiving.
        EXPECT_TRUE(e.GetErrCode() == tessaron::kErrPeerClosed ||
                    e.GetErrCode() == tessaron::kErrSend ||
                    e.GetErrCode() == tessaron::kErrReceive);
    }
    EXPECT_EQ(client->Socket(), -1);
    int error = 0;
    BYTE byte;
    // The failed Send has closed the stream, so this returns EBADF at once without waiting for the
    // receive time-out.
    EXPECT_EQ(client->Receive(&byte, 1, &error), -1);
    EXPECT_EQ(error, EBADF);
}

}  // namespace

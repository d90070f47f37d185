/*
 * Checks the piece format byte by byte, the acknowledged exchange in both directions, and the file
 * and memory images. A scripted stream stands in for the connection: tests queue the bytes the
 * peer would send, run Send or Recv, then inspect what was sent and whether the stream was closed.
 * Expected headers are built by helpers here and not by CPackage, so an error in its writing code
 * cannot hide in the expectation. Failure cases also check that the package keeps its old content.
 */
#include "foundation/records/Package.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;
namespace protocol = tessaron::protocol;
using tessaron::testing::CatalogForTest;
using tessaron::testing::PathText;
using tessaron::testing::TempFolder;

// A stream that hands out scripted chunks (each Receive returns at most one chunk) and records
// what is sent. When the script is used up it reports `endError` (0: the peer closed).
class ScriptedStream : public tessaron::ByteStream {
public:
    std::deque<Bytes> incoming;
    Bytes sent;
    int endError = 0;
    bool closed = false;

    // Sending always succeeds here, so only the receiving side can be made to fail.
    int SendAll(const BYTE* data, std::size_t size) override {
        sent.insert(sent.end(), data, data + size);
        return 0;
    }
    // A chunk larger than the request is handed out over several calls. A 10026-byte piece read
    // 2048 bytes at a time takes five: four full reads and one of 1834.
    std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) override {
        if (incoming.empty()) {
            if (endError == 0) return 0;
            *error = endError;
            return -1;
        }
        Bytes& chunk = incoming.front();
        const std::size_t n = std::min(size, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), data);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        // A used-up chunk must go, because reading from it would return 0, which Recv takes for a
        // closed peer.
        if (chunk.empty()) incoming.pop_front();
        return static_cast<std::ptrdiff_t>(n);
    }
    void Close() override { closed = true; }
};

// Builds a block that packs to exactly the given size: 24 bytes go to overhead and the rest to one
// binary field, so 10000 means 9976 data bytes. The size must be at least 24.
CBlock BlockOfSize(int size) {
    CBlock block;
    const Bytes data(static_cast<std::size_t>(size - 24), 0x33);
    block.m_Fields.Add(CField(data.data(), static_cast<int>(data.size())));
    return block;
}

// Writes the mark and five little-endian 32-bit values by shifting, whatever the host's byte
// order. 16384 (0x4000) becomes 00 40 00 00.
Bytes Header(int length, int first, int more, int code, int count) {
    Bytes h = {0x42, 0, 0x50, 0, 0x53, 0};
    for (int v : {length, first, more, code, count}) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<BYTE>(static_cast<unsigned>(v) >> (8 * i)));
    }
    return h;
}

Bytes Ack() {
    return Header(26, 1, 0, protocol::kAck, 0);
}

// The top byte is made unsigned before the shift, since a value of 0x80 or more moved up 24 bits
// would not fit an int.
int ReadInt(const Bytes& b, std::size_t at) {
    return static_cast<int>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                            (static_cast<unsigned>(b[at + 3]) << 24));
}

TEST(Package, WithoutBlocksIsOneTwentySixBytePiece) {
    ScriptedStream stream;
    CPackage(protocol::request::kSysSettingOpen).Send(stream);
    // With no blocks, start + n equals the block count at once, so first is 1 and more is 0.
    EXPECT_EQ(stream.sent, Header(26, 1, 0, protocol::request::kSysSettingOpen, 0));
    EXPECT_EQ(CPackage(protocol::kAck).AllocGlobal(), Ack());
}

TEST(Package, LargePackagesTravelInAcknowledgedPieces) {
    // Blocks are never split, and a piece carries at most 16358 block bytes. In the last case
    // 16000 + 16000 is too much, so the first block travels alone; 16000 + 300 fits, but another
    // 100 would make 16400, so that block gets a third piece.
    struct Case {
        const char* name;
        std::vector<int> blockSizes;
        std::vector<int> pieceLengths;  // sent pieces, in order
    } const cases[] = {
        {"two 10000-byte blocks", {10000, 10000}, {26 + 10000, 26 + 10000}},
        {"exactly 16358 bytes", {10000, 6358}, {16384}},
        {"one byte over", {10000, 6359}, {26 + 10000, 26 + 6359}},
        {"three pieces", {16000, 16000, 300, 100}, {26 + 16000, 26 + 16300, 26 + 100}},
    };
    for (const Case& c : cases) {
        CPackage package(protocol::request::kUserOpen);
        for (int size : c.blockSizes) package.m_Blocks.Add(BlockOfSize(size));
        ScriptedStream stream;
        // The sender does not look at the acknowledgement's code.
        for (std::size_t i = 1; i < c.pieceLengths.size(); ++i)
            stream.incoming.push_back(Header(26, 1, 0, 0x777, 0));
        package.Send(stream);
        // A leftover would mean that the sender went on without waiting. One acknowledgement too
        // few would make Send throw, as the script then reports a closed peer.
        EXPECT_TRUE(stream.incoming.empty()) << c.name << ": every acknowledgement consumed";
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.pieceLengths.size(); ++i) {
            // Stops before the header reads below can run past the end of the sent bytes.
            ASSERT_LE(at + 26, stream.sent.size()) << c.name;
            EXPECT_EQ(ReadInt(stream.sent, at + 6), c.pieceLengths[i]) << c.name << " piece " << i;
            EXPECT_EQ(ReadInt(stream.sent, at + 10), i == 0 ? 1 : 0) << c.name;
            EXPECT_EQ(ReadInt(stream.sent, at + 14), i + 1 < c.pieceLengths.size() ? 1 : 0)
                << c.name;
            EXPECT_EQ(ReadInt(stream.sent, at + 18), protocol::request::kUserOpen) << c.name;
            at += static_cast<std::size_t>(c.pieceLengths[i]);
        }
        EXPECT_EQ(at, stream.sent.size()) << c.name;

        // The receiving side gets the same blocks back and acknowledges all but the last piece.
        ScriptedStream in;
        // Cuts the sent bytes at the expected lengths, so each piece arrives as its own chunk.
        std::size_t pos = 0;
        for (int length : c.pieceLengths) {
            in.incoming.emplace_back(
                stream.sent.begin() + static_cast<std::ptrdiff_t>(pos),
                stream.sent.begin() +
                    static_cast<std::ptrdiff_t>(pos + static_cast<std::size_t>(length)));
            pos += static_cast<std::size_t>(length);
        }
        CPackage back;
        back.Recv(in);
        EXPECT_EQ(back.m_nCode, protocol::request::kUserOpen);
        // Comparing images covers the code and all blocks in order, however the pieces were cut.
        EXPECT_EQ(back.AllocGlobal(), package.AllocGlobal()) << c.name;
        Bytes acks;
        const Bytes ack = Ack();
        for (std::size_t i = 1; i < c.pieceLengths.size(); ++i)
            acks.insert(acks.end(), ack.begin(), ack.end());
        // Three pieces give two acknowledgements, 52 bytes in all.
        EXPECT_EQ(in.sent, acks) << c.name;
    }
}

// The 100-byte block in front could be sent on its own. That nothing goes out shows that all
// blocks are measured before the first piece is written.
TEST(Package, SendRefusesABlockNoPieceCanCarryBeforeSendingAnything) {
    CPackage package(1);
    package.m_Blocks.Add(BlockOfSize(100));
    package.m_Blocks.Add(BlockOfSize(CPackage::kMaxBlockBytes + 1));
    ScriptedStream stream;
    try {
        package.Send(stream);
        FAIL();
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), tessaron::kErrSend);
    }
    EXPECT_TRUE(stream.sent.empty());
    EXPECT_FALSE(stream.closed);
}

TEST(Package, RecvAssemblesFragmentsAndDropsBytesBeyondThePiece) {
    CPackage package(protocol::kReplyError, CString(u"hello"));
    Bytes piece = package.AllocGlobal();
    ScriptedStream stream;
    // The first read is too short for the mark, and the second completes the mark but not the
    // length, so both must leave Recv waiting for more.
    stream.incoming.push_back(Bytes(piece.begin(), piece.begin() + 1));
    stream.incoming.push_back(Bytes(piece.begin() + 1, piece.begin() + 6));
    Bytes rest(piece.begin() + 6, piece.end());
    rest.push_back(0xEE);  // stray byte in the same read
    stream.incoming.push_back(rest);
    CPackage back;
    back.m_Blocks.Add(CBlock(5));  // the first piece replaces what the package held
    back.Recv(stream);
    EXPECT_EQ(back.m_nCode, protocol::kReplyError);
    ASSERT_EQ(back.m_Blocks.GetSize(), 1);
    EXPECT_EQ(back.m_Blocks[0].m_Fields.GetAt(0).GetString(), CString(u"hello"));
    // A single piece is also the last one, so no acknowledgement is due.
    EXPECT_TRUE(stream.sent.empty());
}

TEST(Package, RecvRefusesWhatIsNotAPieceAndClosesTheStream) {
    // Gives the errors fixed texts, with %1 taking the insert, so the descriptions can be
    // compared.
    CatalogForTest catalog(
        "0xC0001000 Source%0\n0xC0001001 [Heading] %0\n"
        "0xC003100B Bad piece: %1%0\n0xC0031008 Closed%0\n0xC003100A Receive failed: %1%0\n");
    // Announces 40 bytes but is cut to 20 below, so the peer closes while the piece is still
    // incomplete.
    Bytes goodHeader = Header(40, 1, 0, 7, 1);
    // The piece length, 38, is correct and passes CheckPiece; the failure has to come from
    // unpacking the blocks.
    Bytes shortBlock = Header(26 + 12, 1, 0, 7, 1);
    shortBlock.insert(shortBlock.end(),
                      {12, 0, 0, 0, 1, 0, 0x3f, 0, 5, 0, 0, 0});  // 5 fields, no bytes
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        int endError;
        DWORD code;
        const char16_t* description;  // expected part of the description
    } const cases[] = {
        {"http request",
         {{'G', 'E', 'T', ' ', '/', ' ', 'H'}},
         0,
         tessaron::kErrBadPiece,
         u"Bad piece: 47 45 54 20 2f 20 48"},
        {"length below 26",
         {Header(25, 1, 0, 7, 0)},
         0,
         tessaron::kErrBadPiece,
         u"Bad piece: 42 00"},
        {"length above 16384",
         {Header(16385, 1, 0, 7, 0)},
         0,
         tessaron::kErrBadPiece,
         u"Bad piece: 42 00"},
        {"blocks past the piece", {shortBlock}, 0, tessaron::kErrBadPiece, u"Bad piece: "},
        {"peer closed mid-piece",
         {Bytes(goodHeader.begin(), goodHeader.begin() + 20)},
         0,
         tessaron::kErrPeerClosed,
         u"Closed"},
        {"time-out", {}, ETIMEDOUT, tessaron::kErrReceive, u"Receive failed: 110"},
    };
    // Each case fails before any block is moved in, so the package must still have code 3 and its
    // one block. The 7-byte request fails on the mark alone, and the dump shows all bytes
    // received. The expected 110 is ETIMEDOUT's value on Linux.
    for (const Case& c : cases) {
        ScriptedStream stream;
        for (const Bytes& chunk : c.chunks) stream.incoming.push_back(chunk);
        stream.endError = c.endError;
        CPackage package(3);
        package.m_Blocks.Add(CBlock(9));
        try {
            package.Recv(stream);
            ADD_FAILURE() << c.name;
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), c.code) << c.name;
            // Find returns a position, so 0 or more means that the text occurs somewhere in the
            // description.
            EXPECT_GE(e.GetDescription().Find(CString(c.description)), 0)
                << c.name << ": " << e.what();
            EXPECT_EQ(e.GetSource(), CString(u"Source")) << c.name;
        }
        EXPECT_TRUE(stream.closed) << c.name;
        EXPECT_EQ(package.m_nCode, 3) << c.name;
        EXPECT_EQ(package.m_Blocks.GetSize(), 1) << c.name;
    }
}

TEST(Package, ImagesAndFilesRoundTripAndAppendToHeldBlocks) {
    TempFolder folder;
    CPackage package(0x300100, 42L);
    package.m_Blocks.Add(BlockOfSize(20000));  // images have no piece limit
    const CString path = PathText(folder / "p.bps");
    ASSERT_TRUE(package.Save(path));

    CPackage loaded;
    loaded.m_Blocks.Add(CBlock(77));
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.m_nCode, 0x300100);
    // One block held plus two loaded: loading appends blocks, unlike Recv, but replaces the code.
    ASSERT_EQ(loaded.m_Blocks.GetSize(), 3);
    EXPECT_EQ(loaded.m_Blocks[0].m_nType, 77);
    EXPECT_EQ(loaded.m_Blocks[1].m_Fields.GetAt(0).GetInt(), 42);

    const Bytes image = package.AllocGlobal();
    EXPECT_EQ(CPackage(image).AllocGlobal(), image);
    // The length field covers the whole image, here well above the stream limit of 16384.
    EXPECT_EQ(ReadInt(image, 6), static_cast<int>(image.size()));
}

TEST(Package, SaveAndLoadReportFailureAndRefuseCutImages) {
    TempFolder folder;
    const Bytes image = CPackage(5, CString(u"abc")).AllocGlobal();
    CPackage package(9);
    EXPECT_FALSE(package.Load(PathText(folder / "missing.bps")));
    // Save does not create missing folders.
    EXPECT_FALSE(package.Save(PathText(folder / "no/such/folder/x.bps")));
    // Cuts 0, 10 and 25 fall inside the header. Cut 26 leaves a whole header that promises one
    // block with no bytes behind it, and the last cut loses only the final byte.
    for (std::size_t cut :
         {std::size_t(0), std::size_t(10), std::size_t(25), std::size_t(26), image.size() - 1}) {
        const CString path = PathText(folder / "cut.bps");
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before Load opens it.
        std::ofstream(folder.Path() / "cut.bps", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(cut));
        EXPECT_FALSE(package.Load(path)) << cut;
        EXPECT_THROW(
            CPackage(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut))),
            CBPException);
    }
    // Checked after all the failed loads, so none of them may have left a code or a block behind.
    EXPECT_EQ(package.m_nCode, 9);
    EXPECT_EQ(package.m_Blocks.GetSize(), 0);
}

TEST(Package, DumpDataAndMark) {
    const BYTE bytes[] = {0x42, 0x00, 0x0A, 0xFF};
    // Two lower-case digits per byte, with single spaces between and none at the end.
    EXPECT_EQ(CPackage::DumpData(bytes, 3), CString(u"42 00 0a"));
    EXPECT_EQ(CPackage::DumpData(bytes + 2, 2), CString(u"0a ff"));
    EXPECT_EQ(CPackage::DumpData(bytes, 0), CString());
    const Bytes ack = Ack();
    EXPECT_TRUE(CPackage::IsBPSPackage(ack.data(), ack.size()));
    // Five bytes that agree with the mark are still too few to count as one.
    EXPECT_FALSE(CPackage::IsBPSPackage(ack.data(), 5));
    EXPECT_FALSE(CPackage::IsBPSPackage(bytes, 4));
}

}  // namespace

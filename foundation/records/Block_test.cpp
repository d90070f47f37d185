/*
 * Checks how blocks of fields turn into bytes and back. BlockOfSize and Pack build the inputs: the
 * first makes a block of a chosen packed size, the second sizes a buffer with GetBytesPack and
 * lets WriteToBuffer fill it. The packed bytes then go through Append or MeasureBlocks, which must
 * agree on the size and must refuse counts that the bytes cannot hold. Other tests cover how many
 * whole blocks fit in a given room and how records become blocks.
 */
#include "foundation/records/Block.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/OrganisationRecords.h"
#include "foundation/records/Package.h"

namespace {

using Bytes = std::vector<BYTE>;

// A block whose packed size is exactly `size` bytes (one raw field).
CBlock BlockOfSize(int size, int type = 0x3F0001) {
    CBlock block(type);
    // 24 is the 12-byte block header plus the 12-byte header of the single field, so size 100
    // leaves 76 data bytes. The size must be at least 24: a negative difference would turn into a
    // huge unsigned length.
    const Bytes data(static_cast<std::size_t>(size - 24), 0x5A);
    block.m_Fields.Add(CField(data.data(), static_cast<int>(data.size())));
    return block;
}

Bytes Pack(const CBlocks& blocks) {
    // The buffer has to be sized first, because WriteToBuffer gets a pointer and block range but
    // no buffer length.
    Bytes out(static_cast<std::size_t>(blocks.GetBytesPack(0, blocks.GetSize())));
    blocks.WriteToBuffer(out.data(), 0, blocks.GetSize());
    return out;
}

TEST(Block, EmptyBlockPacksAsTwelveBytes) {
    CBlock block;
    EXPECT_EQ(block.m_nType, CBlock::kParamType);
    Bytes out(12);
    EXPECT_EQ(block.WriteToBuffer(out.data()), 12);
    // Three little-endian 32-bit numbers: the packed size 12, the type 0x3F0001 and the field
    // count 0.
    EXPECT_EQ(out, (Bytes{12, 0, 0, 0, 1, 0, 0x3f, 0, 0, 0, 0, 0}));
}

TEST(Blocks, GetBlocksOfPieceCountsWholeBlocksThatFit) {
    CBlocks blocks;
    blocks.Add(BlockOfSize(100));
    blocks.Add(BlockOfSize(200));
    CBlocks big;
    big.Add(BlockOfSize(301));
    // The blocks take 100 and 200 bytes, so room 299 from block 0 holds one and room 300 holds
    // both. A start at or past the end gives 0, and so does a first block larger than the room,
    // since blocks are not split.
    struct Case {
        const CBlocks* blocks;
        int room, start, expected;
    } const cases[] = {
        {&blocks, 299, 0, 1}, {&blocks, 300, 0, 2}, {&blocks, 99, 0, 0}, {&blocks, 200, 1, 1},
        {&blocks, 300, 2, 0}, {&blocks, 300, 9, 0}, {&big, 300, 0, 0},   {&big, 301, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.blocks->GetBlocksOfPiece(c.room, c.start), c.expected)
            << c.room << " from " << c.start;
    }
    EXPECT_EQ(blocks.GetBytesPack(0, 2), 300);
}

TEST(Blocks, AppendReadsBackWhatWasWrittenAfterExistingBlocks) {
    CBlocks blocks;
    blocks.Add(BlockOfSize(40, 0x300100));
    CBlock mixed(0x300C05);
    mixed.m_Fields.Add(CField(CString(u"node")));
    mixed.m_Fields.Add(CField(CRect(1, 2, 3, 4)));
    blocks.Add(mixed);
    blocks.Add(CBlock());
    const Bytes packed = Pack(blocks);

    CBlocks back;
    // A block already in the list shows that Append adds behind it: the three blocks read land at
    // indices 1 to 3.
    back.Add(CBlock(0x1234));
    EXPECT_EQ(back.Append(packed.data(), 3, packed.size()), packed.size());
    ASSERT_EQ(back.GetSize(), 4);
    EXPECT_EQ(back[0].m_nType, 0x1234);
    EXPECT_EQ(back[1].m_nType, 0x300100);
    EXPECT_EQ(back[2].m_Fields.GetAt(0).GetString(), CString(u"node"));
    EXPECT_EQ(back[2].m_Fields.GetAt(1).GetRect(), CRect(1, 2, 3, 4));
    EXPECT_EQ(back[3].m_Fields.GetSize(), 0);
    EXPECT_EQ(back.GetBlockCount(0x300C05), 1);
    EXPECT_EQ(back.GetBlockCount(CBlock::kParamType), 1);
}

TEST(Blocks, AppendRefusesBlocksThatRunPastTheBytesAndKeepsTheList) {
    CBlocks blocks;
    blocks.Add(BlockOfSize(40));
    blocks.Add(BlockOfSize(30));
    const Bytes packed = Pack(blocks);
    CBlocks target;
    target.Add(CBlock(7));
    // Every cut of the bytes is refused; so are counts the bytes cannot hold.
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
        // The bytes are 40 + 30 long. A cut at 40 still holds the first block whole, yet the call
        // for two must throw without adding that one; the size check at the end of the test proves
        // it.
        EXPECT_THROW(target.Append(packed.data(), 2, cut), CBPException) << cut;
    }
    EXPECT_THROW(target.Append(packed.data(), 3, packed.size()), CBPException);
    EXPECT_THROW(target.Append(packed.data(), -1, packed.size()), CBPException);
    EXPECT_THROW(target.Append(packed.data(), 0x7FFFFFFF, packed.size()), CBPException);
    Bytes hugeFieldCount = packed;
    // Bytes 8 to 11 hold the first block's field count. Changing the lowest and the highest turns
    // 1 into 0x7F0000FF, which is still positive as a signed number.
    hugeFieldCount[8] = 0xff;
    hugeFieldCount[11] = 0x7f;
    EXPECT_THROW(target.Append(hugeFieldCount.data(), 1, hugeFieldCount.size()), CBPException);
    ASSERT_EQ(target.GetSize(), 1);
    EXPECT_EQ(target[0].m_nType, 7);
}

TEST(Blocks, AddBPItemsFillsOneBlockPerRecordInOrder) {
    CBlocks blocks;
    blocks.Add(CBlock());
    const CArray<CBUser> none;
    // Without records the result is still the index where the first new block would stand, here 1,
    // and the list does not grow.
    EXPECT_EQ(blocks.AddBPItems(none), 1);
    EXPECT_EQ(blocks.GetSize(), 1);

    CArray<CBUser> users;
    users.SetSize(2);
    users[0].USER_Account = u"ann";
    users[1].USER_Account = u"bob";
    EXPECT_EQ(blocks.AddBPItems(users), 1);
    ASSERT_EQ(blocks.GetSize(), 3);
    EXPECT_EQ(blocks[2].m_nType, CBUser::kBlockType);
    EXPECT_EQ(blocks[2].m_Fields.GetSize(), 20);
    EXPECT_EQ(blocks[2].m_Fields.GetAt(0).GetString(), CString(u"bob"));
    EXPECT_EQ(blocks.AddBPItem(CBGroup()), 3);
    EXPECT_EQ(blocks[3].m_nType, CBGroup::kBlockType);
}

// The in-memory form of received blocks: blocks of many small fields take about twice their
// bytes or less; many blocks with few or no fields cost their block objects, and the measure
// says so (the server refuses requests past two and a half times their bytes and 64 KiB).
TEST(Blocks, MeasureTellsTheMemoryOfWhatAppendWouldBuild) {
    // Each block packs to 12 + fields * (12 + bytes), so a record-like one takes 12 + 20 * 32 =
    // 652 bytes.
    auto packed = [](int blocks, int fields, int bytes) {
        CBlocks list;
        const Bytes data(static_cast<std::size_t>(bytes), 0x41);
        for (int b = 0; b < blocks; ++b) {
            CBlock block;
            for (int f = 0; f < fields; ++f) block.m_Fields.Add(CField(data.data(), bytes));
            list.Add(block);
        }
        return Pack(list);
    };
    struct Case {
        const char* name;
        int blocks, fields, bytes;
        double most;  // memory per byte at most
    };
    const Case cases[] = {
        {"empty fields, full blocks", 10, (CPackage::kMaxBlockBytes - 12) / 12, 0, 2.01},
        {"record-like fields", 100, 20, 20, 1.5},
        {"blocks without fields", 10000, 0, 0, 2.7},
        {"one empty field each", 10000, 1, 0, 3.4},
    };
    for (const Case& c : cases) {
        const Bytes bytes = packed(c.blocks, c.fields, c.bytes);
        const tessaron::BlocksMeasure m =
            tessaron::MeasureBlocks(bytes.data(), c.blocks, bytes.size());
        EXPECT_EQ(m.bytes, bytes.size()) << c.name;
        EXPECT_EQ(m.blocks, static_cast<std::size_t>(c.blocks)) << c.name;
        EXPECT_EQ(m.fields, static_cast<std::size_t>(c.blocks * c.fields)) << c.name;
        EXPECT_LE(static_cast<double>(m.memory), c.most * static_cast<double>(m.bytes)) << c.name;
        // The lower bound keeps each limit tight: 10000 blocks without fields are 120000 bytes, so
        // their measure must lie above 294000 and at most at 324000.
        EXPECT_GT(static_cast<double>(m.memory), (c.most - 0.25) * static_cast<double>(m.bytes))
            << c.name;
        CBlocks built;
        EXPECT_EQ(built.Append(bytes.data(), c.blocks, bytes.size()), bytes.size()) << c.name;
        EXPECT_EQ(Pack(built), bytes) << c.name;
    }
    const Bytes cut = packed(2, 3, 4);
    // Two blocks of three 4-byte fields take 2 * (12 + 3 * 16) = 120 bytes. With 119 the last
    // field is cut short, and a count of 3 asks for a block beyond the end.
    EXPECT_THROW(tessaron::MeasureBlocks(cut.data(), 2, cut.size() - 1), CBPException);
    EXPECT_THROW(tessaron::MeasureBlocks(cut.data(), 3, cut.size()), CBPException);
}

}  // namespace

// CBlock and CBlocks: a block type with its field list, and the ordered block list of a package.
//
// Packed block, little-endian, no padding:
//   offset 0   int32  total length in bytes (12 + the packed fields); writers fill it, readers
//                     walk the fields instead
//   offset 4   int32  block type (0x3F0001 parameter block, 0x3FFFFF exception block, 0x30GGNN
//                     a record)
//   offset 8   int32  field count
//   offset 12  the packed fields (Field.h)
// A block list packs as its blocks one after another; the count travels in the piece header.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "foundation/records/Field.h"
#include "platform/containers/Arrays.h"
#include "platform/text/Types.h"

class CBPItem;

namespace tessaron {

// What reading a packed block list would take: its bytes, and an estimate of the memory its
// blocks, fields and their allocations take once read (CBlocks::Append), counting each heap
// allocation as the allocator rounds it.
struct BlocksMeasure {
    std::size_t bytes = 0;  // packed bytes of the blocks
    std::size_t blocks = 0;
    std::size_t fields = 0;
    std::size_t memory = 0;  // bytes the blocks take in memory once read
};

// Checks that `count` packed blocks lie within `available` bytes and measures them. Throws
// CBPException kErrBadPiece when they do not fit.
BlocksMeasure MeasureBlocks(const BYTE* p, int count, std::size_t available);

}  // namespace tessaron

class CBlock final {
public:
    static constexpr LONG kParamType = 0x3F0001;
    static constexpr LONG kExceptionType = 0x3FFFFF;
    static constexpr int kHeaderSize = 12;

    CBlock() { Reset(); }
    explicit CBlock(int type) : m_nType(type) {}
    CBlock(const CBlock&) = default;
    CBlock& operator=(const CBlock&) = default;
    CBlock(CBlock&&) noexcept = default;
    CBlock& operator=(CBlock&&) noexcept = default;
    ~CBlock() = default;

    // Reads one packed block from at most `available` bytes; returns its packed size. Throws
    // CBPException kErrBadPiece (block unchanged) when it does not fit in the bytes.
    std::size_t Init(const BYTE* p, std::size_t available);
    int GetBytesPack() const { return kHeaderSize + m_Fields.GetBytesPack(); }
    // Writes GetBytesPack() bytes; returns that count.
    int WriteToBuffer(BYTE* out) const;

    LONG m_nType = kParamType;
    CFields m_Fields;

private:
    void Reset() { m_nType = kParamType; }
};

class CBlocks final : public CArray<CBlock> {
public:
    CBlocks() = default;
    CBlocks(const CBlocks&) = default;
    CBlocks& operator=(const CBlocks&) = default;
    CBlocks(CBlocks&&) noexcept = default;
    CBlocks& operator=(CBlocks&&) noexcept = default;
    ~CBlocks() = default;

    // Appends `count` packed blocks read from at most `available` bytes; returns the bytes read.
    // All or nothing: throws CBPException kErrBadPiece, with the list unchanged, when the blocks do
    // not fit in the bytes. The fields of all these blocks share one allocation (Field.h).
    std::size_t Append(const BYTE* p, int count, std::size_t available);
    using CArray<CBlock>::Append;
    // Room for `count` blocks in all, so that appending up to it does not move the list.
    void Reserve(int count);

    // Writes blocks start .. start + count - 1 packed; returns count.
    int WriteToBuffer(BYTE* out, int start, int count) const;
    int GetBytesPack(int start, int count) const;
    // How many whole blocks from `start` fit in `room` bytes; 0 when start is past the end or the
    // first block alone is larger.
    int GetBlocksOfPiece(int room, int start) const;
    int GetBlockCount(int type) const;

    // Appends a parameter block filled by the record's GetBlock; returns its index.
    int AddBPItem(const CBPItem& item);
    // Appends one block per element of any range of records, in order, growing the list once;
    // returns the index of the first new block (the old count).
    template <class Range>
    int AddBPItems(const Range& items) {
        using Item = std::remove_cvref_t<decltype(*std::begin(items))>;
        static_assert(std::is_base_of_v<CBPItem, Item>, "AddBPItems takes records");
        const int first = GetSize();
        const auto n = static_cast<int>(std::distance(std::begin(items), std::end(items)));
        if (n == 0) return first;
        SetSize(first + n);
        int i = first;
        for (const auto& item : items) FillBlock(item, &ElementAt(i++));
        return first;
    }

private:
    static void FillBlock(const CBPItem& item, CBlock* block);
};

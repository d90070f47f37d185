/*
 * Reads and writes packed blocks, singly and as lists. MeasureBlocks walks a received list and
 * checks its bounds without building anything; CBlocks::Append relies on that pass, then builds
 * the blocks with all their fields in one shared slab. The sending side uses GetBlocksOfPiece to
 * find how many whole blocks fit, and WriteToBuffer to pack them.
 */
#include "foundation/records/Block.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/BPItem.h"
#include "foundation/records/Wire.h"

using namespace tessaron::wire;

std::size_t CBlock::Init(const BYTE* p, std::size_t available) {
    // Must come before the header reads below, which touch the first 12 bytes.
    if (available < static_cast<std::size_t>(kHeaderSize)) tessaron::ThrowMalformed(p, available);
    const LONG type = GetI32(p + 4);
    const std::int32_t count = GetI32(p + 8);
    // Fields are read into a local list and moved in only on success, so a throw leaves this block
    // as it was.
    CFields fields;
    const std::size_t used = fields.Init(p + kHeaderSize, count, available - kHeaderSize);
    m_nType = type;
    m_Fields = std::move(fields);
    return kHeaderSize + used;
}

int CBlock::WriteToBuffer(BYTE* out) const {
    PutI32(out, GetBytesPack());
    PutI32(out + 4, m_nType);
    PutI32(out + 8, m_Fields.GetSize());
    return kHeaderSize + m_Fields.WriteToBuffer(out + kHeaderSize);
}

namespace {

// A heap allocation of `size` bytes as the allocator counts it: 8 bytes of its own, rounded up
// to 16, at least 32.
std::size_t HeapBytes(std::size_t size) {
    // Size 24 gives 32, size 25 gives 48 and size 100 gives 112.
    return std::max<std::size_t>(32, (size + 8 + 15) & ~std::size_t{15});
}

}  // namespace

namespace tessaron {

BlocksMeasure MeasureBlocks(const BYTE* p, int count, std::size_t available) {
    // Every block needs at least its header, so 30 bytes can hold no more than 2 blocks and a
    // count of 3 is refused before the loop. Dividing avoids an overflow that multiplying the
    // count could cause.
    if (count < 0 || static_cast<std::size_t>(count) > available / CBlock::kHeaderSize)
        ThrowMalformed(p, available);
    BlocksMeasure m;
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (available - pos < static_cast<std::size_t>(CBlock::kHeaderSize))
            ThrowMalformed(p, available);
        const std::int32_t fields = GetI32(p + pos + 8);
        pos += CBlock::kHeaderSize;
        pos += detail::MeasureFields(p + pos, fields, available - pos);
        m.fields += static_cast<std::size_t>(fields);
        m.memory += sizeof(CBlock) +
                    (fields > 0 ? HeapBytes(static_cast<std::size_t>(fields) * sizeof(CField)) : 0);
    }
    m.bytes = pos;
    m.blocks = static_cast<std::size_t>(count);
    // The slab holds fields only: two blocks with 20 and 30 bytes of fields end at 74, less 24 for
    // the headers, giving 50.
    const std::size_t packedFields = pos - m.blocks * CBlock::kHeaderSize;
    if (m.fields > 0) m.memory += HeapBytes(detail::FieldSlab::Bytes(packedFields, m.fields));
    return m;
}

}  // namespace tessaron

std::size_t CBlocks::Append(const BYTE* p, int count, std::size_t available) {
    // Throws before the list is touched; the loop below has no bounds checks of its own and
    // depends on this call.
    const tessaron::BlocksMeasure m = tessaron::MeasureBlocks(p, count, available);
    if (count == 0) return 0;
    std::vector<CBlock>& list = Vector();
    if (list.capacity() - list.size() < static_cast<std::size_t>(count)) {
        // At least doubles the capacity, so many small appends do not move the list each time: 10
        // blocks in a full list of 10 plus 3 more reserves 20, not 13.
        list.reserve(std::max(list.size() + static_cast<std::size_t>(count), list.capacity() * 2));
    }
    const std::size_t before = list.size();
    try {
        // Stays empty when no block has fields; the inner loop, the one place that uses it, then
        // never runs.
        std::optional<tessaron::detail::FieldSlab> slab;
        if (m.fields > 0) slab.emplace(m.bytes - m.blocks * CBlock::kHeaderSize, m.fields);
        std::size_t pos = 0;
        for (int i = 0; i < count; ++i) {
            CBlock& block = list.emplace_back(static_cast<int>(GetI32(p + pos + 4)));
            const std::int32_t fields = GetI32(p + pos + 8);
            pos += CBlock::kHeaderSize;
            std::vector<CField>& out = block.m_Fields.Vector();
            out.reserve(static_cast<std::size_t>(fields));
            for (std::int32_t f = 0; f < fields; ++f) {
                const std::size_t size = tessaron::detail::PackedFieldSize(p + pos);
                out.push_back(slab->Add(p + pos, size));
                pos += size;
            }
        }
    } catch (...) {
        // Drops the blocks added so far, which keeps the all-or-nothing promise; the larger
        // capacity may remain.
        list.resize(before);
        throw;
    }
    return m.bytes;
}

void CBlocks::Reserve(int count) {
    // A negative count would turn into a huge size in the cast.
    if (count > 0) Vector().reserve(static_cast<std::size_t>(count));
}

int CBlocks::WriteToBuffer(BYTE* out, int start, int count) const {
    int pos = 0;
    for (int i = start; i < start + count; ++i) pos += GetAt(i).WriteToBuffer(out + pos);
    // Returns the number of blocks, unlike CBlock::WriteToBuffer, which returns bytes; the byte
    // total comes from GetBytesPack.
    return count;
}

int CBlocks::GetBytesPack(int start, int count) const {
    int total = 0;
    for (int i = start; i < start + count; ++i) total += GetAt(i).GetBytesPack();
    return total;
}

int CBlocks::GetBlocksOfPiece(int room, int start) const {
    if (start < 0) return 0;
    int total = 0;
    int n = 0;
    for (int i = start; i < GetSize(); ++i) {
        total += GetAt(i).GetBytesPack();
        // Stops at the first block that does not fit, even if a later one would, so order is kept.
        // Room 100 with sizes 40, 50 and 30 gives totals 40, 90, 120 and a result of 2.
        if (total > room) break;
        ++n;
    }
    return n;
}

int CBlocks::GetBlockCount(int type) const {
    int n = 0;
    for (const CBlock& b : *this) n += b.m_nType == type ? 1 : 0;
    return n;
}

int CBlocks::AddBPItem(const CBPItem& item) {
    const int index = Add(CBlock());
    // The element is looked up after Add, which may have moved the list. A record that does not
    // override GetBlock leaves an empty parameter block.
    item.GetBlock(&ElementAt(index));
    return index;
}

void CBlocks::FillBlock(const CBPItem& item, CBlock* block) {
    item.GetBlock(block);
}

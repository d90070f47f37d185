/*
 * Gathers a request's pieces as raw block bytes and builds the package once they are in, while a
 * second class tracks how many bytes each holder has. Add measures a piece before keeping it, and
 * its running sums let MemoryWithinBounds judge the built size before BuildInto spends that
 * memory. The budget keeps a map by holder and a set by size, which must change together.
 */
#include "server/shell/IncompleteRequest.h"

#include "foundation/records/BPException.h"

namespace tessaron::server {

IncompleteRequest::AddResult IncompleteRequest::Add(const BYTE* piece, const PieceHeader& header,
                                                    std::size_t limit) {
    // Clearing comes before the checks, so a refused first piece still drops the earlier request,
    // while a refused later piece leaves the kept ones.
    if (header.first) Clear();
    const BYTE* blocks = piece + CPackage::kHeaderSize;
    const std::size_t size = static_cast<std::size_t>(header.length) - CPackage::kHeaderSize;
    BlocksMeasure m;
    try {
        m = MeasureBlocks(blocks, header.count, size);
    } catch (const CBPException&) {
        return AddResult::kMalformed;
    }
    if (m_bytes + m.bytes > limit) return AddResult::kTooLarge;
    Piece& kept = m_pieces.emplace_back();
    kept.count = header.count;
    kept.blocks.assign(blocks, blocks + m.bytes);
    m_code = header.code;
    m_bytes += m.bytes;
    m_blocks += m.blocks;
    m_memory += m.memory;
    return AddResult::kOk;
}

bool IncompleteRequest::MemoryWithinBounds() const {
    // The densest form a record takes, blocks full of empty fields, costs twice its bytes; only
    // floods of blocks with hardly a field cost more (up to three and a half times).
    constexpr std::size_t kSlack = 64u << 10;
    // Both sides are doubled to keep the factor 2.5 in integers: 100000 bytes allow (500000 +
    // 131072) / 2 = 315536 of memory.
    return 2 * m_memory <= 5 * m_bytes + 2 * kSlack;
}

void IncompleteRequest::BuildInto(CPackage& request) {
    request.m_nCode = m_code;
    request.m_Blocks = CBlocks();
    request.m_Blocks.Reserve(static_cast<int>(m_blocks));
    for (Piece& piece : m_pieces) {
        request.m_Blocks.Append(piece.blocks.data(), piece.count, piece.blocks.size());
        piece.blocks = std::vector<BYTE>();  // each piece goes as soon as its blocks are built
    }
    Clear();
}

void IncompleteRequest::Clear() {
    m_pieces = std::vector<Piece>();
    m_code = 0;
    m_bytes = 0;
    m_blocks = 0;
    m_memory = 0;
}

void InputBudget::Set(Holder holder, std::size_t bytes) {
    auto it = m_byHolder.find(holder);
    if (it != m_byHolder.end()) {
        if (it->second == bytes) return;
        m_total -= it->second;
        // The set's key contains the old size, so it must go before it->second changes.
        m_bySize.erase({it->second, holder});
        if (bytes == 0) {
            m_byHolder.erase(it);
            return;
        }
        it->second = bytes;
    } else {
        if (bytes == 0) return;
        m_byHolder.emplace(holder, bytes);
    }
    m_total += bytes;
    m_bySize.emplace(bytes, holder);
}

std::pair<InputBudget::Holder, std::size_t> InputBudget::Largest() const {
    if (m_bySize.empty()) return {nullptr, 0};
    const auto& [bytes, holder] = *m_bySize.rbegin();
    return {holder, bytes};
}

}  // namespace tessaron::server

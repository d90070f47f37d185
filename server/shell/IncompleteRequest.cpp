#include "server/shell/IncompleteRequest.h"

#include "foundation/records/BPException.h"

namespace tessaron::server {

IncompleteRequest::AddResult IncompleteRequest::Add(const BYTE* piece, const PieceHeader& header,
                                                    std::size_t limit) {
    if (header.first) Clear();
    const BYTE* blocks = piece + CPackage::kHeaderSize;
    const std::size_t size = static_cast<std::size_t>(header.length) - CPackage::kHeaderSize;
    BlocksMeasure m;
    try {
        m = MeasureBlocks(blocks, header.count, size);
    } catch (const CBPException&) {
        return AddResult::kMalformed;
    }
    if (bytes_ + m.bytes > limit) return AddResult::kTooLarge;
    Piece& kept = pieces_.emplace_back();
    kept.count = header.count;
    kept.blocks.assign(blocks, blocks + m.bytes);
    code_ = header.code;
    bytes_ += m.bytes;
    blocks_ += m.blocks;
    memory_ += m.memory;
    return AddResult::kOk;
}

bool IncompleteRequest::MemoryWithinBounds() const {
    // The densest form a record takes, blocks full of empty fields, costs twice its bytes; only
    // floods of blocks with hardly a field cost more (up to three and a half times).
    constexpr std::size_t kSlack = 64u << 10;
    return 2 * memory_ <= 5 * bytes_ + 2 * kSlack;
}

void IncompleteRequest::BuildInto(CPackage& request) {
    request.m_nCode = code_;
    request.m_Blocks = CBlocks();
    request.m_Blocks.Reserve(static_cast<int>(blocks_));
    for (Piece& piece : pieces_) {
        request.m_Blocks.Append(piece.blocks.data(), piece.count, piece.blocks.size());
        piece.blocks = std::vector<BYTE>();  // each piece goes as soon as its blocks are built
    }
    Clear();
}

void IncompleteRequest::Clear() {
    pieces_ = std::vector<Piece>();
    code_ = 0;
    bytes_ = 0;
    blocks_ = 0;
    memory_ = 0;
}

void InputBudget::Set(Holder holder, std::size_t bytes) {
    auto it = byHolder_.find(holder);
    if (it != byHolder_.end()) {
        if (it->second == bytes) return;
        total_ -= it->second;
        bySize_.erase({it->second, holder});
        if (bytes == 0) {
            byHolder_.erase(it);
            return;
        }
        it->second = bytes;
    } else {
        if (bytes == 0) return;
        byHolder_.emplace(holder, bytes);
    }
    total_ += bytes;
    bySize_.emplace(bytes, holder);
}

std::pair<InputBudget::Holder, std::size_t> InputBudget::Largest() const {
    if (bySize_.empty()) return {nullptr, 0};
    const auto& [bytes, holder] = *bySize_.rbegin();
    return {holder, bytes};
}

}  // namespace tessaron::server

// IncompleteRequest and InputBudget: how the socket server holds the requests that have not
// arrived whole, and how much of them it holds over all connections.
//
// The pieces of a request are kept as they came off the wire (their blocks' bytes, checked as
// each piece arrives), and become a CPackage only when the last piece is in: a request that is
// still arriving costs its own bytes, not the larger in-memory form of its blocks. When the
// request is whole, the in-memory form it would take is known before it is built: about twice
// its bytes for the densest records (blocks full of empty fields), less for others. A request
// whose form would take more than two and a half times its bytes (and 64 KiB), a flood of
// blocks with hardly a field, is refused instead of built.
//
// InputBudget adds up what every connection holds of its incomplete request (the pieces kept and
// the bytes of the piece being received) and names the connection that holds the most, which the
// server closes when the sum passes the budget.
//
// Thread safety: both belong to the socket server's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/records/Package.h"

namespace tessaron::server {

class IncompleteRequest {
public:
    enum class AddResult {
        kOk,
        kMalformed,  // the piece's blocks run past it
        kTooLarge,   // the request's blocks would pass the limit
    };

    // Takes the blocks of one whole piece (`piece` holds header.length bytes). A first piece
    // starts the request afresh. Nothing is kept when the result is not kOk.
    AddResult Add(const BYTE* piece, const PieceHeader& header, std::size_t limit);

    // Block bytes kept.
    std::size_t Bytes() const { return m_bytes; }
    // The memory the request's blocks would take once built.
    std::size_t Memory() const { return m_memory; }
    // Whether the built request may take that memory: at most two and a half times its bytes
    // and 64 KiB more.
    bool MemoryWithinBounds() const;

    // Builds the request into `request` (its code from the last piece) and lets the pieces go.
    void BuildInto(CPackage& request);
    void Clear();

private:
    struct Piece {
        int count = 0;
        std::vector<BYTE> blocks;
    };
    std::vector<Piece> m_pieces;
    LONG m_code = 0;
    std::size_t m_bytes = 0;
    std::size_t m_blocks = 0;
    std::size_t m_memory = 0;
};

class InputBudget {
public:
    using Holder = const void*;

    explicit InputBudget(std::size_t limit) : m_limit(limit) {}

    // What `holder` holds now (0 removes it).
    void Set(Holder holder, std::size_t bytes);
    std::size_t Total() const { return m_total; }
    std::size_t Limit() const { return m_limit; }
    bool Over() const { return m_total > m_limit; }
    // The holder of the most bytes (null when none holds any) and how many.
    std::pair<Holder, std::size_t> Largest() const;

private:
    std::size_t m_limit;
    std::size_t m_total = 0;
    std::set<std::pair<std::size_t, Holder>> m_bySize;
    std::unordered_map<Holder, std::size_t> m_byHolder;
};

}  // namespace tessaron::server

// CPackage: one message of the system (a 32-bit code and an ordered block list), its piece
// format, the blocking Send/Recv over a ByteStream, and the file and memory images.
//
// Piece (at most 16384 bytes on a stream), little-endian, no padding:
//   offset 0   6 bytes  mark: UTF-16LE "BPS" (42 00 50 00 53 00)
//   offset 6   int32    piece length, header included (26 + the packed blocks of this piece)
//   offset 10  int32    first flag: 1 when the piece begins with block 0
//   offset 14  int32    more flag: 1 when later pieces follow
//   offset 18  int32    package code (the same in every piece)
//   offset 22  int32    number of blocks in this piece
//   offset 26  the packed blocks (Block.h)
// Every piece but the last is answered by the receiver with an acknowledgement package
// (code protocol::kAck, no blocks: one 26-byte piece). A file or memory image is one piece
// holding all blocks, whatever its size.
//
// Thread safety: a package is a plain value; a stream carries one exchange at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/records/Block.h"
#include "platform/stream/ByteStream.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron {

struct PieceHeader {
    LONG length = 0;
    LONG first = 0;
    LONG more = 0;
    LONG code = 0;
    LONG count = 0;
};

enum class PieceState { kIncomplete, kComplete, kMalformed };

// Looks at the bytes received so far for one piece: kMalformed as soon as the mark or the length
// is wrong (length below 26 or above 16384), kComplete when the whole piece is in (the header is
// then filled), else kIncomplete.
PieceState CheckPiece(const BYTE* data, std::size_t size, PieceHeader* header);

}  // namespace tessaron

class CPackage {
public:
    static constexpr int kHeaderSize = 26;
    static constexpr int kMaxPieceSize = 16384;
    // The most block bytes one piece can carry.
    static constexpr int kMaxBlockBytes = kMaxPieceSize - kHeaderSize;
    static constexpr int kRecvChunk = 2048;

    CPackage() = default;
    explicit CPackage(int code) : m_nCode(code) {}
    // The code and one parameter block with one positional integer field.
    CPackage(int code, long value);
    // The code and one parameter block with one positional text field.
    CPackage(int code, const CString& text);
    // Takes in an image (AllocGlobal's form). Throws CBPException kErrBadPiece when the image is
    // short or its blocks run past its end.
    explicit CPackage(const std::vector<BYTE>& image);
    CPackage(const CPackage&) = default;
    CPackage& operator=(const CPackage&) = default;
    CPackage(CPackage&&) noexcept = default;
    CPackage& operator=(CPackage&&) noexcept = default;
    virtual ~CPackage() = default;

    // Sends the package in pieces, waiting for the peer's acknowledgement after every piece but the
    // last. A block larger than a piece can carry is refused with kErrSend (insert EMSGSIZE)
    // before anything is sent, the stream left open. A failing send closes the stream and throws
    // kErrSend with the error number; a failing acknowledgement receive throws as Recv does.
    virtual void Send(tessaron::ByteStream& stream) const;
    // Receives one package into this object, acknowledging every piece but the last. The first
    // piece replaces the blocks held. Every failure closes the stream and throws: kErrPeerClosed
    // peer closed, kErrReceive receive failed or timed out (insert: error number), kErrBadPiece
    // bytes that are not a well-formed piece (insert: hexadecimal dump).
    virtual void Recv(tessaron::ByteStream& stream);
    // Writes the image to the file (created or truncated). FALSE when it cannot be written.
    virtual BOOL Save(const CString& path) const;
    // Reads a file image and appends its blocks. FALSE, package unchanged, when the file cannot be
    // read or is not a whole image.
    virtual BOOL Load(const CString& path);

    // Sets the code from a piece of `size` bytes and appends its blocks. Throws kErrBadPiece,
    // package unchanged, when the piece is short or its blocks run past its end.
    void Append(const BYTE* piece, std::size_t size);

    // Writes one piece with the blocks from `start` that fit in `room` bytes; stores the piece
    // length through `length` when not null; returns the number of blocks written.
    int GetPieceOfPack(BYTE* out, int room, int start, int* length) const;
    int GetBlocksOfPiece(int room, int start) const {
        return m_Blocks.GetBlocksOfPiece(room - kHeaderSize, start);
    }
    int GetBytesPack(int start, int count) const {
        return kHeaderSize + m_Blocks.GetBytesPack(start, count);
    }
    int GetBytesPack() const { return GetBytesPack(0, m_Blocks.GetSize()); }

    static CString DumpData(const BYTE* data, int length);
    // TRUE when at least 6 bytes are given and they are the mark.
    static BOOL IsBPSPackage(const BYTE* data, std::size_t size);

    // The image: one piece holding every block (first 1, more 0).
    std::vector<BYTE> AllocGlobal() const;

    LONG m_nCode = 0;
    CBlocks m_Blocks;
};

/*
 * Turns a package into pieces and back, over a stream or as one image in memory or in a file. Send
 * cuts the block list into pieces with GetPieceOfPack and waits for a package from the peer
 * between them; Recv collects bytes until CheckPiece finds a whole piece, unpacks it and answers.
 * Save and Load use the same piece layout through AllocGlobal and Append, without the stream's
 * size limit. Sender and receiver must keep in step, since each piece but the last needs its
 * answer before the next one goes out.
 */
#include "foundation/records/Package.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Wire.h"

using namespace tessaron::wire;

namespace {

constexpr BYTE kMark[6] = {0x42, 0x00, 0x50, 0x00, 0x53, 0x00};

// Goes through UTF-8, which POSIX file systems take as plain bytes.
std::filesystem::path LocalPath(const CString& path) {
    return std::filesystem::path(path.ToUtf8());
}

}  // namespace

namespace tessaron {

PieceState CheckPiece(const BYTE* data, std::size_t size, PieceHeader* header) {
    // The mark is tested as soon as 6 bytes are in, so foreign data fails at once instead of
    // waiting for a length that may never be reached.
    if (size >= 6 && !CPackage::IsBPSPackage(data, size)) return PieceState::kMalformed;
    if (size < 10) return PieceState::kIncomplete;
    const LONG length = GetI32(data + 6);
    // The lower bound keeps the header reads below inside the data. The upper bound matches Recv's
    // buffer, so an incomplete piece still has room to grow there.
    if (length < CPackage::kHeaderSize || length > CPackage::kMaxPieceSize)
        return PieceState::kMalformed;
    if (size < static_cast<std::size_t>(length)) return PieceState::kIncomplete;
    if (header) {
        header->length = length;
        header->first = GetI32(data + 10);
        header->more = GetI32(data + 14);
        header->code = GetI32(data + 18);
        header->count = GetI32(data + 22);
    }
    return PieceState::kComplete;
}

}  // namespace tessaron

CPackage::CPackage(int code, long value) : m_nCode(code) {
    CBlock block;
    block.m_Fields.Add(CField(value));
    m_Blocks.Add(std::move(block));
}

CPackage::CPackage(int code, const CString& text) : m_nCode(code) {
    CBlock block;
    block.m_Fields.Add(CField(text));
    m_Blocks.Add(std::move(block));
}

CPackage::CPackage(const std::vector<BYTE>& image) {
    Append(image.data(), image.size());
}

void CPackage::Append(const BYTE* piece, std::size_t size) {
    if (size < static_cast<std::size_t>(kHeaderSize)) tessaron::ThrowMalformed(piece, size);
    const LONG code = GetI32(piece + 18);
    m_Blocks.Append(piece + kHeaderSize, GetI32(piece + 22), size - kHeaderSize);
    // Set last, so that a throw while unpacking the blocks leaves the old code in place.
    m_nCode = code;
}

// Here start and n count blocks, not bytes. Two 10000-byte blocks with 16384 bytes of room give n
// = 1 at start 0 (length 10026, first 1, more 1), then n = 1 at start 1 (first 0, more 0). The
// buffer must hold the header even when no block fits.
int CPackage::GetPieceOfPack(BYTE* out, int room, int start, int* length) const {
    const int n = GetBlocksOfPiece(room, start);
    const int size = GetBytesPack(start, n);
    std::copy(std::begin(kMark), std::end(kMark), out);
    PutI32(out + 6, size);
    PutI32(out + 10, start == 0 ? 1 : 0);
    PutI32(out + 14, start + n != m_Blocks.GetSize() ? 1 : 0);
    PutI32(out + 18, m_nCode);
    PutI32(out + 22, n);
    int pos = kHeaderSize;
    for (int i = start; i < start + n; ++i) pos += m_Blocks[i].WriteToBuffer(out + pos);
    if (length) *length = size;
    return n;
}

void CPackage::Send(tessaron::ByteStream& stream) const {
    // A block that no piece can carry would make the piece loop send empty pieces for ever.
    for (const CBlock& block : m_Blocks) {
        if (block.GetBytesPack() > kMaxBlockBytes)
            throw CBPException(tessaron::kErrSend, static_cast<int>(EMSGSIZE));
    }
    std::vector<BYTE> buffer(kMaxPieceSize);
    int start = 0;
    // The body runs at least once, so a package without blocks still sends its 26-byte header.
    for (;;) {
        int length = 0;
        const int n = GetPieceOfPack(buffer.data(), kMaxPieceSize, start, &length);
        if (const int error = stream.SendAll(buffer.data(), static_cast<std::size_t>(length))) {
            stream.Close();
            throw CBPException(tessaron::kErrSend, error);
        }
        start += n;
        if (start >= m_Blocks.GetSize()) return;  // the final piece is never acknowledged
        CPackage ack;
        ack.Recv(stream);
    }
}

void CPackage::Recv(tessaron::ByteStream& stream) {
    std::vector<BYTE> buffer(kMaxPieceSize);
    std::size_t received = 0;
    for (;;) {
        // Never asks for more than the buffer has left.
        const std::size_t want = std::min<std::size_t>(kRecvChunk, buffer.size() - received);
        int error = 0;
        const std::ptrdiff_t got = stream.Receive(buffer.data() + received, want, &error);
        if (got == 0) {
            stream.Close();
            throw CBPException(tessaron::kErrPeerClosed);
        }
        if (got < 0) {
            stream.Close();
            throw CBPException(tessaron::kErrReceive, error);
        }
        received += static_cast<std::size_t>(got);
        tessaron::PieceHeader header;
        const tessaron::PieceState state = tessaron::CheckPiece(buffer.data(), received, &header);
        if (state == tessaron::PieceState::kMalformed) {
            stream.Close();
            throw CBPException(tessaron::kErrBadPiece, tessaron::HexDump(buffer.data(), received));
        }
        if (state == tessaron::PieceState::kIncomplete) continue;

        // Unpacked into a local list first, so a piece with bad blocks adds nothing to the
        // package. Blocks from earlier pieces of the same message stay.
        CBlocks blocks;
        try {
            blocks.Append(buffer.data() + kHeaderSize, header.count,
                          static_cast<std::size_t>(header.length - kHeaderSize));
        } catch (...) {
            stream.Close();
            throw;
        }
        if (header.first) {
            m_Blocks = std::move(blocks);
        } else {
            for (CBlock& b : blocks) m_Blocks.Add(std::move(b));
        }
        m_nCode = header.code;
        // The acknowledgement below has no blocks, so its own Send is a single piece that returns
        // without waiting for a reply.
        if (!header.more) return;
        // Bytes beyond the piece are dropped: the sender waits for this acknowledgement before it
        // sends the next piece.
        CPackage(tessaron::protocol::kAck).Send(stream);
        received = 0;
    }
}

std::vector<BYTE> CPackage::AllocGlobal() const {
    const int size = GetBytesPack();
    std::vector<BYTE> image(static_cast<std::size_t>(size));
    // The room equals the full packed size, so all blocks fit and the more flag comes out 0.
    GetPieceOfPack(image.data(), size, 0, nullptr);
    return image;
}

BOOL CPackage::Save(const CString& path) const {
    const std::vector<BYTE> image = AllocGlobal();
    std::ofstream out(LocalPath(path), std::ios::binary | std::ios::trunc);
    if (!out) return FALSE;
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffered bytes, so a late write error still shows in the stream state
    // tested next.
    out.close();
    return out ? TRUE : FALSE;
}

BOOL CPackage::Load(const CString& path) {
    std::ifstream in(LocalPath(path), std::ios::binary);
    if (!in) return FALSE;
    std::vector<BYTE> image;
    char chunk[65536];
    // The last, short read fails but still delivers bytes, which gcount reports. A 70000-byte file
    // comes in as 65536 and then 4464 bytes.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        image.insert(image.end(), chunk, chunk + in.gcount());
        if (image.size() > static_cast<std::size_t>(INT_MAX)) return FALSE;
    }
    // Tells a real read error from the normal end of the file.
    if (in.bad()) return FALSE;
    try {
        Append(image.data(), image.size());
    } catch (const CBPException&) {
        return FALSE;
    }
    return TRUE;
}

CString CPackage::DumpData(const BYTE* data, int length) {
    // A negative length would turn into a huge size_t, so it counts as 0.
    return tessaron::HexDump(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

BOOL CPackage::IsBPSPackage(const BYTE* data, std::size_t size) {
    return size >= 6 && std::equal(std::begin(kMark), std::end(kMark), data) ? TRUE : FALSE;
}

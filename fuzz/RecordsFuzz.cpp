// Feeds arbitrary bytes to the readers of received data: the piece check and reader, the block
// reader, the receive loop (bytes cut into chunks by the input itself) and the record readers
// that convert every field, variants included. Any read outside the bytes is a crash here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "foundation/records/Records.h"

namespace {

// Hands the input out in chunks whose sizes come from the input's first byte.
class FuzzStream : public tessaron::ByteStream {
public:
    FuzzStream(const BYTE* data, std::size_t size, std::size_t chunk)
        : m_data(data), m_size(size), m_chunk(chunk) {}
    int SendAll(const BYTE*, std::size_t) override { return 0; }
    std::ptrdiff_t Receive(BYTE* out, std::size_t size, int*) override {
        const std::size_t n = std::min({size, m_chunk, m_size - m_pos});
        std::copy(m_data + m_pos, m_data + m_pos + n, out);
        m_pos += n;
        return static_cast<std::ptrdiff_t>(n);  // 0 at the end: the peer closed
    }
    void Close() override {}

private:
    const BYTE* m_data;
    std::size_t m_size;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

void ReadEverything(const CBlocks& blocks) {
    for (const CBlock& block : blocks) {
        for (const CField& field : block.m_Fields) {
            (void)field.GetVariant();
            (void)field.GetString();
            CDWordArray words;
            field.GetValue(words);
        }
        CBNode node;
        node.LoadFromBlock(block);
        CBColumn column;
        column.LoadFromBlock(block);
        CBFormField formField;
        formField.LoadFromBlock(block);
        CBLink link;
        link.LoadFromBlock(block);
        (void)CBPException(block).GetRealErrText();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        CPackage piece;
        piece.Append(data, size);
        ReadEverything(piece.m_Blocks);
    } catch (const CBPException&) {
    }
    if (size >= 4) {
        try {
            CBlocks blocks;
            const int count = static_cast<int>(data[0] | (data[1] << 8)) % 64;
            blocks.Append(data + 4, count, size - 4);
            ReadEverything(blocks);
        } catch (const CBPException&) {
        }
    }
    if (size >= 1) {
        FuzzStream stream(data + 1, size - 1, 1 + data[0] % 64 * 37);
        try {
            CPackage received;
            received.Recv(stream);
            ReadEverything(received.m_Blocks);
        } catch (const CBPException&) {
        }
    }
    tessaron::PieceHeader header;
    (void)tessaron::CheckPiece(data, size, &header);
    return 0;
}

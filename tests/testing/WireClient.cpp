/*
 * Turns packages into the bytes of the wire format and back, and drives a socket with them. A
 * request goes from Send through EncodePieces, Piece and EncodeBlock; a reply comes back through
 * ReadPiece and DecodeBlocks, and Receive joins its pieces into one package. The two directions
 * take turns on a connection: after each non-final piece the sender waits for an acknowledgement,
 * so a reply must be read to its end before the next request is sent. Broken framing and lost
 * connections are mostly reported as std::runtime_error.
 */
#include "tests/testing/WireClient.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace wiretest {
namespace {

// Lowest byte first, whatever the host's own order: 0x399970 becomes 70 99 39 00. The shifts work
// on an unsigned copy, so -1 gives four FF bytes.
void Put32(Bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads four bytes without a length to check against, so the caller makes sure they are there.
std::int32_t Get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

void ReadExactly(tessaron::testing::LoopbackSocket& socket, std::uint8_t* out, size_t count) {
    if (!socket.ReceiveExactly(out, count))
        throw std::runtime_error("connection closed by the server");
}

// `count` comes from the piece header, while `p` and `size` cover only what follows that header.
// The position moves on by the field lengths, not by the block's own total, and a field's name is
// stepped over without being kept.
std::vector<Block> DecodeBlocks(const std::uint8_t* p, size_t size, int count) {
    std::vector<Block> blocks;
    size_t at = 0;
    for (int b = 0; b < count; ++b) {
        if (at + 12 > size) throw std::runtime_error("block header past the piece");
        Block block;
        block.type = Get32(p + at + 4);
        const int fields = Get32(p + at + 8);
        at += 12;
        for (int f = 0; f < fields; ++f) {
            if (at + 12 > size) throw std::runtime_error("field header past the piece");
            const auto nameLength = static_cast<size_t>(Get32(p + at + 4));
            const auto dataLength = static_cast<size_t>(Get32(p + at + 8));
            if (at + 12 + nameLength + dataLength > size)
                throw std::runtime_error("field past the piece");
            Field field;
            field.data.assign(p + at + 12 + nameLength, p + at + 12 + nameLength + dataLength);
            block.fields.push_back(std::move(field));
            at += 12 + nameLength + dataLength;
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace

std::u16string U16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        // The top bits of the lead byte tell how many continuation bytes follow, each adding six
        // bits. A sequence cut off by the end of the string gives the bits read so far.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        // Code points past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits (0x3D) give D83D and lower ten (0x200) give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string U8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // The increment inside the expression consumes the second unit, so a pair is encoded once.
        // A high surrogate that ends the string has no partner and is encoded alone, in three
        // bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            // U+00E9 shows the split: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give
            // A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Two bytes for each UTF-16 unit, low byte first and without a terminator: "A" is 41 00, and empty
// text is a field of no bytes.
Field Field::Text(const std::string& utf8) {
    Field f;
    for (char16_t unit : U16(utf8)) {
        f.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        f.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return f;
}

Field Field::Int(std::int32_t value) {
    Field f;
    Put32(f.data, value);
    return f;
}

// The bits are copied into an integer so that the shifts fix the byte order: 1.0 gives six zero
// bytes, then F0 3F.
Field Field::Double(double value) {
    Field f;
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) f.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return f;
}

Field Field::Raw(Bytes bytes) {
    Field f;
    f.data = std::move(bytes);
    return f;
}

std::string Block::Text(size_t index) const {
    if (index >= fields.size()) return std::string();
    const Bytes& d = fields[index].data;
    std::u16string s;
    // An odd byte at the end is left out, since a unit needs both of its bytes.
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    return U8(s);
}

// A field that is not exactly four bytes long also reads as 0, so the result alone does not tell a
// missing field from a stored zero.
std::int32_t Block::Int(size_t index) const {
    if (index >= fields.size() || fields[index].data.size() != 4) return 0;
    return Get32(fields[index].data.data());
}

double Block::Double(size_t index) const {
    if (index >= fields.size() || fields[index].data.size() != 8) return 0.0;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | fields[index].data[i];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

Bytes Block::Raw(size_t index) const {
    return index < fields.size() ? fields[index].data : Bytes();
}

Block Params(std::vector<Field> fields) {
    Block b;
    b.fields = std::move(fields);
    return b;
}

// The total leads the block, so it is added up before anything is written. It counts the block's
// own 12-byte header: one Int field makes 12 + 12 + 4 = 28.
Bytes EncodeBlock(const Block& block) {
    Bytes out;
    size_t total = 12;
    for (const Field& f : block.fields) total += 12 + f.data.size();
    Put32(out, static_cast<std::int32_t>(total));
    Put32(out, block.type);
    Put32(out, static_cast<std::int32_t>(block.fields.size()));
    for (const Field& f : block.fields) {
        Put32(out, -1);
        Put32(out, 0);
        Put32(out, static_cast<std::int32_t>(f.data.size()));
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

Bytes Piece(std::int32_t code, bool first, bool more, const std::vector<Block>& blocks) {
    Bytes body;
    for (const Block& b : blocks) {
        Bytes packed = EncodeBlock(b);
        body.insert(body.end(), packed.begin(), packed.end());
    }
    Bytes out = {0x42, 0x00, 0x50, 0x00, 0x53, 0x00};
    // 26 is the header itself: six bytes of mark and five int32 values. A piece without blocks is
    // therefore 26 bytes long, which is the form of an acknowledgement.
    Put32(out, static_cast<std::int32_t>(26 + body.size()));
    Put32(out, first ? 1 : 0);
    Put32(out, more ? 1 : 0);
    Put32(out, code);
    Put32(out, static_cast<std::int32_t>(blocks.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<Bytes> EncodePieces(const Package& package) {
    std::vector<Bytes> pieces;
    size_t start = 0;
    // The body runs at least once, so a package without blocks still yields one piece, both first
    // and final.
    do {
        std::vector<Block> these;
        // 16358 bytes are left for blocks. With three blocks of 8000 bytes, two fit and leave 358,
        // and the third starts the next piece.
        size_t room = kPieceRoom - 26;
        size_t next = start;
        while (next < package.blocks.size()) {
            const size_t size = EncodeBlock(package.blocks[next]).size();
            if (size > room) break;
            room -= size;
            these.push_back(package.blocks[next]);
            ++next;
        }
        // Without this a block larger than an empty piece would never be taken, and the loop would
        // add empty pieces without end.
        if (next == start && next < package.blocks.size())
            throw std::runtime_error("block too large for a piece");
        pieces.push_back(Piece(package.code, start == 0, next < package.blocks.size(), these));
        start = next;
    } while (start < package.blocks.size());
    return pieces;
}

Client::Client(int port, const char* source) : m_socket(static_cast<unsigned>(port), source) {}

Client::~Client() {
    Close();
}

void Client::Close() {
    m_socket.Close();
}

void Client::SendRaw(const Bytes& bytes) {
    if (!m_socket.SendAll(bytes.data(), bytes.size())) throw std::runtime_error("send failed");
}

bool Client::ReadPiece(Bytes& piece) {
    piece.assign(26, 0);
    // The first byte is read alone to tell an end between pieces, which returns false, from an end
    // inside a piece, which throws.
    if (!m_socket.ReceiveExactly(piece.data(), 1)) return false;
    ReadExactly(m_socket, piece.data() + 1, 25);
    if (!(piece[0] == 0x42 && piece[1] == 0 && piece[2] == 0x50 && piece[3] == 0 &&
          piece[4] == 0x53 && piece[5] == 0)) {
        throw std::runtime_error("reply piece without the mark");
    }
    const std::int32_t length = Get32(piece.data() + 6);
    // The lower bound keeps the subtraction of 26 below from wrapping; the upper one limits what a
    // bad length can allocate.
    if (length < 26 || length > kPieceRoom)
        throw std::runtime_error("reply piece length out of range");
    piece.resize(static_cast<size_t>(length));
    ReadExactly(m_socket, piece.data() + 26, piece.size() - 26);
    return true;
}

bool Client::PeerClosed() {
    return m_socket.PeerClosed();
}

bool Client::WaitForPeerClose() {
    return m_socket.WaitForPeerClose();
}

Package Client::Call(const Package& request, int* replyPieces) {
    Send(request);
    return Receive(replyPieces);
}

void Client::Send(const Package& request) {
    const std::vector<Bytes> pieces = EncodePieces(request);
    Bytes piece;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SendRaw(pieces[i]);
        // No acknowledgement follows the last piece: what comes next is the reply, which is left
        // for Receive.
        if (i + 1 < pieces.size()) {
            if (!ReadPiece(piece))
                throw std::runtime_error("connection closed while waiting for an acknowledgement");
        }
    }
}

bool Client::ReplyWaiting(int milliseconds) {
    return m_socket.Readable(milliseconds);
}

Package Client::Receive(int* replyPieces) {
    Bytes piece;
    Package reply;
    int count = 0;
    for (;;) {
        if (!ReadPiece(piece))
            throw std::runtime_error("connection closed while waiting for the reply");
        ++count;
        // A piece flagged as first starts the block list afresh; later ones append to it. The code
        // is taken from each piece, so the final piece decides it.
        if (Get32(piece.data() + 10) == 1) reply.blocks.clear();
        reply.code = Get32(piece.data() + 18);
        std::vector<Block> blocks =
            DecodeBlocks(piece.data() + 26, piece.size() - 26, Get32(piece.data() + 22));
        reply.blocks.insert(reply.blocks.end(), blocks.begin(), blocks.end());
        // The final piece ends the loop before the acknowledgement is sent, as the server waits
        // for none there.
        if (Get32(piece.data() + 14) == 0) break;
        SendRaw(Piece(kAck, true, false, {}));
    }
    if (replyPieces != nullptr) *replyPieces = count;
    return reply;
}

Block UserBlock(const UserFields& user) {
    Block b;
    b.type = 0x300100;
    // Fields are known by position alone, so the empty and constant ones hold places: isDeleted
    // must stay at index 17, rights at 18 and agent at 19.
    b.fields = {Field::Text(user.account),
                Field::Text(""),
                Field::Text(user.password),
                Field::Text(user.displayName),
                Field::Text(""),
                Field::Text(""),
                Field::Text(""),
                Field::Text(""),
                Field::Double(0.0),
                Field::Text(""),
                Field::Text(""),
                Field::Text(""),
                Field::Int(0),
                Field::Int(1),
                Field::Int(1),
                Field::Int(1),
                Field::Int(1),
                Field::Int(user.isDeleted),
                Field::Int(user.rights),
                Field::Text(user.agent)};
    return b;
}

ErrorReply ErrorOf(const Package& reply) {
    ErrorReply error;
    if (reply.code != 0x399997 || reply.blocks.empty()) return error;
    // Error codes such as 0xC0021000 have the top bit set and read as negative from Int; the cast
    // gives back the value that the unsigned constants compare with.
    error.code = static_cast<std::uint32_t>(reply.blocks[0].Int(1));
    error.description = reply.blocks[0].Text(2);
    return error;
}

bool RunSideBySide(std::vector<Script>& scripts, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Each script needs at least one request and must start with no replies, because the number of
    // replies is used as the index of the next request to send.
    for (Script& s : scripts) s.client->Send(s.requests.front());
    for (;;) {
        Script* waiting = nullptr;
        for (Script& s : scripts) {
            if (s.replies.size() < s.requests.size() && s.client->ReplyWaiting(0)) {
                s.replies.push_back(s.client->Receive());
                if (s.replies.size() < s.requests.size())
                    s.client->Send(s.requests[s.replies.size()]);
            }
            // Checked after the receive above, so a script that has just had its last reply no
            // longer counts as waiting.
            if (waiting == nullptr && s.replies.size() < s.requests.size()) waiting = &s;
        }
        if (waiting == nullptr) return true;
        // The deadline is looked at only between passes, so a Receive already under way is not cut
        // short by it.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Waits up to 10 ms on one unfinished connection instead of spinning; replies on the
        // others are picked up in the next pass.
        waiting->client->ReplyWaiting(10);
    }
}

}  // namespace wiretest

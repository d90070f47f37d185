// A small client of the server's wire format, written from the byte layout alone so that the
// server tests do not share the encoder of the code they test.
//
// Field (positional): id -1 (int32), name length 0 (int32), data length D (int32), D bytes.
// Block: total length (int32), type (int32), field count (int32), the fields.
// Piece: "BPS" as UTF-16LE (6 bytes), piece length, first flag, more flag, package code,
// block count (int32 each, little-endian), then the blocks; at most 16384 bytes. Every
// non-final piece is answered by the receiver with the 26-byte acknowledgement 0x399970.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/testing/LoopbackPort.h"

namespace wiretest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kParamBlock = 0x3F0001;
constexpr std::int32_t kExceptionBlock = 0x3FFFFF;
constexpr std::int32_t kAck = 0x399970;
constexpr int kPieceRoom = 16384;

// Codes and record fields that several server tests send and read.
constexpr std::int32_t kOk = 0x399999;
constexpr std::int32_t kFalse = 0x399998;
constexpr std::int32_t kBegin = 0x399989;
constexpr std::int32_t kCommit = 0x399988;
constexpr std::int32_t kRollback = 0x399987;
constexpr std::int32_t kShutdown = 0x399996;  // answered without touching the database
constexpr std::int32_t kShutdownReply = kFalse;
constexpr std::int32_t kLoginTrusted = 0x399962;
constexpr std::int32_t kUserInsert = 0x100102;
constexpr std::int32_t kUserReply = 0x200101;
constexpr std::int32_t kPost = 0x100D01;
constexpr std::int32_t kProcess = 0x101B02;
constexpr std::int32_t kProcBlock = 0x300D01;
constexpr std::int32_t kWorkflowBlock = 0x300C02;
constexpr std::size_t kPrcId = 0, kPrcNode = 5, kPrcUser = 7;  // fields of a step record
// Errors of the login and the session.
constexpr std::uint32_t kNotLoggedIn = 0xC0021000;
constexpr std::uint32_t kRefused = 0xC0021001;
constexpr std::uint32_t kAddressLocked = 0xC0022032;

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);

struct Field {
    Bytes data;
    static Field Text(const std::string& utf8);
    static Field Int(std::int32_t value);
    static Field Double(double value);
    static Field Raw(Bytes bytes);
};

struct Block {
    std::int32_t type = kParamBlock;
    std::vector<Field> fields;

    // Readers as the system reads positional fields: a missing field reads as the zero value.
    std::string Text(size_t index) const;
    std::int32_t Int(size_t index) const;
    double Double(size_t index) const;
    Bytes Raw(size_t index) const;
};

struct Package {
    std::int32_t code = 0;
    std::vector<Block> blocks;
};

Block Params(std::vector<Field> fields);

// Encoding and decoding of the packed forms.
Bytes EncodeBlock(const Block& block);
// The pieces of a package as a sender cuts them (whole blocks, at most kPieceRoom bytes each).
std::vector<Bytes> EncodePieces(const Package& package);
Bytes Piece(std::int32_t code, bool first, bool more, const std::vector<Block>& blocks);

// A blocking TCP client on 127.0.0.1 (from `source`, another loopback address, when given).
class Client {
public:
    explicit Client(int port, const char* source = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_socket.Connected(); }
    // Sends the request in pieces (taking the acknowledgements) and reads the whole reply,
    // acknowledging each of its non-final pieces. `replyPieces` counts the reply's pieces.
    Package Call(const Package& request, int* replyPieces = nullptr);
    // The two halves of Call, for requests outstanding on several connections at once.
    void Send(const Package& request);
    Package Receive(int* replyPieces = nullptr);
    // True when reply bytes have arrived (waits at most `milliseconds`).
    bool ReplyWaiting(int milliseconds = 0);
    void SendRaw(const Bytes& bytes);
    // Reads one piece; false when the peer closed the connection.
    bool ReadPiece(Bytes& piece);
    // Whether the peer has closed the connection, without waiting for anything.
    bool PeerClosed();
    // Waits (up to the receive time-out) until the server closes the connection.
    bool WaitForPeerClose();
    void Close();

private:
    tessaron::testing::LoopbackSocket m_socket;
};

// One session's requests, each sent when the reply before it has arrived.
struct Script {
    Client* client;
    std::vector<Package> requests;
    std::vector<Package> replies;
};

// Sends every script's first request at once, then runs the scripts side by side until every
// request is answered; false once `seconds` have passed.
bool RunSideBySide(std::vector<Script>& scripts, int seconds = 180);

// Record blocks used by the tests.
struct UserFields {
    UserFields(std::string a, std::string p = "", std::string d = "", std::int32_t r = 0)
        : account(std::move(a)), password(std::move(p)), displayName(std::move(d)), rights(r) {}
    std::string account;
    std::string password;
    std::string displayName;
    std::int32_t rights = 0;
    std::string agent;
    std::int32_t isDeleted = 0;
};
Block UserBlock(const UserFields& user);

// The code, source and description of an error reply (code 0 when the reply is no error).
struct ErrorReply {
    std::uint32_t code = 0;
    std::string description;
};
ErrorReply ErrorOf(const Package& reply);

}  // namespace wiretest

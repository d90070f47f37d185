// The codes of the protocol's frame: the generic replies, the piece acknowledgement, the logins,
// the transaction requests and the server shut-down request. The request codes of the business
// families and their data replies are in RequestCodes.h.
//
// A package code is a 32-bit integer on the wire (Package.h). Codes of the frame are 0x3999NN;
// request codes are 0x10GGNN and data replies 0x20GGNN, GG naming the family.
#pragma once

#include <cstdint>

namespace tessaron::protocol {

using Code = std::int32_t;

// ---- Replies ----
// Success, or the answer "true" of a yes/no request.
inline constexpr Code kReplyTrue = 0x399999;
// The answer "false" of a yes/no request.
inline constexpr Code kReplyFalse = 0x399998;
// A failed request: the one block is the exception block of the error.
inline constexpr Code kReplyError = 0x399997;
// Acknowledges one piece of a package that continues in further pieces.
inline constexpr Code kAck = 0x399970;
// A download chunk: one parameter block with the chunk's bytes. It shares its value with kAck.
inline constexpr Code kReplyChunk = kAck;
// A download chunk at or past the end of the file: no blocks.
inline constexpr Code kReplyPastEnd = 0x399950;

// ---- Logins (the only requests served before a login) ----
// Account, password and login mode.
inline constexpr Code kLogin = 0x399960;
// No fields: an anonymous session, which may only read settings.
inline constexpr Code kLoginAnonymous = 0x399961;
// An account that the web tier has already authenticated, with the trusted-client key.
inline constexpr Code kLoginTrusted = 0x399962;

// ---- Transactions and control ----
inline constexpr Code kBeginTrans = 0x399989;
inline constexpr Code kCommitTrans = 0x399988;
inline constexpr Code kRollbackTrans = 0x399987;
// The web tier's shut-down call: answered kReplyFalse, a client never stops the server.
inline constexpr Code kShutdown = 0x399996;

}  // namespace tessaron::protocol

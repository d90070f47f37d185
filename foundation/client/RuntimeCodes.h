// The client's own codes for replies of the running-work objects (tasks, steps, step and task
// lists, attachments and the task start) that cannot be read. Their request codes are the
// protocol's.
#pragma once

#include "foundation/protocol/RequestCodes.h"
#include "platform/text/Types.h"

namespace tessaron::client {

namespace request = tessaron::protocol::request;

// A reply block that does not carry the record the operation reads there (inserts: request code,
// block index, the block's type, the record's type). Nothing was changed.
inline constexpr DWORD kErrReplyBlockType = 0xC0032010;

}  // namespace tessaron::client

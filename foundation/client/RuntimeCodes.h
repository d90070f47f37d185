// The request codes of the running-work objects (tasks, steps, step and task lists, attachments
// and the task start) as the client names them (client::request); the client's own code for their
// replies that cannot be read, kErrReplyBlockType, is in foundation/protocol/ErrorCodes.def.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/text/Types.h"

namespace tessaron::client {

namespace request = tessaron::protocol::request;

}  // namespace tessaron::client

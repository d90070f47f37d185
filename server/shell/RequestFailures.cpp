/*
 * Builds error replies, checks block sizes and logs failures for RunIntoReply, which runs the
 * check after the request's work and replaces the reply with an error if it throws.
 */
#include "server/shell/RequestFailures.h"

#include <cstdio>

#include "foundation/protocol/ProtocolCodes.h"
#include "platform/log/EventLog.h"

namespace tessaron::server {

void SetErrorReply(CPackage& reply, const CBPException& e) {
    reply.m_nCode = protocol::kReplyError;
    // Drops the blocks the request had already added, so the error's block stands alone.
    reply.m_Blocks = CBlocks();
    reply.m_Blocks.Add(e.GetBlock());
}

void CheckReplyBlocks(const CPackage& reply) {
    for (int i = 0; i < reply.m_Blocks.GetSize(); ++i) {
        const int size = reply.m_Blocks[i].GetBytesPack();
        if (size > CPackage::kMaxBlockBytes)
            throw CBPException(kErrReplyTooLarge, i, size, CPackage::kMaxBlockBytes);
    }
}

void LogRequestFailure(LONG code, std::uint64_t connection, const char* what) {
    char context[64];
    // The longest text, with eight hex digits and a 20-digit connection, has 53 characters and
    // fits whole.
    std::snprintf(context, sizeof context, "request 0x%X of connection %llu",
                  static_cast<unsigned>(code), static_cast<unsigned long long>(connection));
    LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", what, context);
}

}  // namespace tessaron::server

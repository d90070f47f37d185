/*
 * Builds a request block by block, sends it over the connection's stream and hands back the reply,
 * with an error reply turned into an exception on the way. The building calls return the request
 * itself, so callers chain them and finish with Exchange. The reading functions then take blocks
 * and fields out of the reply, and the block readers go through one index check.
 */
#include "foundation/client/Exchange.h"

#include <cerrno>

namespace tessaron::client {

CField Param::ToField() const {
    return m_isText ? CField(m_text) : CField(static_cast<int>(m_value));
}

Request::Request(LONG code) : m_code(code), m_package(code) {}

// An empty list still adds a block, so the blocks after it keep their positions.
Request& Request::Params(std::initializer_list<Param> values) {
    CBlock block(CBlock::kParamType);
    for (const Param& value : values) block.m_Fields.Add(value.ToField());
    m_package.m_Blocks.Add(std::move(block));
    return *this;
}

Request& Request::Bytes(const BYTE* data, int length) {
    CBlock block(CBlock::kParamType);
    block.m_Fields.Add(CField(data, length));
    m_package.m_Blocks.Add(std::move(block));
    return *this;
}

Request& Request::Item(const CBPItem& record) {
    m_package.m_Blocks.AddBPItem(record);
    return *this;
}

// Just kReplyError throws. Any other code, such as a false answer, comes back to the caller, who
// has to look at it.
CPackage Request::Exchange(const CBPConnection& connection) {
    CPackage reply = SendAndReceive(connection, m_package);
    ThrowIfError(reply);
    return reply;
}

CPackage SendAndReceive(const CBPConnection& connection, CPackage& request) {
    ByteStream* stream = connection.GetStream();
    // A closed link (closed through this or another copy of the connection) fails like a send on
    // a closed socket.
    if (stream == nullptr) throw CBPException(tessaron::kErrSend, static_cast<LONG>(EBADF));
    request.Send(*stream);
    CPackage reply;
    reply.Recv(*stream);
    return reply;
}

void ThrowIfError(const CPackage& reply) {
    if (reply.m_nCode != protocol::kReplyError) return;
    // An error reply without its exception block still fails, with empty texts.
    throw CBPException(reply.m_Blocks.GetSize() > 0 ? reply.m_Blocks.GetAt(0)
                                                    : CBlock(CBlock::kExceptionType));
}

int ReplyBlockCount(const CPackage& reply) {
    return reply.m_Blocks.GetSize();
}

LONG ReplyCode(const CPackage& reply) {
    return reply.m_nCode;
}

CBlock ReplyBlock(const CPackage& reply, int index, LONG requestCode) {
    // With two blocks, indexes 0 and 1 pass and 2 throws; the request code goes into the exception
    // to tell which call failed.
    if (index < 0 || index >= reply.m_Blocks.GetSize())
        throw CBPException(kErrShortReply, requestCode);
    return reply.m_Blocks.GetAt(index);
}

CString ReplyText(const CPackage& reply, LONG requestCode) {
    return FieldText(ReplyBlock(reply, 0, requestCode), 0);
}

CString FieldText(const CBlock& block, int index) {
    return block.m_Fields.GetAt(index).GetString();
}

LONG FieldLong(const CBlock& block, int index) {
    return block.m_Fields.GetAt(index).GetInt();
}

int FieldCount(const CBlock& block) {
    return block.m_Fields.GetSize();
}

void LoadRecord(CBPItem& record, const CPackage& reply, LONG requestCode) {
    // The block is fetched before the record is touched, so a reply without blocks leaves the
    // record as it was.
    record.LoadFromBlock(ReplyBlock(reply, 0, requestCode));
}

}  // namespace tessaron::client

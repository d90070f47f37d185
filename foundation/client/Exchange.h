// The request exchange that every client operation runs: build a request package, send it on
// the connection's link, receive the reply, and turn an error reply into the server's exception.
// Also the readers that take records, lists and values out of a reply without ever reading past
// the blocks and fields that arrived.
#pragma once

#include <initializer_list>

#include "foundation/client/BPConnection.h"
#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/BPItem.h"
#include "foundation/records/Package.h"
#include "platform/text/String.h"

namespace tessaron::client {

// One positional value of a parameter block: a text or a 32-bit integer.
class Param {
public:
    Param(const CString& text) : m_text(text), m_isText(true) {}
    Param(const char16_t* text) : m_text(text), m_isText(true) {}
    Param(LONG value) : m_value(value) {}
    Param(DWORD value) : m_value(static_cast<LONG>(value)) {}
    CField ToField() const;

private:
    CString m_text;
    LONG m_value = 0;
    bool m_isText = false;
};

// A request package under construction. Blocks go out in the order they are added.
class Request {
public:
    explicit Request(LONG code);

    // Appends one parameter block holding the values as positional fields.
    Request& Params(std::initializer_list<Param> values);
    // Appends one parameter block holding one bytes field.
    Request& Bytes(const BYTE* data, int length);
    // Appends the record's own block.
    Request& Item(const CBPItem& record);
    // Appends one record block per element, in list order.
    template <class List>
    Request& Items(const List& list) {
        for (const auto& element : list) Item(element);
        return *this;
    }

    LONG Code() const { return m_code; }
    CPackage& Package() { return m_package; }

    // Sends the request and receives the reply; an error reply is thrown as the server's exception.
    CPackage Exchange(const CBPConnection& connection);

private:
    LONG m_code;
    CPackage m_package;
};

// Sends the package on the connection's link and receives the reply, without looking at its code.
CPackage SendAndReceive(const CBPConnection& connection, CPackage& request);
// Throws the server's exception when the reply is an error reply.
void ThrowIfError(const CPackage& reply);

int ReplyBlockCount(const CPackage& reply);
LONG ReplyCode(const CPackage& reply);
// The reply's block at the index; throws kErrShortReply when the reply has no such block.
CBlock ReplyBlock(const CPackage& reply, int index, LONG requestCode);
// The first field of the reply's first block as text (the path replies).
CString ReplyText(const CPackage& reply, LONG requestCode);
// A field of a block as text or integer; a missing trailing field reads as empty or 0.
CString FieldText(const CBlock& block, int index);
LONG FieldLong(const CBlock& block, int index);
int FieldCount(const CBlock& block);

// Loads the record from the reply's first block; throws kErrShortReply when there is none.
void LoadRecord(CBPItem& record, const CPackage& reply, LONG requestCode);

// Replaces the list with one element per reply block from `first` on, each loaded from its block.
template <class List>
void ReplaceFromReply(List& list, const CPackage& reply, int first = 0) {
    int count = ReplyBlockCount(reply) - first;
    if (count < 0) count = 0;
    List loaded;
    loaded.SetSize(count);
    for (int k = 0; k < count; ++k) loaded[k].LoadFromBlock(ReplyBlock(reply, first + k, 0));
    list = std::move(loaded);
}

// Appends one element per reply block in [first, last) to the list.
template <class List>
void AppendFromReply(List& list, const CPackage& reply, int first = 0, int last = -1) {
    int end = last < 0 ? ReplyBlockCount(reply) : last;
    for (int k = first; k < end; ++k) {
        typename List::value_type element;
        element.LoadFromBlock(ReplyBlock(reply, k, 0));
        list.Add(element);
    }
}

}  // namespace tessaron::client

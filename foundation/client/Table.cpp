#include "foundation/client/Table.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using tessaron::Request;

void CTable::GetColumns(const CBPConnection& connection, CColumns& columns) const {
    CPackage reply = Request(0x101001).Item(*this).Exchange(connection);
    tessaron::ReplaceFromReply(columns, reply);
}

void CTable::GetFields(const CBPConnection& connection, DWORD taskId, CFormFields& fields) const {
    CPackage reply = Request(0x101F01).Params({taskId}).Item(*this).Exchange(connection);
    tessaron::ReplaceFromReply(fields, reply);
}

void CTable::GetFields(const CBPConnection& connection, CFormFields& fields) const {
    CPackage reply = Request(0x101F02).Item(*this).Exchange(connection);
    tessaron::ReplaceFromReply(fields, reply);
}

/*
 * Turns database values into text and rebuilds an error with another extra value, working on
 * copies so that the arguments stay as they were.
 */
#include "server/definitions/DefinitionSql.h"

#include "foundation/records/BPException.h"
#include "foundation/records/Block.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

CString ValueText(const CComVariant& value) {
    if (value.vt == VT_BSTR) {
        CString text = value.bstrVal;
        text.TrimRight();
        return text;
    }
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return CString();
    CComVariant copy = value;
    if (copy.ChangeType(VT_BSTR) != S_OK) return CString();
    return copy.bstrVal;
}

CBPException WithExtra(const CBPException& error, LONG extra) {
    CBlock block = error.GetBlock();
    CFields fields;
    // Only the first three fields are kept, so an extra value already set is replaced, not joined
    // by a second.
    for (int i = 0; i < 3; ++i) fields.Add(block.m_Fields.GetAt(i));
    fields.Add(CField(extra));
    block.m_Fields = fields;
    return CBPException(block);
}

}  // namespace tessaron::server

/*
 * Packs the settings of a workflow node into a few general fields and reads them back. The adapter
 * type is a word in NODE_SPM1, connection values are a key=value list in NODE_SPM2, and field
 * pairs are a text in NODE_TPM1. Adapter types share these fields, so a setter for one type
 * overwrites what another stored there.
 */
#include "foundation/records/Node.h"

#include "foundation/records/BFunc.h"
#include "foundation/records/KeyValueList.h"

namespace {
// The position gives the type id: index 0 is type 1. SetADType and GetADType both rely on this
// order.
constexpr const char16_t* kAdapterTypes[] = {u"xml", u"web", u"db", u"file"};
}  // namespace

void CBNode::SetFlagBit(int bit, int value) {
    // The work is done on an unsigned word, and the bit number is kept within 0 to 31 so that the
    // shift stays defined.
    const DWORD mask = 1u << (bit & 31);
    DWORD word = static_cast<DWORD>(NODE_Flag);
    word = value == 1 ? (word | mask) : (word & ~mask);
    NODE_Flag = static_cast<LONG>(word);
}

void CBNode::SetADType(unsigned int id) {
    // Emptying first means that an id outside 1 to 4 leaves no type behind, and GetADType then
    // returns -1.
    NODE_SPM1.Empty();
    if (id >= 1 && id <= 4) NODE_SPM1 = kAdapterTypes[id - 1];
}

int CBNode::GetADType() const {
    for (int i = 0; i < 4; ++i) {
        if (NODE_SPM1.CompareNoCase(CString(kAdapterTypes[i])) == 0) return i + 1;
    }
    return -1;
}

CString CBNode::Key(const char16_t* key) const {
    return CBFunc::QueryString(NODE_SPM2, CString(key));
}

int CBNode::GetXMLADTransferMethod() const {
    return Key(u"method").CompareNoCase(CString(u"ftp")) == 0 ? 1 : -1;
}

// Values holding ";" or braces (or blanks at either end) are written in braces, so that a
// password such as "a;b" reads back whole; plain values are written as they are.
void CBNode::SetXMLADFTPConnection(const CString& server, const CString& uid, const CString& pwd) {
    NODE_SPM2 = u"method=ftp;server=" + tessaron::record::QuoteListValue(server) + u";uid=" +
                tessaron::record::QuoteListValue(uid) + u";pwd=" +
                tessaron::record::QuoteListValue(pwd);
}

void CBNode::SetDBADConnection(const CString& dsn, const CString& uid, const CString& pwd) {
    // The key is written as "DSN" but GetDBADDSN asks for "dsn", so reading depends on a key
    // lookup that ignores case.
    NODE_SPM2 = u"DSN=" + tessaron::record::QuoteListValue(dsn) + u";uid=" +
                tessaron::record::QuoteListValue(uid) + u";pwd=" +
                tessaron::record::QuoteListValue(pwd);
}

void CBNode::ZSetFieldsMap(const CStringArray& sources, const CStringArray& targets) {
    CString map;
    // Stops at the shorter array: three sources and two targets give two pairs.
    for (int i = 0; i < sources.GetSize() && i < targets.GetSize(); ++i) {
        if (!map.IsEmpty()) map += u";";
        map += sources[i] + u"->" + targets[i];
    }
    NODE_TPM1 = map;
}

void CBNode::ZGetFieldsMap(CStringArray& sources, CStringArray& targets) const {
    CStringArray pieces;
    CBFunc::SplitString(NODE_TPM1, pieces);
    for (const CString& piece : pieces) {
        CString source, target;
        CBFunc::SplitToString(piece, source, target);
        // A piece without a source is dropped whole, so that both arrays grow by the same number
        // of entries.
        if (source.IsEmpty()) continue;
        sources.Add(source);
        targets.Add(target);
    }
}

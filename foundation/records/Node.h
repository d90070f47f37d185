// CBNode: one node of a workflow definition, with its hour settings, behaviour flags and the node
// settings of adapter and notify nodes.
//
// Node types: 1 start, 2 process, 3 notify, 4 and, 5 or, 6 approve, 7 reject, 8 end, 9 vote (HQ),
// 10 adapter. Receiver policy: 1 first existing user, 2 first user in office, 3 all share.
// Each hour setting is three fields: mode (0 the number, 1 the named form field), hours, field.
// Expiry processing: 1 auto process with NODE_EP_AutoProcActName, 2 next receiver, 3 another step.
// Node settings (NODE_SPM1..NODE_TPM1) by adapter type:
//   "xml"  SPM2 "method=ftp;server=..;uid=..;pwd=..", SPM3 folder, SPM4 file name, TPM1 XML body
//   "web"  SPM2 target URL, TPM1 field map
//   "db"   SPM2 "DSN=..;uid=..;pwd=..", TPM1 field map
//   "file" SPM2 FTP connection text, SPM3 folder
// a notify node keeps its mail subject in SPM1 and its body in TPM1. A field map is
// "source->target" pairs joined by ";". Values are stored as given, without escaping.
#pragma once

#include "foundation/records/BPItem.h"
#include "foundation/records/OrganisationRecords.h"

#define TESSARON_CBNODE_FIELDS(X)                  \
    X(CString, NODE_WfCatName, CString())          \
    X(CString, NODE_WfName, CString())             \
    X(CString, NODE_NodeName, CString())           \
    X(LONG, NODE_NodeType, -1)                     \
    X(CRect, NODE_Rect, CRect())                   \
    X(CString, NODE_FormCatName, CString())        \
    X(CString, NODE_ShapeName, CString())          \
    X(LONG, NODE_RecpPolicy, 1)                    \
    X(LONG, NODE_EN_Enable, 0)                     \
    X(LONG, NODE_ENN_Enable, 0)                    \
    X(LONG, NODE_ENH_Enable, 0)                    \
    X(LONG, NODE_ENE_Enable, 0)                    \
    X(LONG, NODE_ENN_FromMode, 0)                  \
    X(LONG, NODE_ENH_FromMode, 0)                  \
    X(LONG, NODE_ENE_FromMode, 0)                  \
    X(double, NODE_ENN_FromHours, 2.0)             \
    X(double, NODE_ENH_FromHours, 2.0)             \
    X(double, NODE_ENE_FromHours, 2.0)             \
    X(CString, NODE_ENN_FromField, CString())      \
    X(CString, NODE_ENH_FromField, CString())      \
    X(CString, NODE_ENE_FromField, CString())      \
    X(LONG, NODE_ENN_EveryMode, 0)                 \
    X(LONG, NODE_ENH_EveryMode, 0)                 \
    X(LONG, NODE_ENE_EveryMode, 0)                 \
    X(double, NODE_ENN_EveryHours, 2.0)            \
    X(double, NODE_ENH_EveryHours, 2.0)            \
    X(double, NODE_ENE_EveryHours, 2.0)            \
    X(CString, NODE_ENN_EveryField, CString())     \
    X(CString, NODE_ENH_EveryField, CString())     \
    X(CString, NODE_ENE_EveryField, CString())     \
    X(LONG, NODE_EP_Enable, 0)                     \
    X(LONG, NODE_EP_HoursMode, 0)                  \
    X(double, NODE_EP_Hours, 8.0)                  \
    X(CString, NODE_EP_HoursField, CString())      \
    X(LONG, NODE_EP_ProcType, 1)                   \
    X(CString, NODE_EP_AutoProcActName, CString()) \
    X(LONG, NODE_Flag, 0x7E)                       \
    X(CString, NODE_SPM1, CString())               \
    X(CString, NODE_SPM2, CString())               \
    X(CString, NODE_SPM3, CString())               \
    X(CString, NODE_SPM4, CString())               \
    X(CString, NODE_SPM5, CString())               \
    X(CString, NODE_TPM1, CString())

class CBNode : public CBPItem {
    TESSARON_RECORD(CBNode, 0x300C05, TESSARON_CBNODE_FIELDS, virtual, protected)

    bool operator==(const CBNode& other) const {
        return tessaron::record::SameName(NODE_NodeName, other.NODE_NodeName);
    }
    bool operator!=(const CBNode& other) const { return !(*this == other); }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(NODE_NodeName, name);
    }
    BOOL IsValid() const { return NODE_NodeName.IsEmpty() ? FALSE : TRUE; }
    BOOL IsStartNode() const { return NODE_NodeType == 1 ? TRUE : FALSE; }
    BOOL IsProcNode() const { return NODE_NodeType == 2 ? TRUE : FALSE; }
    BOOL IsHQNode() const { return NODE_NodeType == 9 ? TRUE : FALSE; }
    BOOL IsHumanStep() const {
        return NODE_NodeType == 1 || NODE_NodeType == 2 || NODE_NodeType == 9 ? TRUE : FALSE;
    }

    int GetFlagSendMailToReceptor() const { return GetFlagBit(1); }
    int GetFlagAutoForward() const { return GetFlagBit(2); }
    int GetFlagAllowForward() const { return GetFlagBit(3); }
    int GetFlagAllowRecedeBack() const { return GetFlagBit(4); }
    int GetFlagAllowSuspend() const { return GetFlagBit(5); }
    int GetFlagAllowStop() const { return GetFlagBit(6); }
    // The value 1 sets the flag; every other value clears it.
    void SetFlagSendMailToReceptor(int value) { SetFlagBit(1, value); }
    void SetFlagAutoForward(int value) { SetFlagBit(2, value); }
    void SetFlagAllowForward(int value) { SetFlagBit(3, value); }
    void SetFlagAllowRecedeBack(int value) { SetFlagBit(4, value); }
    void SetFlagAllowSuspend(int value) { SetFlagBit(5, value); }
    void SetFlagAllowStop(int value) { SetFlagBit(6, value); }

    // Adapter types: 1 "xml", 2 "web", 3 "db", 4 "file"; -1 when NODE_SPM1 names none.
    void SetADType(unsigned int id);
    int GetADType() const;

    int GetXMLADTransferMethod() const;
    CString GetXMLADFTPServer() const { return Key(u"server"); }
    CString GetXMLADFTPUID() const { return Key(u"uid"); }
    CString GetXMLADFTPPWD() const { return Key(u"pwd"); }
    void SetXMLADFTPConnection(const CString& server, const CString& uid, const CString& pwd);
    CString GetFileADFTPServer() const { return Key(u"server"); }
    CString GetFileADFTPUID() const { return Key(u"uid"); }
    CString GetFileADFTPPWD() const { return Key(u"pwd"); }
    void SetFileADFTPConnection(const CString& server, const CString& uid, const CString& pwd) {
        SetXMLADFTPConnection(server, uid, pwd);
    }
    void SetXMLADTagDir(const CString& folder) { NODE_SPM3 = folder; }
    void SetFileADTagDir(const CString& folder) { NODE_SPM3 = folder; }
    CString GetXMLADTagDir() const { return NODE_SPM3; }
    CString GetFileADTagDir() const { return NODE_SPM3; }
    void SetXMLADTagFileName(const CString& name) { NODE_SPM4 = name; }
    CString GetXMLADTagFileName() const { return NODE_SPM4; }
    void SetXMLADXMLBody(const CString& text) { NODE_TPM1 = text; }
    CString GetXMLADXMLBody() const { return NODE_TPM1; }
    void SetWebADURL(const CString& url) { NODE_SPM2 = url; }
    CString GetWebADURL() const { return NODE_SPM2; }
    CString GetDBADConnectionString() const { return NODE_SPM2; }
    CString GetDBADDSN() const { return Key(u"dsn"); }
    CString GetDBADUID() const { return Key(u"uid"); }
    CString GetDBADPWD() const { return Key(u"pwd"); }
    void SetDBADConnection(const CString& dsn, const CString& uid, const CString& pwd);
    void SetWebADFieldsMap(const CStringArray& sources, const CStringArray& targets) {
        ZSetFieldsMap(sources, targets);
    }
    void SetDBADFieldsMap(const CStringArray& sources, const CStringArray& targets) {
        ZSetFieldsMap(sources, targets);
    }
    // Append the pairs of the field map to the two arrays (not cleared first).
    void GetWebADFieldsMap(CStringArray& sources, CStringArray& targets) const {
        ZGetFieldsMap(sources, targets);
    }
    void GetDBADFieldsMap(CStringArray& sources, CStringArray& targets) const {
        ZGetFieldsMap(sources, targets);
    }

protected:
    int GetFlagBit(int bit) const {
        return (static_cast<DWORD>(NODE_Flag) >> (bit & 31)) & 1u ? 1 : 0;
    }
    void SetFlagBit(int bit, int value);
    void ZSetFieldsMap(const CStringArray& sources, const CStringArray& targets);
    void ZGetFieldsMap(CStringArray& sources, CStringArray& targets) const;

private:
    CString Key(const char16_t* key) const;
};

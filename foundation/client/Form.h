// The client's form store: CFormCat (a form category), CVersion, CFormShape (a form state),
// CForm (one page, category + version + state, stored as "category__0003__state.asp") and
// CFormSource (the page's text), with their lists; CFormState is the bare record.
//
// Pages travel as files: Download, Open and Save use the connection's file transfer into and
// out of the server's Forms folder. Open and Save work in a folder of their own under the
// system's temporary folder, made afresh for each call and removed afterwards, so that no other
// account can plant a file or link in their way.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CFormShapes;
class CFormSource;
class CVersions;

class CVersion : public CBVersion {
public:
    CVersion() = default;
    explicit CVersion(LONG number) { Version = number; }
};
class CVersions : public Collection<CVersion> {};

class CFormShape : public CBFormShape {
public:
    CFormShape() = default;
    explicit CFormShape(const CString& name) { Name = name; }
};
class CFormShapes : public Collection<CFormShape> {};

class CFormState : public CBFormState {};

class CFormCat : public CBFormCat {
public:
    CFormCat() = default;
    explicit CFormCat(const CString& name) { Name = name; }

    void GetVersions(const CBPConnection& connection, CVersions* versions) const;
    CVersion GetCurVersion(const CBPConnection& connection);
    void GetShapes(const CBPConnection& connection, CVersion& version, CFormShapes* shapes) const;
    void Insert(const CBPConnection& connection);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName, int flag);
    BOOL IsCurVersionUseLast(const CBPConnection& connection);
    void SetCurVersionUseLast(const CBPConnection& connection);
    void SetCurVersion(const CBPConnection& connection, CVersion& version);
};

class CFormCats : public Collection<CFormCat> {
public:
    void Open(const CBPConnection& connection, int option);
    // Deletes every category of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
};

class CForm : public CBForm {
public:
    CForm() = default;
    // Parsed from a form file name; a name that does not parse leaves the record reset.
    explicit CForm(const CString& fileName) : CBForm(fileName) {}
    CForm(CFormCat& category, CVersion& version, CFormShape& shape);

    // "category__0003__state.asp"; empty when a part is missing.
    CString GetFileName() const;
    void Delete(const CBPConnection& connection);
    // Downloads the page into the local folder; returns the local path.
    CString Download(const CBPConnection& connection, const CString& localFolder);
    void Open(const CBPConnection& connection, CFormSource& source);
    // TRUE when the local copy is missing or older than the server's page; *exists tells
    // whether the server has the page.
    BOOL IsNeedUpdate(const CBPConnection& connection, const CString& localFolder,
                      int* exists) const;
    // Stores the page on the server; an empty text is not sent and leaves the page as it was.
    void Save(const CBPConnection& connection, CFormSource& source);
    // The server's page becomes a copy of its form model; this form takes the three parts.
    void New(const CBPConnection& connection, CFormCat& category, CVersion& version,
             CFormShape& shape);
    void RenameShape(const CBPConnection& connection, const CString& newShape);
};

class CForms : public Collection<CForm> {
public:
    // The first form of that category and state (without regard to case), or -1.
    int Find(const CString& category, const CString& shape) const;
};

class CFormSource : public CBFormSource {
public:
    // The file's bytes up to the first zero byte, as 8-bit text (UTF-8 here). kErrFileRead when it
    // cannot be read.
    void LoadFromFile(const CString& path);
    // Creates or empties the file and writes the text; kErrFileWrite when that fails.
    void SaveToFile(const CString& path) const;
};

}  // namespace tessaron::client

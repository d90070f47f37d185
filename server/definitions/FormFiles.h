// Form pages as files of the Forms folder, named "category__0003__state.asp": categories,
// versions and states exist only as parts of those names. The table SYS_BPS_FORMPUBLISH says which
// version of a category is current; without a row, the highest version is.
//
// Every name that becomes part of a file name is checked to be one path component first (the
// family's invalid-name error); files are opened only beneath the Forms folder. Deleted files
// go to Forms/recybin. Failures of the file system are reported, never swallowed; a category
// rename that fails part-way moves back the files it had moved.
//
// Every operation takes the server home (Forms and the form model fmmodel.dat lie there).
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

inline constexpr const char* kFormModelFile = "fmmodel.dat";
std::filesystem::path FormsFolder(const std::filesystem::path& home);

// True when the category has at least one version (a file of the Forms folder).
BOOL FormCatExists(const std::filesystem::path& home, const CString& name);

class CVersion : public CBVersion {
public:
    CVersion() = default;
    explicit CVersion(LONG number) { Version = number; }
};
class CVersions : public CArray<CVersion> {
public:
    // The highest number; -1 for an empty list.
    LONG GetMax() const;
};

class CFormShape : public CBFormShape {
public:
    CFormShape() = default;
    explicit CFormShape(const CString& name) { Name = name; }
};
class CFormShapes : public CArray<CFormShape> {
public:
    int Find(const CString& name) const;
};

class CForm : public CBForm {
public:
    CForm() = default;
    explicit CForm(const CString& fileName) : CBForm(fileName) {}
    CForm(const CString& category, LONG version, const CString& shape);

    // "%s__%04d__%s.asp"; kErrFormNoCategory, kErrFormNoVersion or kErrFormNoState for a missing or
    // unfit part.
    CString GetFileName() const;
    // The file in the Forms folder, spelt as stored.
    std::filesystem::path GetFilePath(const std::filesystem::path& home) const;

    BOOL Exists(const std::filesystem::path& home) const;
    // Moves the file into the recycle folder, replacing an older copy there; nothing when the
    // file does not exist.
    void Delete(const std::filesystem::path& home) const;
    // kErrFormStateExists when the file of the new state exists; a failing move gives
    // kErrFileWrite.
    void RenameShape(const std::filesystem::path& home, const CString& newShape);
    // The form's file becomes a copy of the form model.
    void New(const std::filesystem::path& home) const;
    // True when the file exists and was last written at or after the client's copy; *exists
    // tells whether it exists.
    BOOL IsNeedUpdate(const std::filesystem::path& home, std::uint64_t clientFileTime,
                      int* exists) const;
};
class CForms : public CArray<CForm> {
public:
    // Index of the first form of that category and state (without regard to case), or -1.
    int Find(const CString& category, const CString& shape) const;
};

class CFormSource : public CBFormSource {
public:
    void LoadFormFile(const std::filesystem::path& home, const CForm& form);
    void SaveFormFile(const std::filesystem::path& home, const CForm& form) const;
    void LoadModel(const std::filesystem::path& home);
};

class CFormCat : public CBFormCat {
public:
    CFormCat() = default;
    explicit CFormCat(const CString& name) { Name = name; }

    // The category's versions and states, as the Forms folder lists them (not sorted).
    void GetVersions(const std::filesystem::path& home, CVersions& versions) const;
    void GetShapes(const std::filesystem::path& home, const CBVersion& version,
                   CFormShapes& shapes) const;
    // Every form file of the category.
    void GetForms(const std::filesystem::path& home, CForms& forms) const;

    CVersion GetCurVersion(int slot, tessaron::Connection& conn,
                           const std::filesystem::path& home) const;
    BOOL IsCurVersionUseLast(int slot, tessaron::Connection& conn) const;
    void SetCurVersionUseLast(tessaron::Connection& conn) const;
    void SetCurVersion(tessaron::Connection& conn, const CBVersion& version) const;

    // A new category: version 1 in the state "post", a copy of the form model.
    void Insert(tessaron::Connection& conn, const std::filesystem::path& home) const;
    // Moves every file of the category into the recycle folder.
    void Delete(const std::filesystem::path& home) const;
    // Renames the files, the nodes that show the form, the steps' form files and the publish row.
    void Rename(tessaron::Connection& conn, const std::filesystem::path& home,
                const CString& newName);
};
class CFormCats : public CArray<CFormCat> {
public:
    // Every category that has a form file, in the folder's order.
    void Open(const std::filesystem::path& home);
    // Deletes the categories one after the other; the list ends empty.
    void Delete(const std::filesystem::path& home);
    int Find(const CString& name) const;
};

// SYS_BPS_FORMPUBLISH: the current version of a category.
namespace formpublish {
void Delete(Connection& conn, const CString& category);
void Rename(Connection& conn, const CString& oldName, const CString& newName);
void Insert(Connection& conn, const CString& category, LONG version);
}  // namespace formpublish

}  // namespace tessaron::server

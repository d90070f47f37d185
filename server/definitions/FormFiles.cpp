/*
 * Derives categories, versions and states from the names of the files in the Forms folder and
 * turns changes to them back into file writes and moves. The listing methods go through
 * FormFilesOf, which reads the folder anew on each call, so no file list is kept between calls.
 * Work on a single form starts at GetFileName, which refuses unfit parts before a path is built
 * from them; the folder is then asked for the stored spelling. The formpublish functions write the
 * row that pins a category to a version and report the keys they touched to the caches, and
 * GetCurVersion asks that cache before it looks at the files.
 */
#include "server/definitions/FormFiles.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/records/BPException.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionFiles.h"
#include "server/definitions/DefinitionSql.h"
#include "server/definitions/FlowDefinition.h"
#include "server/directory/DirectorySql.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace fs = std::filesystem;
using server::files::NameKind;
using tessaron::Connection;

fs::path FormsFolder(const fs::path& home) {
    return home / "Forms";
}

// Throws kErrFormNoCategory for an unfit name, because GetVersions checks it; FALSE means a fit
// name without files.
BOOL FormCatExists(const fs::path& home, const CString& name) {
    CVersions versions;
    CFormCat(name).GetVersions(home, versions);
    return versions.GetSize() > 0 ? TRUE : FALSE;
}

namespace {

void CheckCategory(const CString& name) {
    if (!server::files::IsFileNameOk(name, NameKind::kFormCategory))
        throw CBPException(tessaron::kErrFormNoCategory);
}

// The files of the Forms folder whose names parse, with their parsed form.
std::vector<std::pair<CString, CForm>> FormFilesOf(const fs::path& home) {
    // The file name is kept beside the parsed form because it cannot be rebuilt from it:
    // "Leave__0003__post" and "Leave__0003__post.asp" parse to the same three parts.
    std::vector<std::pair<CString, CForm>> files;
    for (const CString& name : server::files::ListEntries(server::FormsFolder(home), false)) {
        CForm form(name);
        if (form.IsValid()) files.emplace_back(name, form);
    }
    return files;
}

// Moves a file of the Forms folder; an errno value on failure, 0 on success.
int MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // rename replaces a file already at the target, which Recycle relies on. RenameShape and
    // CFormCat::Rename must not lose a file that way, so they look for the target first.
    fs::rename(from, to, ec);
    return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

// Moves a form file into the recycle folder, replacing an older copy there.
void Recycle(const fs::path& home, const CString& fileName) {
    // The name is joined to the folder as given, so callers must pass the stored spelling, from
    // EntryName or from a listing.
    const fs::path forms = server::FormsFolder(home);
    const fs::path bin = forms / server::files::kRecycleFolder;
    std::error_code ec;
    // An existing folder is no error here. If the folder cannot be created, the move below fails
    // and reports it.
    fs::create_directory(bin, ec);
    const fs::path target = server::files::EntryPath(bin, fileName);
    // symlink_status does not follow links, so a link of that name counts as an entry to be
    // replaced, not as the folder it may point to.
    if (fs::is_directory(fs::symlink_status(target, ec)))
        server::files::ThrowFileError(fileName, EISDIR, true);
    const int error = MoveFile(forms / fileName.ToUtf8(), target);
    if (error != 0) server::files::ThrowFileError(fileName, error, true);
}

}  // namespace

// ---- versions, states, forms ------------------------------------------------------------------

LONG CVersions::GetMax() const {
    // -1 also stands for "no version" in GetFileName and GetShapes, so the result of an empty list
    // can be passed on as it is.
    LONG max = -1;
    for (const CVersion& v : *this) {
        if (v.Version > max) max = v.Version;
    }
    return max;
}

int CFormShapes::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

// Takes the parts unchecked; GetFileName checks them once a name is needed.
CForm::CForm(const CString& category, LONG version, const CString& shape) {
    Cat = category;
    Version = version;
    Shape = shape;
}

// The parts are checked in the order category, version, state, and the first unfit one decides the
// error.
CString CForm::GetFileName() const {
    if (!server::files::IsFileNameOk(Cat, NameKind::kFormCategory))
        throw CBPException(tessaron::kErrFormNoCategory);
    if (Version == -1) throw CBPException(tessaron::kErrFormNoVersion);
    if (!server::files::IsFileNameOk(Shape, NameKind::kFormState))
        throw CBPException(tessaron::kErrFormNoState);
    // Four digits are a minimum width: 7 gives "0007", 12345 stays "12345".
    return FormatString(CString(u"%s__%04d__%s.asp"), Cat, Version, Shape);
}

fs::path CForm::GetFilePath(const fs::path& home) const {
    return server::files::EntryPath(server::FormsFolder(home), GetFileName());
}

// A folder or a symbolic link of that name does not count as the form, and a failing status query
// gives FALSE. Unfit parts still throw, from GetFileName.
BOOL CForm::Exists(const fs::path& home) const {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(GetFilePath(home), ec)) ? TRUE : FALSE;
}

void CForm::Delete(const fs::path& home) const {
    const auto stored = server::files::EntryName(server::FormsFolder(home), GetFileName());
    if (!stored) return;
    Recycle(home, *stored);
}

// The current name is built first, so a form with unfit parts throws even when the state would not
// change.
void CForm::RenameShape(const fs::path& home, const CString& newShape) {
    const CString from = GetFileName();
    // The folder lookup ignores case, so for "post" to "POST" the form's own file would be found
    // below and reported as being in the way.
    if (newShape.CompareNoCase(Shape) == 0) return;
    CForm renamed(Cat, Version, newShape);
    const CString to = renamed.GetFileName();
    const fs::path forms = server::FormsFolder(home);
    if (server::files::EntryName(forms, to))
        throw CBPException(tessaron::kErrFormStateExists, newShape);
    const auto stored = server::files::EntryName(forms, from);
    // When the form's file is missing, the requested name is used and the move fails, so the
    // caller gets an error here, where Delete returns quietly.
    const int error = MoveFile(forms / stored.value_or(from).ToUtf8(), forms / to.ToUtf8());
    if (error != 0) server::files::ThrowFileError(from, error, true);
    // Set after the move has succeeded, so that a failure leaves the object naming the file that
    // exists.
    Shape = newShape;
}

// The model is read before anything is written: if it is missing, the exception comes before the
// form's file is touched.
void CForm::New(const fs::path& home) const {
    CFormSource source;
    source.LoadModel(home);
    source.SaveFormFile(home, *this);
}

// With a stored time of 100, a client time of 100 gives TRUE and 101 gives FALSE. A missing file
// also gives FALSE, so a caller needs *exists to tell "up to date" from "not there"; exists may be
// null.
BOOL CForm::IsNeedUpdate(const fs::path& home, std::uint64_t clientFileTime, int* exists) const {
    const auto time = server::files::FileTime(GetFilePath(home));
    if (exists != nullptr) *exists = time ? 1 : 0;
    return time && *time >= clientFileTime ? TRUE : FALSE;
}

// The version is not compared, so in a list holding several versions the earliest entry with that
// category and state wins.
int CForms::Find(const CString& category, const CString& shape) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Cat.CompareNoCase(category) == 0 &&
            (*this)[i].Shape.CompareNoCase(shape) == 0)
            return i;
    }
    return -1;
}

// ---- sources ----------------------------------------------------------------------------------

void CFormSource::LoadFormFile(const fs::path& home, const CForm& form) {
    // If no entry matches, the built name is used, so the read fails on the name that was asked
    // for.
    const fs::path forms = server::FormsFolder(home);
    const CString name = form.GetFileName();
    Source = server::files::PageText(
        server::files::ReadWholeFile(forms, server::files::EntryName(forms, name).value_or(name)));
}

// An existing file keeps its spelling: saving "leave__0001__POST.asp" writes into a stored
// "Leave__0001__post.asp" and adds no second file that differs in case.
void CFormSource::SaveFormFile(const fs::path& home, const CForm& form) const {
    const fs::path forms = server::FormsFolder(home);
    const CString name = form.GetFileName();
    server::files::WriteWholeFile(forms, server::files::EntryName(forms, name).value_or(name),
                                  server::files::PageBytes(Source));
}

void CFormSource::LoadModel(const fs::path& home) {
    Source = server::files::PageText(
        server::files::ReadWholeFile(home, CString::FromUtf8(server::kFormModelFile)));
}

// ---- categories -------------------------------------------------------------------------------

void CFormCat::GetVersions(const fs::path& home, CVersions& versions) const {
    CheckCategory(Name);
    for (const auto& [file, form] : FormFilesOf(home)) {
        if (form.Cat.CompareNoCase(Name) != 0) continue;
        // A version has one file per state, so its number turns up repeatedly: 3 post, 3 approve
        // and 12 post give 3 and 12. The list is added to, not cleared, and numbers already in it
        // count as seen.
        bool seen = false;
        for (const CVersion& v : versions) seen = seen || v.Version == form.Version;
        if (!seen) versions.Add(CVersion(form.Version));
    }
}

// An unfit name or version -1 adds nothing, where GetVersions throws for an unfit name. Like
// there, the list is not cleared first.
void CFormCat::GetShapes(const fs::path& home, const CBVersion& version,
                         CFormShapes& shapes) const {
    if (!server::files::IsFileNameOk(Name, NameKind::kFormCategory) || version.Version == -1)
        return;
    for (const auto& [file, form] : FormFilesOf(home)) {
        if (form.Cat.CompareNoCase(Name) != 0 || form.Version != version.Version) continue;
        if (shapes.Find(form.Shape) < 0) shapes.Add(CFormShape(form.Shape));
    }
}

// The name is compared but never put into a path, so it is not checked. Files that parse to the
// same form each give an entry.
void CFormCat::GetForms(const fs::path& home, CForms& forms) const {
    for (const auto& [file, form] : FormFilesOf(home)) {
        if (form.Cat.CompareNoCase(Name) == 0) forms.Add(form);
    }
}

CVersion CFormCat::GetCurVersion(int slot, Connection& conn, const fs::path& home) const {
    const CBVersion published = CMemFormPublish(slot, conn, FALSE).GetActiveVersion(Name);
    // The published version wins whether or not it has files.
    if (published.Version != -1) return CVersion(published.Version);
    // Tested here because GetVersions would throw for such a name.
    if (!server::files::IsFileNameOk(Name, NameKind::kFormCategory)) return CVersion();
    CVersions versions;
    GetVersions(home, versions);
    return CVersion(versions.GetMax());
}

BOOL CFormCat::IsCurVersionUseLast(int slot, Connection& conn) const {
    return CMemFormPublish(slot, conn, FALSE).GetActiveVersion(Name).Version == -1 ? TRUE : FALSE;
}

// The missing row is itself the setting: without one, GetCurVersion falls back to the highest
// version.
void CFormCat::SetCurVersionUseLast(Connection& conn) const {
    server::formpublish::Delete(conn, Name);
}

// Deleting first makes this work with or without an earlier row and keeps one row per category.
// That the version has files is not checked.
void CFormCat::SetCurVersion(Connection& conn, const CBVersion& version) const {
    server::formpublish::Delete(conn, Name);
    server::formpublish::Insert(conn, Name, version.Version);
}

void CFormCat::Insert(Connection& conn, const fs::path& home) const {
    CheckCategory(Name);
    if (server::FormCatExists(home, Name))
        throw CBPException(tessaron::kErrFormCategoryExists, Name);
    // CFormCat::Delete leaves the publish row in place, so a row of an earlier category of this
    // name may remain. Kept, it could make version 7 current while version 1 is the only one
    // there.
    server::formpublish::Delete(conn, Name);
    CForm(Name, 1, CString(u"post")).New(home);
}

void CFormCat::Delete(const fs::path& home) const {
    CheckCategory(Name);
    // The listing is complete before the first move, so the moves cannot disturb it. The stored
    // name is passed on, not one rebuilt from the form, so files without an extension are found
    // too. An error stops the loop, and files already moved stay in the recycle folder.
    for (const auto& [file, form] : FormFilesOf(home)) {
        if (form.Cat.CompareNoCase(Name) == 0) Recycle(home, file);
    }
}

void CFormCat::Rename(Connection& conn, const fs::path& home, const CString& newName) {
    CheckCategory(Name);
    if (newName.CompareNoCase(Name) == 0) return;
    // Checked before newName becomes part of any path.
    CheckCategory(newName);
    if (server::FormCatExists(home, newName))
        throw CBPException(tessaron::kErrFormCategoryExists, newName);

    // The files first; what was moved goes back when a later step fails, so that the files and
    // the rows keep naming the same category.
    const fs::path forms = server::FormsFolder(home);
    // Pairs of old and new path, in the order moved; putBack walks them backwards.
    std::vector<std::pair<fs::path, fs::path>> moved;
    auto putBack = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) MoveFile(it->second, it->first);
    };
    for (const auto& [file, form] : FormFilesOf(home)) {
        if (form.Cat.CompareNoCase(Name) != 0) continue;
        // A category cannot contain "__", so the first one ends it. In "Leave__0003__post.asp" cut
        // is 5, and "Holiday" plus "__0003__post.asp" keeps digits, state and extension as stored.
        const int cut = file.Find(u"__");
        const CString target = newName + file.Mid(cut);
        const fs::path from = forms / file.ToUtf8(), to = forms / target.ToUtf8();
        std::error_code ec;
        // FormCatExists sees just the files that parse, so a folder named like a target gets past
        // it and is caught here, before rename could replace anything.
        int error = fs::exists(fs::symlink_status(to, ec)) ? EEXIST : MoveFile(from, to);
        if (error != 0) {
            putBack();
            server::files::ThrowFileError(file, error, true);
        }
        moved.emplace_back(from, to);
    }
    try {
        // Rows are touched once all files are moved; an exception from here on sends the files
        // back.
        server::node::RenameFormCategoryRows(conn, Name, newName);
        // The steps keep the file name of their form: the old category in front becomes the new.
        const CString prefix = Name + u"__";
        // The prefix includes the "__": for "Leave" the first 7 characters are compared with
        // "Leave__", so "LeaveRequest__0001__post.asp", which begins "LeaveRe", is not taken.
        const CString select =
            FormatString(CString(u"SELECT PRC_ID,PRC_FormFile FROM SYS_INST_PRCS WHERE "
                                 u"lower(left(PRC_FormFile,%d))=lower(?1)"),
                         prefix.GetLength());
        // The rows are collected first and updated after the query has ended, so the table is not
        // changed while it is being read.
        std::vector<std::pair<LONG, CString>> steps;
        server::QueryRows(conn, select, {BoundText(prefix)}, [&](const server::Row& row) {
            CComVariant id = row.Value(0);
            if (id.ChangeType(VT_I4) == S_OK)
                steps.emplace_back(id.lVal, server::ValueText(row.Value(1)));
        });
        for (const auto& [id, file] : steps) {
            const BoundStatement update = {
                CString(u"UPDATE SYS_INST_PRCS SET PRC_FormFile=?1 WHERE PRC_ID=?2"),
                {BoundText(newName + file.Mid(Name.GetLength())), CComVariant(id)}};
            server::ExecSql(conn, update);
        }
        server::formpublish::Rename(conn, Name, newName);
    } catch (...) {
        putBack();
        throw;
    }
    // Changed last: the statements above need the old name and its length, and after a failure the
    // object must still name the old category.
    Name = newName;
}

// Unlike the other listings this one asks for the extension .asp, so a category whose files all
// lack it has versions but is not listed. The first file met gives the category its spelling.
void CFormCats::Open(const fs::path& home) {
    for (const auto& [file, form] : FormFilesOf(home)) {
        const int dot = file.ReverseFind(u'.');
        if (dot < 0 || file.Mid(dot).CompareNoCase(CString(u".asp")) != 0) continue;
        if (Find(form.Cat) < 0) Add(CFormCat(form.Cat));
    }
}

void CFormCats::Delete(const fs::path& home) {
    // An entry is removed after its files have moved, so if Delete throws, the list still holds
    // that category and those after it.
    while (GetSize() > 0) {
        (*this)[0].Delete(home);
        RemoveAt(0);
    }
}

int CFormCats::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

// ---- publishing -------------------------------------------------------------------------------

namespace formpublish {

void Delete(Connection& conn, const CString& category) {
    const BoundStatement sql = {CString(u"DELETE FROM SYS_BPS_FORMPUBLISH WHERE PUBLISH_Form=?1"),
                                {BoundText(category)}};
    ExecSql(conn, sql);
    RowsWritten(conn, CacheId::FormPublish, {{u"PUBLISH_Form", category, category}});
}

void Rename(Connection& conn, const CString& oldName, const CString& newName) {
    const BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_FORMPUBLISH SET PUBLISH_Form=?1 WHERE PUBLISH_Form=?2"),
        {BoundText(newName), BoundText(oldName)}};
    ExecSql(conn, sql);
    // The row leaves one key and appears under another, so both are reported. Delete and Insert
    // touch a single key and pass it twice.
    RowsWritten(conn, CacheId::FormPublish, {{u"PUBLISH_Form", oldName, newName}});
}

// Adds a row without looking for an existing one; SetCurVersion calls Delete first for that
// reason.
void Insert(Connection& conn, const CString& category, LONG version) {
    const BoundStatement sql = {
        CString(u"INSERT INTO SYS_BPS_FORMPUBLISH (PUBLISH_Form,PUBLISH_ActiveVer) VALUES (?1,?2)"),
        {BoundText(category), CComVariant(version)}};
    ExecSql(conn, sql);
    RowsWritten(conn, CacheId::FormPublish, {{u"PUBLISH_Form", category, category}});
}

}  // namespace formpublish

}  // namespace tessaron::server

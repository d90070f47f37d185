/*
 * Runs the operations on form categories and forms as exchanges with the server, and moves form
 * sources between the server and memory by way of local files. Where the server answers with
 * records, the object or the caller's list is refilled from them. Category, version and shape
 * together give a form its file name, which download, upload and the update check all rely on.
 * Opening and saving a form go through a temporary folder that lasts just for the call.
 */
#include "foundation/client/Form.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Report.h"
#include "platform/fs/FileMode.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace fs = std::filesystem;

namespace {

// A new folder of the caller's own under the temporary folder, removed when the object goes.
class PrivateFolder {
public:
    // Takes the first of up to 16 random names for which the folder can be made and throws when
    // none can, so a constructed object has a folder.
    PrivateFolder() {
        std::random_device random;
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path candidate =
                temp / ("tessaron-form-" + std::to_string(random()) + std::to_string(random()));
            // Mode 0700 keeps other users of the machine out of the folder while a form's source
            // lies in it.
            if (MakeFolderWithOwner(candidate, {.mode = 0700}, nullptr)) {
                m_path = candidate;
                return;
            }
        }
        throw CBPException::FromFileError(CString::FromUtf8(temp.string()), EEXIST, TRUE);
    }
    ~PrivateFolder() {
        // The overload with an error code reports failure without throwing, which matters because
        // this destructor may run while another exception is unwinding.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the other object still used it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    CString Path() const { return CString::FromUtf8(m_path.string()); }

private:
    fs::path m_path;
};

// An error reply does not get this far, because Exchange has already thrown; whatever else is not
// kReplyTrue counts as FALSE.
BOOL IsTrue(const CPackage& reply) {
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

}  // namespace

// ---- categories ----

void CFormCat::GetVersions(const CBPConnection& connection, CVersions* versions) const {
    const CPackage reply = Request(request::kFormCatGetVersions).Item(*this).Exchange(connection);
    // With a null list the request is still sent and its errors still thrown; the records are just
    // not kept.
    if (versions != nullptr) ReplaceFromReply(*versions, reply);
}

CVersion CFormCat::GetCurVersion(const CBPConnection& connection) {
    CVersion version;
    LoadRecord(version, Request(request::kFormCatGetCurVersion).Item(*this).Exchange(connection),
               request::kFormCatGetCurVersion);
    return version;
}

void CFormCat::GetShapes(const CBPConnection& connection, CVersion& version,
                         CFormShapes* shapes) const {
    const CPackage reply =
        Request(request::kFormCatGetShapes).Item(*this).Item(version).Exchange(connection);
    if (shapes != nullptr) ReplaceFromReply(*shapes, reply);
}

void CFormCat::Insert(const CBPConnection& connection) {
    LoadRecord(*this, Request(request::kFormCatInsert).Item(*this).Exchange(connection),
               request::kFormCatInsert);
}

void CFormCat::Delete(const CBPConnection& connection) {
    Request(request::kFormCatDelete).Item(*this).Exchange(connection);
}

void CFormCat::Rename(const CBPConnection& connection, const CString& newName, int flag) {
    // The request is built from the record with its old name, and the new one travels as a
    // parameter. This object changes when the reply's record is loaded, so a refused rename leaves
    // it alone.
    LoadRecord(
        *this,
        Request(request::kFormCatRename).Params({newName, flag}).Item(*this).Exchange(connection),
        request::kFormCatRename);
}

BOOL CFormCat::IsCurVersionUseLast(const CBPConnection& connection) {
    return IsTrue(Request(request::kFormCatIsCurVersionUseLast).Item(*this).Exchange(connection));
}

void CFormCat::SetCurVersionUseLast(const CBPConnection& connection) {
    Request(request::kFormCatSetCurVersionUseLast).Item(*this).Exchange(connection);
}

void CFormCat::SetCurVersion(const CBPConnection& connection, CVersion& version) {
    // The version goes ahead of the category here, the other way round from GetShapes. Blocks
    // travel in the order they are added, so the calls must not be swapped.
    Request(request::kFormCatSetCurVersion).Item(version).Item(*this).Exchange(connection);
}

void CFormCats::Open(const CBPConnection& connection, int option) {
    ReplaceFromReply(*this, Request(request::kFormCatsOpen).Params({option}).Exchange(connection));
}

void CFormCats::Delete(const CBPConnection& connection) {
    Request(request::kFormCatsDelete).Items(*this).Exchange(connection);
    // Reached once the server has accepted the deletion; if the exchange throws, the list keeps
    // its elements.
    RemoveAll();
}

// ---- forms ----

CForm::CForm(CFormCat& category, CVersion& version, CFormShape& shape) {
    Cat = category.Name;
    Version = version.Version;
    Shape = shape.Name;
}

CString CForm::GetFileName() const {
    if (Cat.IsEmpty() || Shape.IsEmpty() || Version == -1) return CString();
    // Four digits is a minimum width: 7 becomes 0007, while 12345 keeps its five digits.
    return FormatString(CString(u"%s__%04d__%s.asp"), Cat, Version, Shape);
}

void CForm::Delete(const CBPConnection& connection) {
    Request(request::kFormDelete).Item(*this).Exchange(connection);
}

CString CForm::Download(const CBPConnection& connection, const CString& localFolder) {
    // The server's path is joined with a backslash whatever system the client runs on, while local
    // paths in this code use a slash. Category, version and shape must be set, or the file name is
    // empty.
    const CString serverPath =
        FormatString(CString(u"%s\\%s"), connection.GetFormFilePath(), GetFileName());
    return connection.DownloadFile(serverPath, localFolder, nullptr);
}

void CForm::Open(const CBPConnection& connection, CFormSource& source) {
    // Declared first so that the folder outlives the reading of the downloaded file and goes when
    // the call ends, by return or by exception.
    PrivateFolder folder;
    source.LoadFromFile(Download(connection, folder.Path()));
}

BOOL CForm::IsNeedUpdate(const CBPConnection& connection, const CString& localFolder,
                         int* exists) const {
    const CString local = WithoutTrailingSeparator(localFolder) + u"/" + GetFileName();
    std::uint64_t time = 0, size = 0;
    // Without a local copy there is nothing to compare, so the answer is TRUE whatever the server
    // says; the request just finds out whether the server has the form.
    if (!LocalFileInfo(local, time, size)) {
        const CPackage reply = Request(request::kFormExists).Item(*this).Exchange(connection);
        if (exists != nullptr) *exists = IsTrue(reply) ? 1 : 0;
        return TRUE;
    }
    Request request(request::kFormIsNeedUpdate);
    AddFileInfoParams(request, time, size);
    const CPackage reply = request.Item(*this).Exchange(connection);
    // The update answer is in the reply's code and the existence flag in its first field. The
    // block is looked for just when the caller wants the flag.
    if (exists != nullptr) *exists = FieldLong(ReplyBlock(reply, 0, request::kFormIsNeedUpdate), 0);
    return IsTrue(reply);
}

void CForm::Save(const CBPConnection& connection, CFormSource& source) {
    PrivateFolder folder;
    // The upload is given the server's folder but no target name, so the local file has to bear
    // the form's own name.
    const CString path = folder.Path() + u"/" + GetFileName();
    source.SaveToFile(path);
    connection.UploadFile(path, connection.GetFormFilePath(), nullptr);
}

void CForm::New(const CBPConnection& connection, CFormCat& category, CVersion& version,
                CFormShape& shape) {
    Request(request::kFormNew).Item(category).Item(version).Item(shape).Exchange(connection);
    // Set after the exchange, so a failed creation leaves this form's identity unchanged.
    Cat = category.Name;
    Version = version.Version;
    Shape = shape.Name;
}

void CForm::RenameShape(const CBPConnection& connection, const CString& newShape) {
    LoadRecord(
        *this,
        Request(request::kFormRenameShape).Params({newShape}).Item(*this).Exchange(connection),
        request::kFormRenameShape);
}

// Versions are not compared: when the list holds versions 3 and 7 of the same category and shape,
// the one at the lower index is found.
int CForms::Find(const CString& category, const CString& shape) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Cat.CompareNoCase(category) == 0 &&
            (*this)[i].Shape.CompareNoCase(shape) == 0)
            return i;
    }
    return -1;
}

// ---- sources ----

void CFormSource::LoadFromFile(const CString& path) {
    std::ifstream file(fs::path(path.ToUtf8()), std::ios::binary);
    if (!file) throw CBPException::FromFileError(path, errno, FALSE);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw CBPException::FromFileError(path, EIO, FALSE);
    // The text ends at the first zero byte: the bytes of "abc", a zero and "def" load as "abc".
    const size_t end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    Source = CString::FromUtf8(bytes);
}

void CFormSource::SaveToFile(const CString& path) const {
    std::ofstream file(fs::path(path.ToUtf8()), std::ios::binary | std::ios::trunc);
    if (!file) throw CBPException::FromFileError(path, errno, TRUE);
    const std::string bytes = Source.ToUtf8();
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the check comes after it; a disk that fills up
    // at that point would otherwise go unnoticed.
    file.close();
    if (!file) throw CBPException::FromFileError(path, EIO, TRUE);
}

}  // namespace tessaron::client

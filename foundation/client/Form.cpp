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

using tessaron::Request;
namespace fs = std::filesystem;

namespace {

// A new folder of the caller's own under the temporary folder, removed when the object goes.
class PrivateFolder {
public:
    PrivateFolder() {
        std::random_device random;
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path candidate =
                temp / ("tessaron-form-" + std::to_string(random()) + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                path_ = candidate;
                return;
            }
        }
        throw CBPException::FromFileError(CString::FromUtf8(temp.string()), EEXIST, TRUE);
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    CString Path() const { return CString::FromUtf8(path_.string()); }

private:
    fs::path path_;
};

BOOL IsTrue(const CPackage& reply) {
    return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

}  // namespace

// ---- categories ----

void CFormCat::GetVersions(const CBPConnection& connection, CVersions* versions) const {
    const CPackage reply = Request(0x101301).Item(*this).Exchange(connection);
    if (versions != nullptr) tessaron::ReplaceFromReply(*versions, reply);
}

CVersion CFormCat::GetCurVersion(const CBPConnection& connection) {
    CVersion version;
    tessaron::LoadRecord(version, Request(0x101302).Item(*this).Exchange(connection), 0x101302);
    return version;
}

void CFormCat::GetShapes(const CBPConnection& connection, CVersion& version,
                         CFormShapes* shapes) const {
    const CPackage reply = Request(0x101401).Item(*this).Item(version).Exchange(connection);
    if (shapes != nullptr) tessaron::ReplaceFromReply(*shapes, reply);
}

void CFormCat::Insert(const CBPConnection& connection) {
    tessaron::LoadRecord(*this, Request(0x102501).Item(*this).Exchange(connection), 0x102501);
}

void CFormCat::Delete(const CBPConnection& connection) {
    Request(0x102502).Item(*this).Exchange(connection);
}

void CFormCat::Rename(const CBPConnection& connection, const CString& newName, int flag) {
    tessaron::LoadRecord(*this,
                         Request(0x102503).Params({newName, flag}).Item(*this).Exchange(connection),
                         0x102503);
}

BOOL CFormCat::IsCurVersionUseLast(const CBPConnection& connection) {
    return IsTrue(Request(0x102504).Item(*this).Exchange(connection));
}

void CFormCat::SetCurVersionUseLast(const CBPConnection& connection) {
    Request(0x102505).Item(*this).Exchange(connection);
}

void CFormCat::SetCurVersion(const CBPConnection& connection, CVersion& version) {
    Request(0x102506).Item(version).Item(*this).Exchange(connection);
}

void CFormCats::Open(const CBPConnection& connection, int option) {
    tessaron::ReplaceFromReply(*this, Request(0x100B01).Params({option}).Exchange(connection));
}

void CFormCats::Delete(const CBPConnection& connection) {
    Request(0x100B02).Items(*this).Exchange(connection);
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
    return FormatString(CString(u"%s__%04d__%s.asp"), Cat, Version, Shape);
}

void CForm::Delete(const CBPConnection& connection) {
    Request(0x102201).Item(*this).Exchange(connection);
}

CString CForm::Download(const CBPConnection& connection, const CString& localFolder) {
    const CString serverPath =
        FormatString(CString(u"%s\\%s"), connection.GetFormFilePath(), GetFileName());
    return connection.DownloadFile(serverPath, localFolder, nullptr);
}

void CForm::Open(const CBPConnection& connection, CFormSource& source) {
    PrivateFolder folder;
    source.LoadFromFile(Download(connection, folder.Path()));
}

BOOL CForm::IsNeedUpdate(const CBPConnection& connection, const CString& localFolder,
                         int* exists) const {
    const CString local = tessaron::WithoutTrailingSeparator(localFolder) + u"/" + GetFileName();
    std::uint64_t time = 0, size = 0;
    if (!tessaron::LocalFileInfo(local, time, size)) {
        const CPackage reply = Request(0x102204).Item(*this).Exchange(connection);
        if (exists != nullptr) *exists = IsTrue(reply) ? 1 : 0;
        return TRUE;
    }
    Request request(0x102203);
    tessaron::AddFileInfoParams(request, time, size);
    const CPackage reply = request.Item(*this).Exchange(connection);
    if (exists != nullptr)
        *exists = tessaron::FieldLong(tessaron::ReplyBlock(reply, 0, 0x102203), 0);
    return IsTrue(reply);
}

void CForm::Save(const CBPConnection& connection, CFormSource& source) {
    PrivateFolder folder;
    const CString path = folder.Path() + u"/" + GetFileName();
    source.SaveToFile(path);
    connection.UploadFile(path, connection.GetFormFilePath(), nullptr);
}

void CForm::New(const CBPConnection& connection, CFormCat& category, CVersion& version,
                CFormShape& shape) {
    Request(0x101503).Item(category).Item(version).Item(shape).Exchange(connection);
    Cat = category.Name;
    Version = version.Version;
    Shape = shape.Name;
}

void CForm::RenameShape(const CBPConnection& connection, const CString& newShape) {
    tessaron::LoadRecord(
        *this, Request(0x102202).Params({newShape}).Item(*this).Exchange(connection), 0x102202);
}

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
    const size_t end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    Source = CString::FromUtf8(bytes);
}

void CFormSource::SaveToFile(const CString& path) const {
    std::ofstream file(fs::path(path.ToUtf8()), std::ios::binary | std::ios::trunc);
    if (!file) throw CBPException::FromFileError(path, errno, TRUE);
    const std::string bytes = Source.ToUtf8();
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw CBPException::FromFileError(path, EIO, TRUE);
}

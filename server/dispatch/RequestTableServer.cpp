// Rows of the server-core families: database tables and views (0x100E, 0x100F, 0x1010,
// 0x101F), server paths (0x1027), files (0x1026, 0x102A), settings and information (0x1029,
// 0x102B, 0x102C), the connection string (0x1033) and the data sources (0x1036); and the
// look-up over all rows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "platform/db/ConnectionString.h"
#include "server/definitions/FormData.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/dispatch/Dispatcher.h"
#include "server/dispatch/FileRequests.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/ServerInfo.h"
#include "server/sql/DbSchema.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace request {

CField Field(const RequestCall& call, int block, int index) {
    if (block < 0 || block >= call.blocks.GetSize()) return CField();
    return call.blocks[block].m_Fields.GetAt(index);
}
CString Text(const RequestCall& call, int block, int index) {
    return Field(call, block, index).GetString();
}
LONG Int(const RequestCall& call, int block, int index) {
    return Field(call, block, index).GetInt();
}

void CheckRun(const RequestCall& call, int first, int count) {
    if (first < 0 || count < -1 ||
        (count > 0 && static_cast<long long>(first) + count > call.blocks.GetSize())) {
        throw CBPException(kErrBadRequest, static_cast<DWORD>(call.code),
                           FormatString(u"%d blocks from block %d, %d present", count, first,
                                        call.blocks.GetSize()));
    }
}

void SetMarks(const RequestCall& call) {
    for (int id = 0; id < kCacheCount; ++id) {
        if (call.marks & (1u << id)) MarkCacheChanged(call.slot, static_cast<CacheId>(id));
    }
}

}  // namespace request

namespace {

namespace fs = std::filesystem;
using request::Int;
using request::Load;
using request::ReplyList;
using request::Text;
namespace reply = protocol::reply;

constexpr int kChunkBytes = 15360;

void ReplyText(RequestCall& call, LONG code, const CString& text) {
    call.reply.m_nCode = code;
    CBlock block;
    block.m_Fields.Add(CField(text));
    call.reply.m_Blocks.Add(block);
}

// ---- tables and views ----

void TablesOpen(RequestCall& call) {
    CTables tables;
    tables.Open(call.conn);
    ReplyList(call, reply::kTables, tables);
}

void TablesOpenViews(RequestCall& call) {
    CTables views;
    views.OpenViews(call.conn);
    ReplyList(call, reply::kViews, views);
}

void TableGetColumns(RequestCall& call) {
    CColumns columns;
    Load<CTable>(call, 0).GetColumns(call.conn, columns);
    ReplyList(call, reply::kColumns, columns);
}

// The form fields of a table's rows (user tables only), from the form store.
void TableGetFieldsOfTask(RequestCall& call) {
    CFormFields fields;
    GetTableFields(call.conn, Load<CTable>(call, 1), Int(call, 0, 0), fields);
    ReplyList(call, reply::kFormFields, fields);
}
void TableGetFields(RequestCall& call) {
    CFormFields fields;
    GetTableFields(call.conn, Load<CTable>(call, 0), fields);
    ReplyList(call, reply::kFormFields, fields);
}

// ---- paths ----

void AppPath(RequestCall& call) {
    ReplyText(call, kReplyTrue, call.folders.AppPath());
}
void DataFilePath(RequestCall& call) {
    ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Attachments"));
}
void FormFilePath(RequestCall& call) {
    ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Forms"));
}
void ReportFilePath(RequestCall& call) {
    ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Reports"));
}

// ---- files ----

[[noreturn]] void FileError(const CString& name, int cause, bool writing) {
    throw CBPException::FromFileError(name, cause, writing ? TRUE : FALSE);
}

DWORD SessionRights(RequestCall& call) {
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return static_cast<DWORD>(user.IsSa() ? -1 : user.USER_DataAccess);
}

// Opens a file of a server folder for the file requests: O_NONBLOCK, so that a pipe put there
// cannot hold the worker, and only a plain file is taken.
FileDescriptor OpenPlainFile(RequestCall& call, const ConfinedPath& path, int flags,
                             const CString& name, bool writing) {
    int error = 0;
    FileDescriptor fd =
        OpenInServerFolder(call.folders.home, path, flags | O_NONBLOCK, 0666, &error);
    if (!fd.Valid()) FileError(name, FileCauseOfErrno(error), writing);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) FileError(name, FileCauseOfErrno(errno), writing);
    if (!S_ISREG(st.st_mode)) FileError(name, kCauseAccessDenied, writing);
    return fd;
}

void Upload(RequestCall& call) {
    const CString localPath = Text(call, 0, 0);
    const CString folder = Text(call, 0, 1);
    CString name = Text(call, 0, 2);
    const LONG chunk = Int(call, 0, 3);
    if (name.IsEmpty()) {
        const int cut = std::max(localPath.ReverseFind(u'\\'), localPath.ReverseFind(u'/'));
        name = localPath.Mid(cut + 1);
    }
    const CString serverPath = !folder.IsEmpty() && folder[folder.GetLength() - 1] == u'\\'
                                   ? folder + name
                                   : FormatString(u"%s\\%s", folder, name);
    const auto file = ConfineToServerFolders(call.folders.home, serverPath, false);
    const auto dir = ConfineToServerFolders(call.folders.home, folder, true);
    if (!file || !dir || chunk < 0) FileError(serverPath, kCauseAccessDenied, true);
    // Form and report files change what every user sees: writing them needs the right.
    const DWORD needed = file->folder == u"Forms"     ? DWORD{kRightForm}
                         : file->folder == u"Reports" ? DWORD{kRightReport}
                                                      : DWORD{0};
    if (needed != 0 && (SessionRights(call) & needed) == 0) {
        throw CBPException(kErrNoRight, call.account, static_cast<DWORD>(call.code));
    }
    int error = 0;
    // Only the last level is made, as asked; a failure shows in the open that follows.
    MakeFolderInServerFolder(call.folders.home, ParentOf(*file), &error);
    const FileDescriptor out = OpenPlainFile(
        call, *file, O_WRONLY | O_CREAT | (chunk == 0 ? O_TRUNC : 0), serverPath, true);
    if (::lseek(out.Get(), 0, SEEK_END) < 0) FileError(serverPath, FileCauseOfErrno(errno), true);
    const CField data = request::Field(call, 1, 0);
    const BYTE* bytes = data.GetDataPTR();
    size_t left = static_cast<size_t>(data.GetDataLength());
    while (left > 0) {
        const ssize_t n = ::write(out.Get(), bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FileError(serverPath, FileCauseOfErrno(n < 0 ? errno : EIO), true);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    call.reply.m_nCode = kReplyTrue;
}

void Download(RequestCall& call) {
    const CString serverPath = Text(call, 0, 0);
    const LONG chunk = Int(call, 0, 1);
    const auto file = ConfineToServerFolders(call.folders.home, serverPath, false);
    if (!file) FileError(serverPath, kCauseAccessDenied, false);
    const FileDescriptor in = OpenPlainFile(call, *file, O_RDONLY, serverPath, false);
    if (chunk < 0) FileError(serverPath, kCauseBadSeek, false);
    const off_t offset = static_cast<off_t>(chunk) * kChunkBytes;
    std::vector<BYTE> bytes(kChunkBytes);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(in.Get(), bytes.data() + got, bytes.size() - got,
                                  offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FileError(serverPath, FileCauseOfErrno(errno), false);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) {
        call.reply.m_nCode = kReplyPastEnd;
        return;
    }
    call.reply.m_nCode = kReplyChunk;
    CBlock block;
    block.m_Fields.Add(CField(bytes.data(), static_cast<int>(got)));
    call.reply.m_Blocks.Add(block);
}

// The status of a path of a server folder, taken through a descriptor opened beneath it; false
// when there is nothing of that name. A link or a way out is an error.
bool StatInServerFolder(RequestCall& call, const ConfinedPath& path, const CString& name,
                        struct stat* st) {
    int error = 0;
    const FileDescriptor fd = OpenInServerFolder(call.folders.home, path, O_PATH, 0, &error);
    if (!fd.Valid()) {
        if (error == ENOENT || error == ENOTDIR) return false;
        FileError(name, error == ELOOP ? kCauseAccessDenied : FileCauseOfErrno(error), false);
    }
    if (::fstat(fd.Get(), st) != 0) FileError(name, FileCauseOfErrno(errno), false);
    return true;
}

void FileInfo(RequestCall& call) {
    const CString serverPath = Text(call, 0, 0);
    // Wildcards stand only in the last part; the folder that holds it must be a server folder.
    const int cut = std::max(serverPath.ReverseFind(u'\\'), serverPath.ReverseFind(u'/'));
    const CString last = serverPath.Mid(cut + 1);
    const bool wildcard = last.FindOneOf(CString(u"*?")) >= 0;
    std::optional<ConfinedPath> found;
    if (wildcard) {
        const auto dir = ConfineToServerFolders(call.folders.home, serverPath.Left(cut), true);
        if (!dir) FileError(serverPath, kCauseAccessDenied, false);
        int error = 0;
        FileDescriptor listing =
            OpenInServerFolder(call.folders.home, *dir, O_RDONLY | O_DIRECTORY, 0, &error);
        if (!listing.Valid() && error != ENOENT && error != ENOTDIR) {
            FileError(serverPath, error == ELOOP ? kCauseAccessDenied : FileCauseOfErrno(error),
                      false);
        }
        std::vector<std::string> names;
        if (DIR* d = listing.Valid() ? ::fdopendir(listing.Release()) : nullptr) {
            while (const dirent* entry = ::readdir(d)) {
                const std::string n = entry->d_name;
                if (n == "." || n == "..") continue;
                if (WildcardMatch(last.View(), CString::FromUtf8(n).View())) names.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        if (!names.empty()) {
            found = *dir;
            found->relative += (found->relative.empty() ? "" : "/") + names[0];
            found->isFolderItself = false;
        }
    } else {
        found = ConfineToServerFolders(call.folders.home, serverPath, true);
        if (!found) FileError(serverPath, kCauseAccessDenied, false);
    }
    struct stat st {};
    if (!found || !StatInServerFolder(call, *found, serverPath, &st)) {
        call.reply.m_nCode = kReplyFalse;
        return;
    }
    const std::uint64_t time = FileTimeOf(st.st_mtim);
    const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    call.reply.m_nCode = kReplyTrue;
    CBlock block;
    block.m_Fields.Add(CField(static_cast<int>(static_cast<std::uint32_t>(time >> 32))));
    block.m_Fields.Add(CField(static_cast<int>(static_cast<std::uint32_t>(time))));
    block.m_Fields.Add(CField(static_cast<int>(static_cast<std::uint32_t>(size >> 32))));
    block.m_Fields.Add(CField(static_cast<int>(static_cast<std::uint32_t>(size))));
    call.reply.m_Blocks.Add(block);
}

// ---- settings and information ----

void SetBaseUrl(RequestCall& call) {
    StoreBaseUrl(call.slot, call.conn, Text(call, 0, 0));
    call.reply.m_nCode = kReplyTrue;
}

void GetServerInfo(RequestCall& call) {
    CServerInfo info(call.slot, call.conn, call.folders.AppPath());
    call.reply.m_nCode = reply::kServerInfo;
    call.reply.m_Blocks.AddBPItem(info);
}

void UpdateServerInfo(RequestCall& call) {
    CServerInfo info = Load<CServerInfo>(call, 0);
    info.Update(call.slot, call.conn);
    call.reply.m_nCode = kReplyTrue;
}

void ReadSetting(RequestCall& call) {
    CSysSetting setting;
    setting.Open(call.slot, call.conn, Int(call, 0, 0));
    call.reply.m_nCode = reply::kSysSetting;
    call.reply.m_Blocks.AddBPItem(setting);
}

void ConnectionString(RequestCall& call) {
    const CString text =
        call.profile ? ReadDbConnectionString(*call.profile) : ReadDbConnectionString();
    ReplyText(call, reply::kDbConnectionString, RemovePasswordFromConnectionString(text));
}

void DataSourceNames(RequestCall& call) {
    CStringArray names;
    if (call.profile) {
        GetODBCDataSourceNames(names, *call.profile);
    } else {
        GetODBCDataSourceNames(names);
    }
    call.reply.m_nCode = reply::kODBCDataSourceNames;
    CBlock block;
    for (const CString& name : names) block.m_Fields.Add(CField(name));
    call.reply.m_Blocks.Add(block);
}

using S = SelfRule;
using A = RowAccess;

// The rows name their codes from the request-code header.
using namespace protocol::request;

// code, operation, right, who may send it without the right, blocks read at least, marks
constexpr RequestRow kRows[] = {
    {kTablesOpen, TablesOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kTablesOpenViews, TablesOpenViews, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kTableGetColumns, TableGetColumns, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kTableGetFieldsOfTask, TableGetFieldsOfTask, kRightNone, S::kNone, 2, 0},
    {kTableGetFields, TableGetFields, kRightNone, S::kNone, 1, 0},

    {kUploadFile, Upload, kRightNone, S::kNone, 0, 0},
    {kDownloadFile, Download, kRightNone, S::kNone, 0, 0},
    {kGetAppPath, AppPath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetDataFilePath, DataFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetFormFilePath, FormFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetReportFilePath, ReportFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kSetBaseURL, SetBaseUrl, kRightUser, S::kNone, 0, 0},
    {kGetServerFileInfo, FileInfo, kRightNone, S::kNone, 0, 0},
    {kGetServerInfo, GetServerInfo, kRightNone, S::kNone, 0, 0},
    {kServerInfoUpdate, UpdateServerInfo, kRightUser, S::kNone, 1, 0},
    {kSysSettingOpen, ReadSetting, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kGetDbConnectionString, ConnectionString, kRightAny, S::kNone, 0, 0},
    {kGetODBCDataSourceNames, DataSourceNames, kRightNone, S::kNone, 0, 0},
};

}  // namespace

std::span<const RequestRow> ServerRequestRows() {
    return kRows;
}

const RequestRow* FindRequestRow(DWORD code) {
    static const std::unordered_map<DWORD, const RequestRow*> index = [] {
        std::unordered_map<DWORD, const RequestRow*> map;
        for (auto rows : {DirectoryRequestRows(), ServerRequestRows(), DefinitionRequestRows(),
                          RuntimeRequestRows()}) {
            for (const RequestRow& row : rows) map.emplace(row.code, &row);
        }
        return map;
    }();
    const auto it = index.find(code);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace tessaron::server

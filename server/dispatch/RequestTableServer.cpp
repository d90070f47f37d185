// Rows of the server-core families: database tables and views (0x100E, 0x100F, 0x1010,
// 0x101F, and the form data tables made from the designer, 0x10F4), server paths (0x1027), files
// (0x1026, 0x102A), settings and information (0x1029, 0x102B, 0x102C), the connection string
// (0x1033), the data sources (0x1036) and the mail server with the notice texts (0x10F8, whose
// operations are in MailSettingsRequests.cpp); and the look-up over all rows.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "platform/db/ConnectionString.h"
#include "server/definitions/DataTables.h"
#include "server/definitions/FormData.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/dispatch/Dispatcher.h"
#include "server/dispatch/FileRequests.h"
#include "server/dispatch/MailSettingsRequests.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/ServerInfo.h"
#include "server/dispatch/StagedUploads.h"
#include "server/runtime/ObjectUses.h"
#include "server/runtime/RuntimeAccess.h"
#include "server/runtime/Task.h"
#include "server/sql/DbSchema.h"
#include "server/sql/ServerFiles.h"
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

// A new form data table of the columns in the blocks after the table's.
void TableCreate(RequestCall& call) {
    CArray<CBColumn> columns;
    for (int i = 1; i < call.blocks.GetSize(); ++i) {
        CBColumn column;
        column.LoadFromBlock(call.blocks[i]);
        columns.Add(column);
    }
    CreateDataTable(call.conn, Load<CTable>(call, 0).Name, columns);
    call.reply.m_nCode = kReplyTrue;
}

void TableGetColumns(RequestCall& call) {
    CColumns columns;
    Load<CTable>(call, 0).GetColumns(call.conn, columns);
    ReplyList(call, reply::kColumns, columns);
}

// The form fields of a table's rows (user tables only), from the form store.
// A task's form data is read by who may open the task (the row's TaskRead); a task that is not
// stored has none.
void TableGetFieldsOfTask(RequestCall& call) {
    CFormFields fields;
    if (call.task != nullptr && call.task->IsValid())
        GetTableFields(call.conn, Load<CTable>(call, 1), call.task->TASK_ID, fields);
    ReplyList(call, reply::kFormFields, fields);
}
// The fields of a whole table: of a table that holds tasks' data only the columns' names and
// types (GetTableFields), so that nobody reads a task's values without its read right.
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
    return RightsOf(user);
}

// Opens a file of a server folder for the file requests: non-blocking, so that a pipe put there
// cannot hold the worker, and only a plain file is taken. Its status goes to `taken` when asked.
FileDescriptor OpenPlainFile(RequestCall& call, const ConfinedPath& path, FileUse use,
                             const CString& name, bool writing, FileStatus* taken = nullptr) {
    int error = 0;
    FileDescriptor fd =
        OpenInServerFolder(call.folders.home, path, use, OpenWait::kNonBlocking, &error);
    if (!fd.Valid()) FileError(name, FileCauseOfErrno(error), writing);
    const std::optional<FileStatus> status = StatusOf(fd, &error);
    if (!status) FileError(name, FileCauseOfErrno(error), writing);
    if (!status->regular) FileError(name, kCauseAccessDenied, writing);
    if (taken != nullptr) *taken = *status;
    return fd;
}

// Whether the path lies in a task's folder of Attachments (or names one): "Task_" and more.
bool InTaskFolder(const ConfinedPath& path) {
    return path.folder == u"Attachments" && path.relative.starts_with("Task_");
}

// The Attachments folder holds one folder per task ("Task_%08d"), each holding the task's files.
// A path into a task's folder must name a file directly in it, sent without ".."; the session
// must be allowed to add to the task (`add`) or to open it. Anything else is refused.
void CheckAttachmentPath(RequestCall& call, const CString& wirePath, const ConfinedPath& path,
                         bool add) {
    bool climbs = false;
    CString part;
    for (int i = 0; i <= wirePath.GetLength(); ++i) {
        const char16_t c = i < wirePath.GetLength() ? wirePath[i] : u'\\';
        if (c == u'\\' || c == u'/') {
            climbs = climbs || part == u"..";
            part.Empty();
        } else {
            part += c;
        }
    }
    const std::size_t cut = path.relative.find('/');
    if (climbs || cut == std::string::npos || path.relative.find('/', cut + 1) != std::string::npos)
        throw CBPException(tessaron::kErrAttachmentPath, wirePath);
    const std::string folder = path.relative.substr(0, cut);
    const std::string digits = folder.size() > 5 ? folder.substr(5) : std::string();
    const bool numeric = !digits.empty() && digits.size() <= 10 &&
                         digits.find_first_not_of("0123456789") == std::string::npos;
    const long long id = numeric ? std::stoll(digits) : -1;
    if (id < 0 || id > 0x7FFFFFFF || TaskFolderName(static_cast<LONG>(id)) != folder)
        throw CBPException(tessaron::kErrAttachmentPath, wirePath);
    CTask task;
    task.Open(call.conn, static_cast<LONG>(id));
    const bool allowed =
        task.IsValid() &&
        (add ? MayActOnTask(call.slot, call.conn, task, call.account)
             : MayOpenTask(call.slot, call.conn, call.taskServices, task, call.account));
    if (!allowed) throw CBPException(tessaron::kErrAttachmentNotAllowed, static_cast<DWORD>(id));
}

// A question about a task's folder or a file in it: answered only to who may read the task.
void CheckTaskFolderRead(RequestCall& call, const CString& wirePath, const ConfinedPath& path) {
    if (!InTaskFolder(path)) return;
    if (path.relative.find('/') != std::string::npos) {
        CheckAttachmentPath(call, wirePath, path, false);
        return;
    }
    // The folder itself: as for a file in it.
    ConfinedPath file = path;
    file.relative += "/-";
    CheckAttachmentPath(call, wirePath + u"\\-", file, false);
}

[[noreturn]] void RefuseTooLarge(const RequestCall& call, const CString& name) {
    throw CBPException(kErrUploadTooLarge, name, static_cast<DWORD>(call.maxUploadBytes));
}

// One chunk written into the file where it lives (outside a transaction, or outside Attachments).
// A chunk that would take the file past the limit writes nothing; one whose write fails is cut
// off again. When the chunk belongs to the file the session is uploading (its chunk 0 made the
// file and the chunks since came in order), a failure removes the file instead: a file that
// failed half way is no file. Another file (an old one a chunk appends to) is left as it was.
void WriteInPlace(RequestCall& call, const ConfinedPath& file, LONG chunk, const CField& data,
                  const CString& serverPath) {
    UploadInProgress none;
    UploadInProgress& upload = call.upload != nullptr ? *call.upload : none;
    const std::string key = file.folder.ToUtf8() + "/" + file.relative;
    const bool ours = chunk == 0 || (upload.path == key && upload.nextChunk == chunk);
    upload = UploadInProgress{};
    const auto bytes = static_cast<std::uint64_t>(data.GetDataLength());
    if (chunk == 0 && bytes > call.maxUploadBytes) RefuseTooLarge(call, serverPath);
    int error = 0;
    // Only the last level is made, as asked; a failure shows in the open that follows.
    MakeFolderInServerFolder(call.folders.home, ParentOf(file), &error);
    bool made = false;
    try {
        FileStatus status;
        const FileDescriptor out =
            OpenPlainFile(call, file, chunk == 0 ? FileUse::kWriteTruncated : FileUse::kWrite,
                          serverPath, true, &status);
        made = true;
        if (status.size + bytes > call.maxUploadBytes) RefuseTooLarge(call, serverPath);
        if (!WriteAllAtEnd(out, data.GetDataPTR(), bytes, &error)) {
            const int cause = FileCauseOfErrno(error);
            if (!ours) TruncateFile(out, status.size, &error);
            FileError(serverPath, cause, true);
        }
    } catch (const CBPException&) {
        if (ours && (made || chunk > 0)) RemoveInServerFolder(call.folders.home, file, &error);
        throw;
    }
    upload = UploadInProgress{key, chunk + 1};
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
    // Into a task's folder a name is one name: no folder of its own, no way up.
    if (InTaskFolder(*dir) &&
        (name.FindOneOf(CString(u"\\/")) >= 0 || name == u".." || name == u"."))
        throw CBPException(tessaron::kErrAttachmentPath, name);
    if (InTaskFolder(*file) || InTaskFolder(*dir))
        CheckAttachmentPath(call, serverPath, *file, true);
    // Form and report files change what every user sees: writing them needs the right.
    const DWORD needed = file->folder == u"Forms"     ? DWORD{kRightForm}
                         : file->folder == u"Reports" ? DWORD{kRightReport}
                                                      : DWORD{0};
    if (needed != 0 && (SessionRights(call) & needed) == 0) {
        throw CBPException(kErrNoRight, call.account, static_cast<DWORD>(call.code));
    }
    const CField data = request::Field(call, 1, 0);
    // Written last: nothing after it may undo the request alone.
    if (call.staging != nullptr && file->folder == u"Attachments") {
        if (call.upload != nullptr) *call.upload = UploadInProgress{};
        call.staging->Write(file->relative, chunk, data.GetDataPTR(),
                            static_cast<std::size_t>(data.GetDataLength()), call.maxUploadBytes,
                            serverPath);
    } else {
        WriteInPlace(call, *file, chunk, data, serverPath);
    }
    call.reply.m_nCode = kReplyTrue;
}

void Download(RequestCall& call) {
    const CString serverPath = Text(call, 0, 0);
    const LONG chunk = Int(call, 0, 1);
    const auto file = ConfineToServerFolders(call.folders.home, serverPath, false);
    if (!file) FileError(serverPath, kCauseAccessDenied, false);
    if (InTaskFolder(*file)) CheckAttachmentPath(call, serverPath, *file, false);
    const FileDescriptor in = OpenPlainFile(call, *file, FileUse::kRead, serverPath, false);
    if (chunk < 0) FileError(serverPath, kCauseBadSeek, false);
    const std::uint64_t offset =
        static_cast<std::uint64_t>(chunk) * static_cast<std::uint64_t>(kChunkBytes);
    std::vector<BYTE> bytes(kChunkBytes);
    int error = 0;
    const std::optional<size_t> filled = ReadAt(in, offset, bytes.data(), bytes.size(), &error);
    if (!filled) FileError(serverPath, FileCauseOfErrno(error), false);
    const size_t got = *filled;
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
                        FileStatus* status) {
    int error = 0;
    const FileDescriptor fd =
        OpenInServerFolder(call.folders.home, path, FileUse::kStatus, OpenWait::kMayBlock, &error);
    if (!fd.Valid()) {
        if (error == ENOENT || error == ENOTDIR) return false;
        FileError(name, error == ELOOP ? kCauseAccessDenied : FileCauseOfErrno(error), false);
    }
    std::optional<FileStatus> taken = StatusOf(fd, &error);
    if (!taken) FileError(name, FileCauseOfErrno(error), false);
    *status = *taken;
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
        CheckTaskFolderRead(call, serverPath.Left(cut), *dir);
        int error = 0;
        FileDescriptor listing = OpenInServerFolder(call.folders.home, *dir, FileUse::kListing,
                                                    OpenWait::kMayBlock, &error);
        if (!listing.Valid() && error != ENOENT && error != ENOTDIR) {
            FileError(serverPath, error == ELOOP ? kCauseAccessDenied : FileCauseOfErrno(error),
                      false);
        }
        // A folder that cannot be read matches nothing, or only what was read of it.
        std::vector<std::string> entries;
        if (listing.Valid()) FolderEntryNames(std::move(listing), &entries, &error);
        std::vector<std::string> names;
        const bool attachmentsItself = dir->folder == u"Attachments" && dir->relative.empty();
        for (const std::string& n : entries) {
            if (attachmentsItself && IsServerOwnedAttachmentsFolder(n)) continue;
            if (WildcardMatch(last.View(), CString::FromUtf8(n).View())) names.push_back(n);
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
        CheckTaskFolderRead(call, serverPath, *found);
    }
    FileStatus status;
    if (!found || !StatInServerFolder(call, *found, serverPath, &status)) {
        call.reply.m_nCode = kReplyFalse;
        return;
    }
    const std::uint64_t time = FileTimeOf(status.modifiedSeconds, status.modifiedNanoseconds);
    const std::uint64_t size = status.regular ? status.size : 0;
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

// ---- what uses an object ----
void ReplyUses(RequestCall& call, const std::vector<ObjectUse>& uses) {
    call.reply.m_nCode = reply::kObjectUses;
    for (const ObjectUse& use : uses) {
        CBlock block;
        block.m_Fields.Add(CField(static_cast<LONG>(use.kind)));
        block.m_Fields.Add(CField(use.where));
        block.m_Fields.Add(CField(use.what));
        block.m_Fields.Add(CField(static_cast<LONG>(use.count)));
        block.m_Fields.Add(CField(use.names));
        call.reply.m_Blocks.Add(block);
    }
}
void GroupGetUses(RequestCall& call) {
    ReplyUses(call, GroupUses(call.conn, Text(call, 0, 0)));
}
void UserGetUses(RequestCall& call) {
    ReplyUses(call, AccountUses(call.conn, Text(call, 0, 0)));
}
void RoleGetUses(RequestCall& call) {
    ReplyUses(call, RoleUses(call.conn, Text(call, 0, 0)));
}
void FormCatGetUses(RequestCall& call) {
    ReplyUses(call, FormCatUses(call.conn, Text(call, 0, 0)));
}
void WorkflowGetUses(RequestCall& call) {
    ReplyUses(call, WorkflowUses(call.conn, Text(call, 0, 0), Text(call, 0, 1)));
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
    {kTableCreate, TableCreate, kRightForm, S::kNone, 2, 0},
    ReadsTask({kTableGetFieldsOfTask, TableGetFieldsOfTask, kRightNone, S::kNone, 2, 0},
              TaskRead::kTaskId),
    {kTableGetFields, TableGetFields, kRightNone, S::kNone, 1, 0},

    // An upload outside the client's own transaction writes its chunk to the file at once, not at
    // a commit: it reads the database only, so that it never shares a group commit whose failure
    // would answer an error for a chunk already written (and a chunk sent again would be appended
    // twice). Inside the client's transaction its file waits, staged, for that commit.
    {kUploadFile, Upload, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kDownloadFile, Download, kRightNone, S::kNone, 0, 0},
    {kGetAppPath, AppPath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetDataFilePath, DataFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetFormFilePath, FormFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    {kGetReportFilePath, ReportFilePath, kRightNone, S::kNone, 0, 0, 0, A::kNone},
    // The web tier tells the address of its pages when it starts, before any mail needs it; an
    // administrator changes it through the tier's settings page.
    {kSetBaseURL, SetBaseUrl, kRightUser, S::kWebTier, 0, 0},
    {kGetServerFileInfo, FileInfo, kRightNone, S::kNone, 0, 0},
    {kGetServerInfo, GetServerInfo, kRightNone, S::kNone, 0, 0},
    {kServerInfoUpdate, UpdateServerInfo, kRightUser, S::kNone, 1, 0},
    {kSysSettingOpen, ReadSetting, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kGetDbConnectionString, ConnectionString, kRightAny, S::kNone, 0, 0},
    {kGetODBCDataSourceNames, DataSourceNames, kRightNone, S::kNone, 0, 0},
    // The mail server and the notice texts, the server's settings like the login settings: the
    // update touches no table, but writes the profile once its unit (or the client's transaction)
    // has committed, so it runs as a write; the test holds its reply off the worker.
    {kMailSettingsOpen, MailSettingsOpen, kRightUser, S::kNone, 0, 0, 0, A::kRead},
    {kMailSettingsUpdate, MailSettingsUpdate, kRightUser, S::kNone, 1, 0},
    {kMailSettingsTest, MailSettingsTest, kRightUser, S::kNone, 1, 0, 0, A::kRead},
    {kNoticeTextsUpdate, NoticeTextsUpdate, kRightUser, S::kNone, 1, 0},

    // What an object's delete would break is told to who may delete it, and to nobody else: the
    // uses name workflows, steps and accounts.
    {kGroupGetUses, GroupGetUses, kRightOrg, S::kNone, 1, 0, 0, A::kRead},
    {kUserGetUses, UserGetUses, kRightUser, S::kNone, 1, 0, 0, A::kRead},
    {kRoleGetUses, RoleGetUses, kRightRole, S::kNone, 1, 0, 0, A::kRead},
    {kFormCatGetUses, FormCatGetUses, kRightForm, S::kNone, 1, 0, 0, A::kRead},
    {kWorkflowGetUses, WorkflowGetUses, kRightFlow, S::kNone, 1, 0, 0, A::kRead},
};

}  // namespace

std::span<const RequestRow> ServerRequestRows() {
    return kRows;
}

std::string RequestTableFault(std::initializer_list<std::span<const RequestRow>> tables) {
    // No request carries more blocks than this; a larger count is a slip of the pen.
    constexpr int kMostBlocks = 16;
    constexpr std::uint32_t kAllMarks = (Mark(CacheId::FormPublish) << 1) - 1;
    std::unordered_map<DWORD, int> seen;
    char code[16];
    for (const std::span<const RequestRow>& rows : tables) {
        for (const RequestRow& row : rows) {
            std::snprintf(code, sizeof code, "0x%06X", static_cast<unsigned>(row.code));
            if (!seen.emplace(row.code, 0).second) return std::string("code ") + code + " twice";
            if (row.handler == nullptr) return std::string("code ") + code + " has no operation";
            if (row.minBlocks < 0 || row.minBlocks > kMostBlocks)
                return std::string("code ") + code + " needs an impossible count of blocks";
            const bool ownRecord =
                row.self == SelfRule::kOwnAccount || row.self == SelfRule::kOwnAccountSameRights;
            if (row.selfBlock < 0 || (ownRecord && row.selfBlock >= row.minBlocks))
                return std::string("code ") + code + " checks its own account in a missing block";
            if ((row.marks & ~kAllMarks) != 0)
                return std::string("code ") + code + " marks a cache that does not exist";
            const bool readsRecord =
                row.read == TaskRead::kTaskRecord || row.read == TaskRead::kStepRecord;
            const bool readsParams = row.read == TaskRead::kTaskId || row.read == TaskRead::kStepId;
            if (row.readBlock < 0 || (readsRecord && row.readBlock >= row.minBlocks) ||
                (readsParams && row.minBlocks < 1))
                return std::string("code ") + code + " names its task in a missing block";
        }
    }
    return {};
}

namespace {

const std::unordered_map<DWORD, const RequestRow*>& RequestIndex() {
    static const std::unordered_map<DWORD, const RequestRow*> index = [] {
        const std::initializer_list<std::span<const RequestRow>> tables = {
            DirectoryRequestRows(), ServerRequestRows(), DefinitionRequestRows(),
            RuntimeRequestRows()};
        if (const std::string fault = RequestTableFault(tables); !fault.empty())
            throw std::logic_error("request tables: " + fault);
        std::unordered_map<DWORD, const RequestRow*> map;
        for (const std::span<const RequestRow>& rows : tables) {
            for (const RequestRow& row : rows) map.emplace(row.code, &row);
        }
        return map;
    }();
    return index;
}

}  // namespace

void CheckRequestTables() {
    RequestIndex();
}

const RequestRow* FindRequestRow(DWORD code) {
    const auto& index = RequestIndex();
    const auto it = index.find(code);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace tessaron::server

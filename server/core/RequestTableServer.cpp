// Rows of the server-core families: database tables and views (0x100E, 0x100F, 0x1010,
// 0x101F), server paths (0x1027), files (0x1026, 0x102A), settings and information (0x1029,
// 0x102B, 0x102C), the connection string (0x1033) and the data sources (0x1036); and the
// look-up over all rows.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/records/BPException.h"
#include "server/core/Dispatcher.h"
#include "server/core/RequestTable.h"
#include "server/core/FileRequests.h"
#include "server/core/ServerInfo.h"
#include "server/core/SysSettings.h"
#include "server/core/DbSchema.h"
#include "server/core/SqlText.h"
#include "server/directory/User.h"

namespace tessaron {

namespace request {

// A block number outside the request gives an empty field instead of an error. That is why rows
// such as Upload can ask for no minimum of blocks: their absent values arrive here as default
// fields.
CField Field(const RequestCall& call, int block, int index) {
  if (block < 0 || block >= call.blocks.GetSize()) return CField();
  return call.blocks[block].m_Fields.GetAt(index);
}
CString Text(const RequestCall& call, int block, int index) { return Field(call, block, index).GetString(); }
LONG Int(const RequestCall& call, int block, int index) { return Field(call, block, index).GetInt(); }

// Checks that a run of blocks lies inside the request before it is read. With 3 blocks present,
// first 1 and count 2 pass, while count 3 throws kErrBadRequest. A count of 0 or -1 passes for any
// first that is not negative. The sum is formed in 64 bits so that large values from the wire
// cannot wrap around.
void CheckRun(const RequestCall& call, int first, int count) {
  if (first < 0 || count < -1 || (count > 0 && static_cast<long long>(first) + count > call.blocks.GetSize())) {
    throw CBPException(kErrBadRequest, static_cast<DWORD>(call.code),
                       FormatString(u"%d blocks from block %d, %d present", count, first, call.blocks.GetSize()));
  }
}

// Bit n of marks stands for cache id n, and the change is recorded for the slot of this call; a
// row with marks 0 leaves the caches alone.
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

// The unit in which Download counts: chunk n starts at byte n * 15360, so client and server must
// agree on it. Upload does not use it and writes whatever length arrives.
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
  ReplyList(call, 0x200E01, tables);
}

void TablesOpenViews(RequestCall& call) {
  CTables views;
  views.OpenViews(call.conn);
  ReplyList(call, 0x200F01, views);
}

void TableGetColumns(RequestCall& call) {
  CColumns columns;
  // The table is named by the record in block 0, so the row for this operation demands at least
  // one block.
  Load<CTable>(call, 0).GetColumns(call.conn, columns);
  ReplyList(call, 0x201001, columns);
}

// The form fields of a table come from the form store of the definition subsystem, which
// this server does not hold yet.
void TableGetFieldsOfTask(RequestCall& call) { throw CBPException(kErrNotServed, static_cast<DWORD>(call.code)); }
void TableGetFields(RequestCall& call) { throw CBPException(kErrNotServed, static_cast<DWORD>(call.code)); }

// ---- paths ----

void AppPath(RequestCall& call) { ReplyText(call, kReplyTrue, call.folders.AppPath()); }
void DataFilePath(RequestCall& call) { ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Attachments")); }
void FormFilePath(RequestCall& call) { ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Forms")); }
void ReportFilePath(RequestCall& call) { ReplyText(call, kReplyTrue, call.folders.FolderPath(u"Reports")); }

// ---- files ----

struct FileCloser {
  // Closes the file on every way out, including the exceptions of FileError. The result of fclose
  // is dropped, so a writer has to flush and check before it reports success.
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void FileError(const CString& name, int cause, bool writing) {
  throw CBPException::FromFileError(name, cause, writing ? TRUE : FALSE);
}

// Reads the user record of the session's account and returns its rights as a bit mask. For sa the
// -1 becomes 0xFFFFFFFF, so a test for any right succeeds.
DWORD SessionRights(RequestCall& call) {
  CUser user;
  user.Open(call.slot, call.conn, call.account);
  return static_cast<DWORD>(user.IsSa() ? -1 : user.USER_DataAccess);
}

// Stores one chunk of a file. Block 0 holds the client's local path, the folder, the name and the
// chunk number; block 1 holds the bytes. The number only separates the first chunk from the later
// ones, which are appended at the end, so a client must send them in order and once each.
void Upload(RequestCall& call) {
  const CString localPath = Text(call, 0, 0);
  const CString folder = Text(call, 0, 1);
  CString name = Text(call, 0, 2);
  const LONG chunk = Int(call, 0, 3);
  if (name.IsEmpty()) {
    // Without a name, the last part of the local path is used. Either separator counts, and when
    // there is none the cut is -1 and the whole text is taken.
    const int cut = std::max(localPath.ReverseFind(u'\\'), localPath.ReverseFind(u'/'));
    name = localPath.Mid(cut + 1);
  }
  const CString serverPath = !folder.IsEmpty() && folder[folder.GetLength() - 1] == u'\\'
                                 ? folder + name
                                 : FormatString(u"%s\\%s", folder, name);
  // The joined path is checked, not just the folder, because the name may itself contain
  // separators or "..". The folder is checked separately, which also refuses an empty one.
  const auto file = ConfineToServerFolders(call.folders.home, serverPath, false);
  const auto dir = ConfineToServerFolders(call.folders.home, folder, true);
  if (!file || !dir || chunk < 0) FileError(serverPath, kCauseAccessDenied, true);
  // Form and report files change what every user sees: writing them needs the right.
  const DWORD needed = file->folder == u"Forms" ? DWORD{kRightForm} : file->folder == u"Reports" ? DWORD{kRightReport} : DWORD{0};
  // The right follows the folder the resolved path lies in, so a path through a link from Temp
  // into Forms still needs kRightForm. Attachments and Temp need no right, and then the user
  // record is not read.
  if (needed != 0 && (SessionRights(call) & needed) == 0) {
    throw CBPException(kErrNoRight, call.account, static_cast<DWORD>(call.code));
  }
  std::error_code ec;
  // The error is not looked at: a folder that already exists is fine, and one that could not be
  // made shows as a failure of the open below.
  fs::create_directory(file->path.parent_path(), ec);  // only the last level, as asked
  // Cleared so that a call that fails without setting errno reports the generic cause and not one
  // left over from earlier work.
  errno = 0;
  // Chunk 0 creates the file or empties an old one. Later chunks use "r+b", which keeps the
  // content and fails when the file does not exist, giving kCauseNotFound.
  File out(std::fopen(file->path.c_str(), chunk == 0 ? "wb" : "r+b"));
  if (!out) FileError(serverPath, FileCauseOfErrno(errno), true);
  if (std::fseek(out.get(), 0, SEEK_END) != 0) FileError(serverPath, FileCauseOfErrno(errno), true);
  const CField data = request::Field(call, 1, 0);
  const auto size = static_cast<size_t>(data.GetDataLength());
  // No data is accepted, so an empty file is uploaded as chunk 0 without bytes.
  if (size > 0 && std::fwrite(data.GetDataPTR(), 1, size, out.get()) != size) {
    FileError(serverPath, FileCauseOfErrno(errno), true);
  }
  // Small writes may still sit in the stream's buffer. Flushing here brings out an error such as a
  // full disk while it can still be reported, before the reply says the chunk was stored.
  if (std::fflush(out.get()) != 0) FileError(serverPath, FileCauseOfErrno(errno), true);
  call.reply.m_nCode = kReplyTrue;
}

// Sends one chunk and keeps nothing between calls; the file is opened anew each time. A client
// asks for 0, 1, 2 and so on until kReplyPastEnd: a file of 20000 bytes gives 15360, then 4640,
// then the end.
void Download(RequestCall& call) {
  const CString serverPath = Text(call, 0, 0);
  const LONG chunk = Int(call, 0, 1);
  const auto file = ConfineToServerFolders(call.folders.home, serverPath, false);
  if (!file) FileError(serverPath, kCauseAccessDenied, false);
  errno = 0;
  File in(std::fopen(file->path.c_str(), "rb"));
  if (!in) FileError(serverPath, FileCauseOfErrno(errno), false);
  if (chunk < 0) FileError(serverPath, kCauseBadSeek, false);
  // Multiplied in 64 bits: chunk 200000 starts at byte 3072000000, which a 32-bit product cannot
  // hold.
  const long long offset = static_cast<long long>(chunk) * kChunkBytes;
  // Seeking beyond the end is no error; the read that follows then returns nothing and leads to
  // kReplyPastEnd.
  if (std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) != 0) {
    FileError(serverPath, FileCauseOfErrno(errno), false);
  }
  std::vector<BYTE> bytes(kChunkBytes);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), in.get());
  // A read of 0 bytes means either an error or the end, and ferror tells them apart. A short read
  // with some bytes is sent as it is.
  if (got == 0 && std::ferror(in.get())) FileError(serverPath, FileCauseOfErrno(errno), false);
  if (got == 0) {
    call.reply.m_nCode = kReplyPastEnd;
    return;
  }
  call.reply.m_nCode = kReplyChunk;
  CBlock block;
  block.m_Fields.Add(CField(bytes.data(), static_cast<int>(got)));
  call.reply.m_Blocks.Add(block);
}

// Answers with the last-write time and size of one file or folder, or kReplyFalse when nothing is
// found. With a wildcard the first match in sorted order is described; otherwise the path is taken
// as it stands.
void FileInfo(RequestCall& call) {
  const CString serverPath = Text(call, 0, 0);
  // Wildcards stand only in the last part; the folder that holds it must be a server folder.
  const int cut = std::max(serverPath.ReverseFind(u'\\'), serverPath.ReverseFind(u'/'));
  const CString last = serverPath.Mid(cut + 1);
  const bool wildcard = last.FindOneOf(CString(u"*?")) >= 0;
  fs::path found;
  if (wildcard) {
    const auto dir = ConfineToServerFolders(call.folders.home, serverPath.Left(cut), true);
    if (!dir) FileError(serverPath, kCauseAccessDenied, false);
    std::vector<std::string> names;
    std::error_code ec;
    // Folders match as well as files. A directory that cannot be opened gives no entries, so the
    // reply is the same as for no match.
    for (const auto& entry : fs::directory_iterator(dir->path, ec)) {
      const std::string n = entry.path().filename().string();
      if (WildcardMatch(last.View(), CString::FromUtf8(n).View())) names.push_back(n);
    }
    // The order of a directory listing is unspecified; sorting makes the answer repeatable. With
    // "b.txt" and "a.txt" present, "*.txt" describes "a.txt".
    std::sort(names.begin(), names.end());
    if (!names.empty()) {
      // The match itself must not lead out of the folders through a link.
      if (!ConfineToServerFolders(call.folders.home, CString::FromUtf8((dir->path / names[0]).string()), false)) {
        FileError(serverPath, kCauseAccessDenied, false);
      }
      found = dir->path / names[0];
    }
  } else {
    // The server folders themselves are allowed here, so a client can ask whether one exists.
    const auto file = ConfineToServerFolders(call.folders.home, serverPath, true);
    if (!file) FileError(serverPath, kCauseAccessDenied, false);
    found = file->path;
  }
  std::error_code ec;
  if (found.empty() || !fs::exists(found, ec)) {
    call.reply.m_nCode = kReplyFalse;
    return;
  }
  const std::uint64_t time = FileTimeOf(found);
  // Only a regular file has a size to report; a folder gets 0.
  const std::uint64_t size = fs::is_regular_file(found, ec) ? fs::file_size(found, ec) : 0;
  call.reply.m_nCode = kReplyTrue;
  CBlock block;
  // Fields are 32 bits wide, so each 64-bit value goes out as its high half, then its low half. A
  // size of 5000000000 is sent as 1 and 705032704. The halves travel as signed numbers, and the
  // reader must take them as unsigned before joining them.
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
  call.reply.m_nCode = 0x202B01;
  call.reply.m_Blocks.AddBPItem(info);
}

void UpdateServerInfo(RequestCall& call) {
  CServerInfo info = Load<CServerInfo>(call, 0);
  // Only the three settings that CServerInfo::Update writes are stored; the other values in the
  // received record have no effect.
  info.Update(call.slot, call.conn);
  call.reply.m_nCode = kReplyTrue;
}

void ReadSetting(RequestCall& call) {
  CSysSetting setting;
  setting.Open(call.slot, call.conn, Int(call, 0, 0));
  call.reply.m_nCode = 0x202C01;
  call.reply.m_Blocks.AddBPItem(setting);
}

void ConnectionString(RequestCall& call) {
  // The call's own profile is used when it has one, otherwise the default look-up. Either way the
  // text passes through the password removal before it enters the reply.
  const CString text = call.profile ? ReadDbConnectionString(*call.profile) : ReadDbConnectionString();
  ReplyText(call, 0x203301, RemovePasswordFromConnectionString(text));
}

void DataSourceNames(RequestCall& call) {
  CStringArray names;
  if (call.profile) {
    GetODBCDataSourceNames(names, *call.profile);
  } else {
    GetODBCDataSourceNames(names);
  }
  call.reply.m_nCode = 0x203601;
  CBlock block;
  // All names share one block, one field each, so an empty list still sends a block, without
  // fields.
  for (const CString& name : names) block.m_Fields.Add(CField(name));
  call.reply.m_Blocks.Add(block);
}

using S = SelfRule;

// code, operation, right, who may send it without the right, blocks read at least, marks
constexpr RequestRow kRows[] = {
    {0x100E01, TablesOpen, kRightNone, S::kNone, 0, 0},
    {0x100F01, TablesOpenViews, kRightNone, S::kNone, 0, 0},
    {0x101001, TableGetColumns, kRightNone, S::kNone, 1, 0},
    {0x101F01, TableGetFieldsOfTask, kRightNone, S::kNone, 2, 0},
    {0x101F02, TableGetFields, kRightNone, S::kNone, 1, 0},

    {0x102601, Upload, kRightNone, S::kNone, 0, 0},
    {0x102602, Download, kRightNone, S::kNone, 0, 0},
    {0x102701, AppPath, kRightNone, S::kNone, 0, 0},
    {0x102702, DataFilePath, kRightNone, S::kNone, 0, 0},
    {0x102703, FormFilePath, kRightNone, S::kNone, 0, 0},
    {0x102704, ReportFilePath, kRightNone, S::kNone, 0, 0},
    {0x102901, SetBaseUrl, kRightUser, S::kNone, 0, 0},
    {0x102A01, FileInfo, kRightNone, S::kNone, 0, 0},
    {0x102B01, GetServerInfo, kRightNone, S::kNone, 0, 0},
    {0x102B02, UpdateServerInfo, kRightUser, S::kNone, 1, 0},
    {0x102C01, ReadSetting, kRightNone, S::kNone, 0, 0},
    {0x103301, ConnectionString, kRightAny, S::kNone, 0, 0},
    {0x103601, DataSourceNames, kRightNone, S::kNone, 0, 0},
};

}  // namespace

std::span<const RequestRow> ServerRequestRows() { return kRows; }

const RequestRow* FindRequestRow(DWORD code) {
  // Built on the first call and only read afterwards; C++ makes that first initialization safe
  // between threads. The map points into the row tables, so these must live as long as the
  // program. For a code that occurs twice emplace keeps the first row, which lets the directory
  // rows win over those above.
  static const std::unordered_map<DWORD, const RequestRow*> index = [] {
    std::unordered_map<DWORD, const RequestRow*> map;
    for (auto rows : {DirectoryRequestRows(), ServerRequestRows()}) {
      for (const RequestRow& row : rows) map.emplace(row.code, &row);
    }
    return map;
  }();
  const auto it = index.find(code);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace tessaron

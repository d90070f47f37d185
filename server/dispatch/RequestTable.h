// The request table of the directory and server-core families: one row per request code, with
// the operation that serves it, the administration right that guards it, the blocks it needs and
// the table caches it marks for reload. The rows are data; the operations are code.
//
// Thread-safety: the table is constant; the operations run on the worker thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/OrganisationRecords.h"
#include "foundation/records/Package.h"
#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/TaskServices.h"
#include "server/store/NodeNotices.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

class WorkflowRuntime;
class CTask;
class CProc;

class RuntimeRequests;
class StagedUploads;
struct UploadInProgress;

// The largest file an upload makes, unless the profile says otherwise (MaxUploadBytes).
inline constexpr std::uint64_t kDefaultMaxUploadBytes = 10485760;

// Who may send a guarded request without its right.
enum class SelfRule {
    kNone,
    kOwnAccount,            // the record in the request is the session's own account
    kOwnAccountSameRights,  // ... and its rights word is the one stored for the account
    kWebTier,  // the web tier's own session (anonymous, logged in with the trusted-client key)
};

// Reply codes.
using protocol::kReplyChunk;
using protocol::kReplyError;
using protocol::kReplyFalse;
using protocol::kReplyPastEnd;
using protocol::kReplyTrue;

// The server folders under the home folder, as the path requests answer them.
struct ServerFolders {
    std::filesystem::path home;
    CString AppPath() const;                         // the home folder in wire form
    CString FolderPath(const char16_t* name) const;  // "%s\%s" of the home and the folder
};

// Where an operation tells of an account whose password, rights or existence it changed.
class CredentialChanges {
public:
    virtual ~CredentialChanges() = default;
    virtual void Changed(const CString& account) = 0;
};

// Everything one operation may use.
// The session's checks of its own password: a right one is remembered for the next post or
// process whose action demands the password, a wrong one counts as a failed login.
class OwnPasswordChecks {
public:
    virtual ~OwnPasswordChecks() = default;
    // True while failed logins hold the account back at the session's address: no check is made.
    virtual bool Locked() = 0;
    virtual void Passed() = 0;
    virtual void Failed() = 0;
    // Takes the remembered check when it is recent enough (AuthCheckWindow); false when none.
    virtual bool Take() = 0;
};

struct RequestCall {
    int slot;
    Connection& conn;
    const CString& account;  // the session's account
    const CBlocks& blocks;   // the request's blocks
    CPackage& reply;
    const ServerFolders& folders;
    RuntimeRequests* tasks;      // may be null
    TaskServices& taskServices;  // what the directory needs of tasks and steps
    LONG code;
    std::uint32_t marks;     // the row's reload marks
    const Profile* profile;  // the server's profile; null: the default profile
    // What runs once the request's work has committed, and never when it is rolled back (the
    // notices it composed). The entries must neither throw nor wait. Null: nothing is deferred.
    std::vector<std::function<void()>>* afterCommit = nullptr;
    // Makes and checks password verifiers off the worker (parking the request meanwhile); null:
    // on the caller's thread.
    PasswordWork* passwords = nullptr;
    // Told of accounts whose credentials changed; null: nobody is told.
    CredentialChanges* credentials = nullptr;
    // The request shares its transaction with others (group commit): work that would hold the
    // transaction open (RequestHeld) throws RequestParked{ParkReason::kRunAlone} before it starts,
    // and the request runs again alone.
    bool grouped = false;
    // The session's own password checks; null: none is remembered and no action demanding the
    // password runs.
    OwnPasswordChecks* ownPassword = nullptr;
    // The largest file an upload may make.
    std::uint64_t maxUploadBytes = kDefaultMaxUploadBytes;
    // Inside the session's explicit transaction: where its uploads into the attachments folder
    // wait for the commit. Null: uploads are written in place.
    StagedUploads* staging = nullptr;
    // The file the session is uploading in place, so that a chunk that fails for it removes it;
    // null: nothing is remembered.
    UploadInProgress* upload = nullptr;
    // The stored task and step the row's TaskRead names, read once before the operation runs and
    // readable by the session (an invalid record when the request names none that is stored);
    // null for a row that reads no task.
    const CTask* task = nullptr;
    const CProc* step = nullptr;
};

// Work a request waits for outside the worker thread (the transfers of data adapters), which
// must succeed before the request's work may commit. The operation throws RequestHeld: the
// dispatcher keeps the request's transaction open and parks the request; once Done() holds it
// dispatches it again, and Finish completes the reply, or throws the work's failure, which rolls
// the request back. A request held past the park time-out is rolled back.
class HeldWork {
public:
    virtual ~HeldWork() = default;
    virtual bool Done() const = 0;
    virtual void Finish(RequestCall& call) = 0;
};

struct RequestHeld {
    std::shared_ptr<HeldWork> work;
};

// What a handler may do. It runs inside its request's unit of work (RequestTransaction.h), which
// begins, commits or rolls back and turns every failure into the error reply; so a handler:
// - reads its blocks, calls the operations with call.conn and fills call.reply; it never begins,
//   commits or rolls back, and never catches a database error to go on with the transaction;
// - may be rolled back and run again from its start (a lock conflict parks the request, the retry
//   sees what others committed meanwhile): nothing it does outside the database happens before
//   the commit. Notices and the like go to call.afterCommit; work off the worker that must succeed
//   before the commit (data adapters) throws RequestHeld and finishes in HeldWork::Finish;
// - that changes a task locks it before it reads it (CTask::OpenForChange), so that sessions
//   changing one task run one after the other on every backend;
// - leaves the table caches to the stores: a store's statement is followed by RowsWritten
//   (server/store/CacheFrame.h; the cache reads the written rows back on call.conn, so a
//   read-back sees them, and the unit puts them back if it rolls back);
// - builds the whole reply before it returns: a reply that could not be sent fails the request.
using RequestHandler = void (*)(RequestCall& call);

// What a request does with the database, which decides the transaction the dispatcher opens.
enum class RowAccess {
    kNone,   // touches no data: no transaction (a row with a right is read: the right is looked up)
    kRead,   // reads only: a read transaction that takes no write lock and is not committed
    kWrite,  // may write: the transaction is committed at the end of the request
};

// The task whose data a request answers with, named by the request: before the operation runs the
// dispatcher reads the stored task (through its step for a step) and refuses the request with
// kErrNoReadRight unless the session's account may open it (RuntimeAccess.h's rule), so that no
// operation can forget the check. A request that names no stored task goes on with an invalid
// one; the operation answers it as it answers an unknown id.
enum class TaskRead : std::uint8_t {
    kNone,        // the request reads no task's data
    kTaskId,      // the task whose id is field 0 of block 0
    kTaskRecord,  // the task of the task record in block `readBlock`
    kStepId,      // the task of the step whose id is field 0 of block 0
    kStepRecord,  // the task of the step of the step record in block `readBlock`
};

struct RequestRow {
    DWORD code;
    RequestHandler handler;
    DWORD right;
    SelfRule self;
    int minBlocks;  // the request is refused when it holds fewer blocks
    // Bit (1 << CacheId) for each cache the unit marks after the operation: for a cache that does
    // not follow the rows its stores write (every cache does now, so the rows mark none).
    std::uint32_t marks;
    int selfBlock = 0;  // the block holding the record the operation acts on, for the self rule
    RowAccess access = RowAccess::kWrite;
    // A read that may take long (statistics, long lists): served on a reader thread, when the
    // server has them, in a read transaction of its own; its operation takes nothing from the
    // session but the account and never changes what other requests share.
    bool offWorker = false;
    // A short read with the same contract as offWorker: while a group's durable commit is in
    // flight, the worker may serve it in a read transaction of its own, from the caches as
    // committed (it sees the state before that commit, of which its client has seen nothing); a
    // request that would need a cache loaded waits for the commit. offWorker rows go to a reader
    // meanwhile (with no readers they wait for the commit: a long read never runs beside it on
    // the worker).
    bool besideCommit = false;
    // The task whose read right the request needs, and the block that names it.
    TaskRead read = TaskRead::kNone;
    int readBlock = 0;
    // What the operation asks of the database ahead, before the request's first statement (the
    // session user's read), to come in its round trip: ids it will insert rows with, the lock
    // and the rows it will read first. `blocks`: the request's, at least minBlocks of them.
    void (*ahead)(Connection& conn, const CBlocks& blocks) = nullptr;
};

constexpr std::uint32_t Mark(CacheId id) {
    return 1u << static_cast<int>(id);
}

// The row with the read right of the task that `read` names in block `block`.
constexpr RequestRow ReadsTask(RequestRow row, TaskRead read, int block = 0) {
    row.read = read;
    row.readBlock = block;
    return row;
}

// Runs the row's operation: first the read right of the task the row names (TaskRead), then
// the handler. The one way the dispatcher calls an operation.
void ServeRow(const RequestRow& row, RequestCall& call);

// The rows of the directory families (users, user lists, roles, groups, system variables) and
// of the server core (tables and views, paths, information, settings, files).
std::span<const RequestRow> DirectoryRequestRows();
std::span<const RequestRow> ServerRequestRows();
// The rows of the definition store (workflow definitions, categories, nodes, forms, reports,
// schedules).
std::span<const RequestRow> DefinitionRequestRows();
// The rows of the workflow runtime (task start, steps, step lists, tasks, task lists, forms of a
// task, attachments).
std::span<const RequestRow> RuntimeRequestRows();

// The row of a code, or null.
const RequestRow* FindRequestRow(DWORD code);

// What is wrong with request tables taken together: a code given twice (in one table or across
// them), a row without operation, or block counts that cannot be met; empty when nothing is.
std::string RequestTableFault(std::initializer_list<std::span<const RequestRow>> tables);
// Checks the server's four tables and builds the code index; throws std::logic_error naming the
// fault, so that a server whose tables are wrong refuses to start instead of dropping a row.
void CheckRequestTables();

// Operations of the workflow definition store and runtime that some rows of these families
// call. The server installs them once those subsystems exist; without them the rows answer
// kErrNotServed.
class RuntimeRequests {
public:
    virtual ~RuntimeRequests() = default;
    // The initiator of the task in the block (empty user when unknown), as a user record block.
    virtual void GetInitiator(RequestCall& call, const CBlock& task, CBlock* user) = 0;
    // kUserCanTrace, kUserCanDelete, kUserCanRead: the trace, delete or read right of an account
    // on a task.
    enum class TaskRight { kTrace, kDelete, kRead };
    virtual BOOL CanAccessTask(RequestCall& call, TaskRight right, LONG taskId,
                               const CString& account) = 0;
    // The workflow runtime that serves the runtime's own rows; null: they answer kErrNotServed.
    virtual server::WorkflowRuntime* Workflows() { return nullptr; }
};

// The runtime's requests over a workflow runtime, which it owns.
std::unique_ptr<RuntimeRequests> MakeRuntimeRequests(
    std::unique_ptr<server::WorkflowRuntime> runtime);

// Helpers the operations share.
namespace request {
// The parameter field `index` of block `block`; a missing block or field reads as zero/empty.
CString Text(const RequestCall& call, int block, int index);
LONG Int(const RequestCall& call, int block, int index);
CField Field(const RequestCall& call, int block, int index);
// Refuses a run of `count` blocks from `first` that reaches past the last block.
void CheckRun(const RequestCall& call, int first, int count);
// Where the operation has its password verifiers made and checked.
inline PasswordWork& Passwords(const RequestCall& call) {
    return call.passwords != nullptr ? *call.passwords : InlinePasswordWork();
}
// Tells that the account's password, rights or existence changed: its other sessions end once the
// request commits.
inline void CredentialsChanged(const RequestCall& call, const CString& account) {
    if (call.credentials != nullptr) call.credentials->Changed(account);
    // The other nodes end the account's sessions once the transaction commits.
    AnnounceAccount(call.conn, account);
}

// The record of block `block`; a missing block reads as an empty record.
template <class Record>
Record Load(const RequestCall& call, int block) {
    Record record;
    if (block < call.blocks.GetSize()) record.LoadFromBlock(call.blocks[block]);
    return record;
}

// `count` records from block `first`; a negative count or a run past the last block refuses the
// request.
template <class List>
List LoadRun(const RequestCall& call, int first, LONG count) {
    if (count < 0) CheckRun(call, first, -2);
    CheckRun(call, first, static_cast<int>(count));
    List list;
    for (int i = 0; i < count; ++i) {
        typename std::remove_cvref_t<decltype(list[0])> item;
        item.LoadFromBlock(call.blocks[first + i]);
        list.Add(item);
    }
    return list;
}

// Every record from block `first` on.
template <class List>
List LoadRest(const RequestCall& call, int first) {
    const int count = first < call.blocks.GetSize() ? call.blocks.GetSize() - first : 0;
    return LoadRun<List>(call, first, count);
}

// Replies `code` with one block per record of the list.
template <class List>
void ReplyList(RequestCall& call, LONG code, const List& list) {
    call.reply.m_nCode = code;
    call.reply.m_Blocks.AddBPItems(list);
}
}  // namespace request

}  // namespace tessaron::server

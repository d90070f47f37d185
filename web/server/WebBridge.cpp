#include "web/server/WebBridge.h"

#include <deque>
#include <set>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Table.h"
#include "foundation/client/User.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/InstanceRecords.h"
#include "foundation/records/Package.h"
#include "platform/net/SocketStream.h"
#include "web/pageobjects/WebSession.h"

namespace tessaron::web {
namespace {

using namespace tessaron::protocol;

// A request package never grows beyond this while the bridge collects its pieces.
constexpr size_t kMaxRequestBytes = 4u << 20;

// What the bridge does with a request of the page.
enum class Rule {
    kPass,         // forwarded as it is
    kLogin,        // the page's login: answered for the session's account
    kOwnAccount,   // a user record of the session's account (block 1)
    kUserUpdate,   // the session's own confirmation flags, written into the stored record
    kTable,        // a table of the page (block 0)
    kSelectTable,  // a table whose rows fill a select list of the page (block 0)
    kTableOfTask,  // a table of the page (block 1)
    kPost,         // form data of the page: the grid list in field 1, fields from block 2
    kProcess,      // the same for a step
    kFolder,       // the task's attachment folder, remembered for uploads
    kUpload,       // one file into that folder, inside the page's transaction
    kTransaction,  // the page's begin, commit or rollback, followed to know whether one is open
};

// The task or step a request names, which must be the page's own: the task of a view page, the
// step of a process page and its task, or the task the page's own post made. A start page names
// no other task, so its bridge reads no task's data but what it makes itself.
enum class Scope {
    kNone,        // the request names no task or step
    kTaskParam,   // a task id in field 0 of the parameter block
    kTaskRecord,  // a task record in block `block`
    kStepParam,   // a step id in field 0 of the parameter block
    kStepRecord,  // a step record in block `block`
};

struct Allowed {
    Code code;
    Rule rule;
    Scope scope = Scope::kNone;
    int block = 0;
};

// Every request a form page sends: the page's load, its commands and dialogs, its form data, the
// select-users windows and transactions. Logins, the shut-down call, the connection string and
// every file request but the checked upload are not here.
constexpr Allowed kAllowed[] = {
    {kLoginTrusted, Rule::kLogin},
    {kBeginTrans, Rule::kTransaction},
    {kCommitTrans, Rule::kTransaction},
    {kRollbackTrans, Rule::kTransaction},
    {request::kUserOpen, Rule::kPass},
    {request::kUserUpdate, Rule::kUserUpdate},
    {request::kUserCheckPassword, Rule::kOwnAccount},
    {request::kTaskGetInitiator, Rule::kPass, Scope::kTaskRecord},
    {request::kUserCanTrace, Rule::kPass, Scope::kTaskParam},
    {request::kUserGetSupervisors, Rule::kPass},
    {request::kUserGetMyTitles, Rule::kPass},
    {request::kUserGetMyRoles, Rule::kPass},
    {request::kUserGetPrimaryGroup, Rule::kPass},
    {request::kUserCanRead, Rule::kPass, Scope::kTaskParam},
    {request::kUsersOpen, Rule::kPass},
    {request::kGroupLeadersGetUsers, Rule::kPass},
    {request::kGroupMembersGetUsers, Rule::kPass},
    {request::kUsersGetMembers, Rule::kPass},
    {request::kRolesOpen, Rule::kPass},
    {request::kRoleGetUsers, Rule::kPass},
    {request::kGroupsOpenRootGroups, Rule::kPass},
    {request::kGroupGetChildGroups, Rule::kPass},
    {request::kGroupGetLeaders, Rule::kPass},
    {request::kGroupGetMembers, Rule::kPass},
    {request::kGroupGetLeaderTypes, Rule::kPass},
    {request::kGroupOpen, Rule::kPass},
    {request::kGroupTypesOpen, Rule::kPass},
    {request::kGroupLeaderTypesOpen, Rule::kPass},
    {request::kSysVariablesGetSupportVariables, Rule::kPass},
    {request::kSysVariablesOpen, Rule::kPass},
    {request::kSysSettingOpen, Rule::kPass},
    {request::kTableGetColumns, Rule::kTable},
    {request::kTableGetFields, Rule::kSelectTable},
    {request::kTableGetFieldsOfTask, Rule::kTableOfTask, Scope::kTaskParam},
    {request::kWorkflowPost, Rule::kPost},
    {request::kWorkflowCanStart, Rule::kPass},
    {request::kWorkflowGetStartNode, Rule::kPass},
    {request::kNodeGetFormFile, Rule::kPass},
    {request::kProcGetNode, Rule::kPass, Scope::kStepRecord},
    {request::kNodeGetActions, Rule::kPass},
    {request::kActionIsHQAction, Rule::kPass},
    {request::kProcOpen, Rule::kPass, Scope::kStepParam},
    {request::kProcProcess, Rule::kProcess, Scope::kStepRecord, 1},
    {request::kProcPickup, Rule::kPass, Scope::kStepRecord, 1},
    {request::kProcGiveBack, Rule::kPass, Scope::kStepRecord, 1},
    {request::kProcGetShareUsers, Rule::kPass, Scope::kStepRecord},
    {request::kProcForward, Rule::kPass, Scope::kStepRecord, 1},
    {request::kProcRecedeBack, Rule::kPass, Scope::kStepRecord, 2},
    {request::kProcJumpToRecedeFrom, Rule::kPass, Scope::kStepRecord, 1},
    {request::kProcGetProcsCanRecedeBack, Rule::kPass, Scope::kStepRecord},
    {request::kProcGetRecedeFromProcs, Rule::kPass, Scope::kStepRecord},
    {request::kProcGetParentTask, Rule::kPass, Scope::kStepRecord},
    {request::kTaskOpen, Rule::kPass, Scope::kTaskParam},
    {request::kTaskSuspend, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskResume, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskStop, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskRestart, Rule::kPass, Scope::kTaskRecord},
    {request::kProcRestart, Rule::kPass, Scope::kStepRecord},
    {request::kTaskGetCurProcs, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskGetProcs, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskGetCurForm, Rule::kPass, Scope::kTaskRecord},
    {request::kTaskIsFormInputed, Rule::kPass, Scope::kTaskRecord},
    {request::kUserGetAccessibleForms, Rule::kPass, Scope::kTaskParam},
    {request::kTaskGetAttachmentPath, Rule::kFolder, Scope::kTaskRecord},
    {request::kTaskGetAttachments, Rule::kPass, Scope::kTaskRecord},
    {request::kUploadFile, Rule::kUpload},
};

const Allowed* FindAllowed(Code code) {
    for (const Allowed& a : kAllowed)
        if (a.code == code) return &a;
    return nullptr;
}

// The package as the pieces it travels in.
std::vector<std::string> Pieces(const CPackage& package) {
    std::vector<std::string> pieces;
    std::vector<BYTE> buffer(CPackage::kMaxPieceSize);
    int start = 0;
    do {
        int length = 0;
        const int n =
            package.GetPieceOfPack(buffer.data(), CPackage::kMaxPieceSize, start, &length);
        pieces.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                            static_cast<size_t>(length));
        if (n <= 0 && start < package.m_Blocks.GetSize())
            throw CBPException(tessaron::kErrSend, static_cast<int>(EMSGSIZE));
        start += n;
    } while (start < package.m_Blocks.GetSize());
    return pieces;
}

const std::string& AckPiece() {
    static const std::string ack = Pieces(CPackage(kAck)).front();
    return ack;
}

template <class Record>
bool RecordAt(const CPackage& package, int index, Record& record) {
    if (index < 0 || index >= package.m_Blocks.GetSize()) return false;
    CBlock empty;
    Record().GetBlock(&empty);
    if (package.m_Blocks[index].m_nType != empty.m_nType) return false;
    record.LoadFromBlock(package.m_Blocks[index]);
    return true;
}

CString ParamText(const CPackage& package, int field) {
    if (package.m_Blocks.GetSize() == 0) return CString();
    const CBlock& params = package.m_Blocks[0];
    if (params.m_nType != CBlock::kParamType || field >= params.m_Fields.GetSize())
        return CString();
    return params.m_Fields.GetAt(field).GetString();
}

LONG ParamNumber(const CPackage& package, int field) {
    if (package.m_Blocks.GetSize() == 0) return -1;
    const CBlock& params = package.m_Blocks[0];
    if (params.m_nType != CBlock::kParamType || field >= params.m_Fields.GetSize()) return -1;
    return params.m_Fields.GetAt(field).GetInt();
}

// A file name of one path component.
bool IsOneComponent(const CString& name) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name.GetAt(i);
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) return false;
    }
    return true;
}

// The origin ("scheme://host[:port]") of an address, lower case.
std::string OriginOf(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return {};
    const size_t end = address.find('/', scheme + 3);
    std::string origin = address.substr(0, end);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

}  // namespace

// One open bridge: the page's WebSocket on one side, its kaServer connection on the other. All
// of its state is touched in the kaServer stream's turn only (RelayStream).
class BridgeHub::Bridge : public std::enable_shared_from_this<Bridge> {
public:
    Bridge(BridgeHub& hub, BridgeTicket ticket, std::shared_ptr<http::WebSocketPeer> peer,
           std::shared_ptr<http::RelayStream> server)
        : m_hub(hub),
          m_ticket(std::move(ticket)),
          m_peer(std::move(peer)),
          m_server(std::move(server)) {}

    void FromPage(const std::string& bytes) {
        m_server->Post([self = shared_from_this(), bytes] {
            if (self->m_ended) return;
            self->m_fromPage += bytes;
            self->Pump();
        });
    }

    void EndIfSessionGone(const std::set<std::string>& live) {
        if (!live.count(m_ticket.sessionId)) End();
    }

    // The page's socket ended, or the session did: the kaServer connection closes with it, and
    // kaServer undoes a transaction the page left open.
    void End() {
        m_server->Post([self = shared_from_this()] { self->Finish(); });
    }

private:
    enum class Phase { kRequest, kServer, kToPage };

    void Finish() {
        if (m_ended) return;
        m_ended = true;
        m_server->Close();
        if (auto peer = m_peer.lock()) peer->Close();
        m_hub.Closed(m_ticket.sessionId);
    }

    // Takes whole pieces of the page's bytes as long as the bridge waits for them.
    void Pump() {
        while (!m_ended && m_phase != Phase::kServer) {
            PieceHeader header;
            const auto* data = reinterpret_cast<const BYTE*>(m_fromPage.data());
            const PieceState state = CheckPiece(data, m_fromPage.size(), &header);
            if (state == PieceState::kMalformed) return Finish();
            if (state == PieceState::kIncomplete) return;
            const std::string piece = m_fromPage.substr(0, static_cast<size_t>(header.length));
            m_fromPage.erase(0, piece.size());
            if (m_phase == Phase::kToPage) {
                // The page acknowledges a piece of the reply: the next one goes.
                if (header.code != kAck) return Finish();
                SendNextReplyPiece();
                continue;
            }
            try {
                if (header.first) m_request = CPackage();
                m_request.Append(reinterpret_cast<const BYTE*>(piece.data()), piece.size());
            } catch (const CBPException&) {
                return Finish();
            }
            m_requestBytes += piece.size();
            if (m_requestBytes > kMaxRequestBytes) return Finish();
            if (header.more) {
                SendToPage(AckPiece());
                continue;
            }
            m_requestBytes = 0;
            CPackage whole = std::move(m_request);
            m_request = CPackage();
            m_pumping = true;
            Handle(std::move(whole));
            m_pumping = false;
        }
    }

    void Refuse(const CBPException& error) {
        CPackage reply(kReplyError);
        reply.m_Blocks.Add(error.GetBlock());
        ToPage(Pieces(reply));
    }

    // One whole request of the page: refused here, or sent on.
    void Handle(CPackage request) {
        const Allowed* allowed = FindAllowed(request.m_nCode);
        if (!allowed)
            return Refuse(
                CBPException(kErrBridgeRequestRefused, static_cast<DWORD>(request.m_nCode)));
        const pelto::CFormPageModel& model = *m_ticket.model;
        if (const CString other = OutsideScope(request, *allowed); !other.IsEmpty())
            return Refuse(CBPException(kErrBridgeOtherTask, other));
        switch (allowed->rule) {
            case Rule::kPass:
                return Forward(request);
            case Rule::kLogin: {
                if (ParamText(request, 0).CompareNoCase(m_ticket.account) != 0)
                    return Refuse(CBPException(kErrBridgeAccountRefused));
                client::Request open(request::kUserOpen);
                open.Params({m_ticket.account});
                return Forward(open.Package());
            }
            case Rule::kOwnAccount: {
                client::CUser user;
                if (!RecordAt(request, 1, user) ||
                    user.USER_Account.CompareNoCase(m_ticket.account) != 0)
                    return Refuse(CBPException(kErrBridgeAccountRefused));
                return Forward(request);
            }
            case Rule::kUserUpdate:
                return UpdateFlags(request);
            case Rule::kTable:
            case Rule::kSelectTable:
            case Rule::kTableOfTask: {
                client::CTable table;
                const bool inPage =
                    RecordAt(request, allowed->rule == Rule::kTableOfTask ? 1 : 0, table) &&
                    (allowed->rule == Rule::kSelectTable ? model.selectTables.Find(table.Name) >= 0
                                                         : model.HasTable(table.Name) != 0);
                if (!inPage) return Refuse(CBPException(kErrBridgeOutsidePage, table.Name));
                return Forward(request);
            }
            case Rule::kPost:
            case Rule::kProcess: {
                const CString outside =
                    OutsideField(request, allowed->rule == Rule::kPost ? 4 : 3, model);
                if (!outside.IsEmpty()) return Refuse(CBPException(kErrBridgeOutsidePage, outside));
                if (allowed->rule == Rule::kProcess) return Forward(request);
                // The task the page's post makes is the page's own from then on (its files).
                return Exchange(request, [this](CPackage reply, std::vector<std::string> pieces) {
                    CBTask made;
                    if (reply.m_nCode == kReplyTrue && RecordAt(reply, 0, made))
                        m_postedTask = made.TASK_ID;
                    Learn(reply);
                    ToPage(std::move(pieces));
                });
            }
            case Rule::kFolder:
                return Exchange(request, [this](CPackage reply, std::vector<std::string> pieces) {
                    if (reply.m_nCode != kReplyError) m_folder = ParamText(reply, 0);
                    ToPage(std::move(pieces));
                });
            case Rule::kUpload:
                return Upload(request);
            case Rule::kTransaction: {
                const bool begin = request.m_nCode == kBeginTrans;
                return Exchange(request,
                                [this, begin](CPackage reply, std::vector<std::string> pieces) {
                                    m_inTransaction = begin && reply.m_nCode == kReplyTrue;
                                    ToPage(std::move(pieces));
                                });
            }
        }
    }

    // The page's own task: the task of a view page or of a process page's step, or the one its
    // post made.
    bool PageTask(LONG id) const {
        return id >= 0 && (id == m_ticket.taskId || id == m_postedTask);
    }

    // A step of the page: its own, or one of its task that kaServer has named on this link (the
    // task's steps, the steps a post or process made).
    bool PageStep(LONG id) const {
        return id >= 0 && (id == m_ticket.stepId || m_pageSteps.count(id) > 0);
    }

    // Learns the steps of the page's task that a reply of kaServer names.
    void Learn(const CPackage& reply) {
        static const LONG kStepBlock = [] {
            CBlock block;
            CBProc().GetBlock(&block);
            return block.m_nType;
        }();
        for (int i = 0; i < reply.m_Blocks.GetSize(); ++i) {
            if (reply.m_Blocks[i].m_nType != kStepBlock) continue;
            CBProc step;
            step.LoadFromBlock(reply.m_Blocks[i]);
            if (PageTask(step.PRC_TaskID)) m_pageSteps.insert(step.PRC_ID);
        }
    }

    // The id of the task or step the request names when it is not the page's own, else empty.
    CString OutsideScope(const CPackage& request, const Allowed& allowed) const {
        LONG id = -1;
        switch (allowed.scope) {
            case Scope::kNone:
                return CString();
            case Scope::kTaskParam:
            case Scope::kStepParam:
                id = ParamNumber(request, 0);
                break;
            case Scope::kTaskRecord: {
                CBTask task;
                if (RecordAt(request, allowed.block, task)) id = task.TASK_ID;
                break;
            }
            case Scope::kStepRecord: {
                CBProc step;
                if (RecordAt(request, allowed.block, step)) id = step.PRC_ID;
                break;
            }
        }
        const bool step = allowed.scope == Scope::kStepParam || allowed.scope == Scope::kStepRecord;
        if (step ? PageStep(id) : PageTask(id)) return CString();
        return FormatString(u"%d", id);
    }

    // The first posted field outside the page's model (empty when every one is inside): the grid
    // tables named must be the page's grids, each field "table.column" a column of the page or of
    // one of its grid tables.
    static CString OutsideField(const CPackage& request, int countField,
                                const pelto::CFormPageModel& model) {
        for (const client::CTable& grid : client::CTables(ParamText(request, 1)))
            if (model.gridTables.Find(grid.Name) < 0) return grid.Name;
        const LONG count = ParamNumber(request, countField);
        if (count < 0 || count > request.m_Blocks.GetSize() - 2) return u"?";
        for (LONG i = 0; i < count; ++i) {
            client::CFormField field;
            if (!RecordAt(request, 2 + i, field)) return u"?";
            const int dot = field.Name.Find(u'.');
            if (dot <= 0) return field.Name.IsEmpty() ? CString(u"?") : field.Name;
            const CString table = field.Name.Left(dot);
            if (model.HasColumn(field.Name)) continue;
            if (model.gridTables.Find(table) >= 0) continue;
            return field.Name;
        }
        return CString();
    }

    // The page changes its account's four confirmation flags only: the bridge reads the stored
    // record and writes it back with those flags, so nothing else of the account changes and
    // nothing changed meanwhile is lost.
    void UpdateFlags(const CPackage& request) {
        client::CUser wanted;
        if (!RecordAt(request, 0, wanted) ||
            wanted.USER_Account.CompareNoCase(m_ticket.account) != 0)
            return Refuse(CBPException(kErrBridgeAccountRefused));
        client::Request open(request::kUserOpen);
        open.Params({m_ticket.account});
        Exchange(open.Package(), [this, wanted](CPackage reply, std::vector<std::string> pieces) {
            client::CUser stored;
            if (reply.m_nCode == kReplyError || !RecordAt(reply, 0, stored))
                return ToPage(std::move(pieces));
            stored.USER_PostConfirm = wanted.USER_PostConfirm;
            stored.USER_ProcessConfirm = wanted.USER_ProcessConfirm;
            stored.USER_ForwardConfirm = wanted.USER_ForwardConfirm;
            stored.USER_RecedeConfirm = wanted.USER_RecedeConfirm;
            client::Request update(request::kUserUpdate);
            update.Item(stored);
            Forward(update.Package());
        });
    }

    // One chunk of a file: inside the page's transaction (kaServer keeps the files of a
    // transaction out of the task's folder until it commits), into the folder the server named on
    // this link for the task's attachments, under a name of one component, the chunks in order,
    // the file within the limit. A chunk refused here fails the page's command: the bridge rolls
    // its transaction back, so that no file cut short by the refusal can be committed.
    void Upload(const CPackage& request) {
        const CString folder = ParamText(request, 1);
        const CString name = ParamText(request, 2);
        const LONG index = ParamNumber(request, 3);
        size_t bytes = 0;
        if (request.m_Blocks.GetSize() > 1 && request.m_Blocks[1].m_Fields.GetSize() > 0)
            bytes = static_cast<size_t>(request.m_Blocks[1].m_Fields.GetAt(0).GetDataLength());
        const bool next =
            index == 0 || (name.CompareNoCase(m_uploadName) == 0 && index == m_uploadIndex + 1);
        const size_t total = (index == 0 ? 0 : m_uploadBytes) + bytes;
        if (!m_inTransaction || m_folder.IsEmpty() || folder.CompareNoCase(m_folder) != 0 ||
            !IsOneComponent(name) || !next || total > m_hub.m_options.maxUploadBytes) {
            m_uploadName.Empty();
            const CBPException refused(kErrBridgeUploadRefused, name,
                                       static_cast<DWORD>(m_hub.m_options.maxUploadBytes));
            if (!m_inTransaction) return Refuse(refused);
            m_inTransaction = false;
            return Exchange(
                CPackage(kRollbackTrans),
                [this, refused](CPackage, std::vector<std::string>) { Refuse(refused); });
        }
        m_uploadName = name;
        m_uploadIndex = index;
        m_uploadBytes = total;
        Forward(request);
    }

    // ---- the page side ----

    void SendToPage(std::string bytes) {
        if (auto peer = m_peer.lock()) peer->SendBinary(std::move(bytes));
    }

    void ToPage(std::vector<std::string> pieces) {
        m_reply = std::move(pieces);
        m_nextReply = 0;
        SendNextReplyPiece();
        if (m_phase == Phase::kRequest && !m_pumping) Pump();
    }

    void SendNextReplyPiece() {
        SendToPage(std::move(m_reply[m_nextReply++]));
        m_phase = m_nextReply < m_reply.size() ? Phase::kToPage : Phase::kRequest;
        if (m_phase == Phase::kRequest) m_reply.clear();
    }

    // ---- the kaServer side ----

    // Sends the request on and its reply to the page as it comes.
    void Forward(const CPackage& request) {
        Exchange(request, [this](CPackage reply, std::vector<std::string> pieces) {
            Learn(reply);
            ToPage(std::move(pieces));
        });
    }

    using Done = std::function<void(CPackage reply, std::vector<std::string> pieces)>;

    // Sends the request in pieces (each but the last acknowledged by the server), then reads the
    // reply, acknowledging each of its pieces but the last.
    void Exchange(const CPackage& request, Done done) {
        m_phase = Phase::kServer;
        std::vector<std::string> pieces;
        try {
            pieces = Pieces(request);
        } catch (const CBPException& e) {
            m_phase = Phase::kRequest;
            return Refuse(e);
        }
        auto out = std::make_shared<std::deque<std::string>>(pieces.begin(), pieces.end());
        SendPieces(out, std::make_shared<Done>(std::move(done)));
    }

    void SendPieces(std::shared_ptr<std::deque<std::string>> out, std::shared_ptr<Done> done) {
        auto self = shared_from_this();
        std::string piece = std::move(out->front());
        out->pop_front();
        m_server->Write(std::move(piece), [self, out, done](bool ok) {
            if (!ok || self->m_ended) return self->Finish();
            if (out->empty()) {
                auto reply = std::make_shared<CPackage>();
                auto raw = std::make_shared<std::vector<std::string>>();
                return self->ReadReply(reply, raw, done);
            }
            self->ReadPiece([self, out, done](std::string, const PieceHeader& header) {
                if (header.code != kAck) return self->Finish();
                self->SendPieces(out, done);
            });
        });
    }

    void ReadReply(std::shared_ptr<CPackage> reply, std::shared_ptr<std::vector<std::string>> raw,
                   std::shared_ptr<Done> done) {
        auto self = shared_from_this();
        ReadPiece([self, reply, raw, done](std::string piece, const PieceHeader& header) {
            try {
                if (header.first) *reply = CPackage();
                reply->Append(reinterpret_cast<const BYTE*>(piece.data()), piece.size());
            } catch (const CBPException&) {
                return self->Finish();
            }
            raw->push_back(std::move(piece));
            if (!header.more) {
                self->m_phase = Phase::kRequest;
                // kaServer rolls a session's transaction back with every request it fails.
                if (reply->m_nCode == kReplyError) self->m_inTransaction = false;
                return (*done)(std::move(*reply), std::move(*raw));
            }
            self->m_server->Write(AckPiece(), [self, reply, raw, done](bool ok) {
                if (!ok || self->m_ended) return self->Finish();
                self->ReadReply(reply, raw, done);
            });
        });
    }

    // Reads one whole piece from kaServer.
    void ReadPiece(std::function<void(std::string, const PieceHeader&)> then) {
        PieceHeader header;
        const auto* data = reinterpret_cast<const BYTE*>(m_fromServer.data());
        const PieceState state = CheckPiece(data, m_fromServer.size(), &header);
        if (state == PieceState::kMalformed) return Finish();
        if (state == PieceState::kComplete) {
            std::string piece = m_fromServer.substr(0, static_cast<size_t>(header.length));
            m_fromServer.erase(0, piece.size());
            return then(std::move(piece), header);
        }
        m_server->Read([self = shared_from_this(), then = std::move(then)](
                           bool ok, std::string bytes) mutable {
            if (!ok || self->m_ended) return self->Finish();
            self->m_fromServer += bytes;
            self->ReadPiece(std::move(then));
        });
    }

    BridgeHub& m_hub;
    const BridgeTicket m_ticket;
    // The socket keeps itself (and this bridge, through its handlers) alive while open.
    const std::weak_ptr<http::WebSocketPeer> m_peer;
    const std::shared_ptr<http::RelayStream> m_server;
    Phase m_phase = Phase::kRequest;
    bool m_ended = false;
    bool m_pumping = false;  // within Pump: a reply sent from there does not pump again
    std::string m_fromPage;
    std::string m_fromServer;
    CPackage m_request;
    size_t m_requestBytes = 0;
    std::vector<std::string> m_reply;
    size_t m_nextReply = 0;
    CString m_folder;  // what kaServer answered for the task's attachment folder on this link
    bool m_inTransaction = false;  // the page's transaction is open on kaServer
    LONG m_postedTask = -1;        // the task the page's post made
    std::set<LONG> m_pageSteps;    // steps of the page's task kaServer named on this link
    CString m_uploadName;
    LONG m_uploadIndex = -1;
    size_t m_uploadBytes = 0;
};

BridgeHub::BridgeHub(BridgeOptions options) : m_options(std::move(options)) {}

std::string BridgeHub::Issue(BridgeTicket ticket) {
    std::string id = NewLoginToken();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tickets[id] = std::move(ticket);
    return id;
}

bool BridgeHub::Open(http::HttpServer& server, const http::HttpRequest& request,
                     const std::shared_ptr<http::WebSocketPeer>& peer,
                     http::WebSocketHandlers& handlers) {
    const std::string sessionId = WebSessionStore::SessionIdOf(request);
    CString account;
    BridgeTicket ticket;
    if (const char* refusal = Admit(request, sessionId, account, ticket)) {
        handlers.refusal = refusal;
        return false;
    }
    auto relay = LogIn(server, request, sessionId, account);
    if (!relay) {
        Closed(sessionId);
        handlers.refusal = "The workflow server refused the form's connection.";
        return false;
    }
    auto bridge = std::make_shared<Bridge>(*this, std::move(ticket), peer, std::move(relay));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bridges[bridge.get()] = bridge;
    }
    handlers.idleTimeout = m_options.idle;
    handlers.onBinary = [bridge](const std::string& bytes) { bridge->FromPage(bytes); };
    handlers.onClose = [bridge] { bridge->End(); };
    return true;
}

const char* BridgeHub::Admit(const http::HttpRequest& request, const std::string& sessionId,
                             CString& account, BridgeTicket& ticket) {
    account = sessionId.empty() ? CString() : m_options.sessionAccount(sessionId);
    if (account.IsEmpty()) return "No session: sign in and open the form again.";
    if (account.CompareNoCase(u"sa") == 0)
        return "Form pages do not run for sa: sign in with an account of your own.";
    // Only the tier's own pages open a bridge: a page of another site sends its own Origin.
    const std::string origin = OriginOf(request.Header("Origin"));
    const std::string own =
        OriginOf((request.secure ? "https://" : "http://") + request.Header("Host") + "/");
    const std::string configured = m_options.baseUrl ? OriginOf(m_options.baseUrl()) : "";
    if (origin.empty() || (origin != own && origin != configured))
        return "This page may not open a form bridge.";
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tickets.find(request.Query("t"));
    if (it == m_tickets.end() || it->second.sessionId != sessionId)
        return "The form page's ticket is not valid: open the form again.";
    if (m_open >= m_options.maxBridges || m_perSession[sessionId] >= m_options.maxPerSession)
        return "Too many form connections are open: close other form pages.";
    ticket = it->second;
    ++m_open;
    ++m_perSession[sessionId];
    return nullptr;
}

std::shared_ptr<http::RelayStream> BridgeHub::LogIn(http::HttpServer& server,
                                                    const http::HttpRequest& request,
                                                    const std::string& sessionId,
                                                    const CString& account) {
    // The bridge's server connection, logged in for the session's account; its socket goes over
    // to the HTTP server's I/O threads.
    try {
        client::CBPConnection connection;
        m_options.nodes->Open(
            [&](const ServerNode& node) {
                try {
                    connection.OpenByAccount(CString::FromUtf8(node.host), account,
                                             CString::FromUtf8(m_options.trustedKey), node.port,
                                             CString::FromUtf8(m_options.clientAddress(request)),
                                             m_options.credentialStamp(sessionId));
                } catch (const CBPException&) {
                    connection.Close();
                    throw;
                }
            },
            m_options.sessionNode ? m_options.sessionNode(sessionId) : -1);
        auto* stream = dynamic_cast<SocketStream*>(connection.GetStream());
        auto relay = stream ? server.AdoptStream(*stream) : nullptr;
        connection.Close();
        return relay;
    } catch (const CBPException&) {
        return nullptr;
    }
}

void BridgeHub::Closed(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open > 0) --m_open;
    auto it = m_perSession.find(sessionId);
    if (it != m_perSession.end() && --it->second == 0) m_perSession.erase(it);
    for (auto b = m_bridges.begin(); b != m_bridges.end();) {
        if (b->second.expired())
            b = m_bridges.erase(b);
        else
            ++b;
    }
}

void BridgeHub::Sweep(const std::set<std::string>& liveSessions) {
    std::vector<std::shared_ptr<Bridge>> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_tickets.begin(); it != m_tickets.end();) {
            if (!liveSessions.count(it->second.sessionId))
                it = m_tickets.erase(it);
            else
                ++it;
        }
        for (auto& [raw, weak] : m_bridges)
            if (auto bridge = weak.lock()) ending.push_back(bridge);
    }
    for (auto& bridge : ending) bridge->EndIfSessionGone(liveSessions);
}

size_t BridgeHub::OpenCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

}  // namespace tessaron::web

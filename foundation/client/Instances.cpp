/*
 * Carries out the operations of a step as request exchanges, and holds helpers that check and read
 * reply blocks. A step sends its own record, often after a parameter block, and the reply either
 * reloads the step, fills or extends a list, or yields a new record. Blocks go out in the order of
 * the chained calls, and that order is part of each request's meaning. Replies are converted and
 * checked before the target changes, so a bad reply leaves the caller's objects alone.
 */
#include "foundation/client/Instances.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/RuntimeReplies.h"

namespace tessaron::client {

namespace {

// Reloads the step from the reply's first block.
void Reload(CProc& step, const CPackage& reply, LONG code) {
    LoadRecordAt(step, reply, 0, code);
}

// The request of a submission: the step, then one block per form field, in list order.
Request& StepAndFields(Request& message, const CProc& step, const CFormFields& fields) {
    // The caller must have added the parameter block already, since this appends behind whatever
    // the message holds.
    return message.Item(step).Items(fields);
}

// A reply whose blocks are steps, appended to the list when one is given (the blocks are checked
// either way: a reply that holds something else is refused).
void AppendSteps(CProcs* steps, const CPackage& reply, LONG code) {
    // The whole reply is turned into a separate list first. If its second block is of another
    // type, the throw comes before the first one reaches the caller's list.
    CProcs loaded = ElementsFrom<CProcs>(reply, 0, code);
    if (steps != nullptr) steps->Append(loaded);
}

}  // namespace

void CProc::Open(const CBPConnection& connection, DWORD stepId) {
    const CPackage reply = Request(request::kProcOpen).Params({stepId}).Exchange(connection);
    Reload(*this, reply, request::kProcOpen);
}

CTask CProc::GetParentTask(const CBPConnection& connection) const {
    const CPackage reply = Request(request::kProcGetParentTask).Item(*this).Exchange(connection);
    return RecordAt<CTask>(reply, 0, request::kProcGetParentTask);
}

CNode CProc::GetNode(const CBPConnection& connection) const {
    const CPackage reply = Request(request::kProcGetNode).Item(*this).Exchange(connection);
    return RecordAt<CNode>(reply, 0, request::kProcGetNode);
}

void CProc::Process(const CBPConnection& connection, const CString& action,
                    const CFormFields& fields, const CString& gridTables, const CString& memo,
                    const CUsers* users, CProcs* newSteps) const {
    const LONG userCount = users != nullptr ? users->GetSize() : 0;
    Request message(request::kProcProcess);
    // The counts tell where the fields end and the users begin. Two fields and two users give the
    // counts 2 and 2, then the blocks step, field, field, user, user. A null user list counts as
    // 0.
    message.Params({action, gridTables, memo, LONG(fields.GetSize()), userCount});
    StepAndFields(message, *this, fields);
    if (users != nullptr) message.Items(*users);
    AppendSteps(newSteps, message.Exchange(connection), request::kProcProcess);
}

void CProc::Pickup(const CBPConnection& connection, const CUser& user) {
    const CPackage reply =
        Request(request::kProcPickup).Item(user).Item(*this).Exchange(connection);
    Reload(*this, reply, request::kProcPickup);
}

void CProc::GiveBack(const CBPConnection& connection, const CUser& user) {
    const CPackage reply =
        Request(request::kProcGiveBack).Item(user).Item(*this).Exchange(connection);
    Reload(*this, reply, request::kProcGiveBack);
}

void CProc::GetShareUsers(const CBPConnection& connection, CUsers* users) const {
    // A step that is not shared returns before any request is built, so the list is not even
    // cleared.
    if (!IsShareProc()) return;
    const CPackage reply = Request(request::kProcGetShareUsers).Item(*this).Exchange(connection);
    if (users != nullptr) ReplaceElements(*users, reply, 0, request::kProcGetShareUsers);
}

void CProc::Forward(const CBPConnection& connection, const CString& account, const CString& memo) {
    const CPackage reply =
        Request(request::kProcForward).Params({account, memo}).Item(*this).Exchange(connection);
    Reload(*this, reply, request::kProcForward);
}

void CProc::RecedeBack(const CBPConnection& connection, const CProc& target, const CString& memo) {
    const CPackage reply = Request(request::kProcRecedeBack)
                               .Params({memo})
                               .Item(target)
                               .Item(*this)
                               .Exchange(connection);
    Reload(*this, reply, request::kProcRecedeBack);
}

void CProc::Restart(const CBPConnection& connection) {
    const CPackage reply = Request(request::kProcRestart).Item(*this).Exchange(connection);
    Reload(*this, reply, request::kProcRestart);
}

CUser CProc::GetProcUser(const CBPConnection& connection) const {
    CUser user;
    // Looks the handler up by the account stored in this record; the step itself is not sent.
    // After a reload the account may be a different one.
    user.Open(connection, PRC_ProcUser);
    return user;
}

void CProc::GetProcsCanRecedeBack(const CBPConnection& connection, CProcs* steps) const {
    const CPackage reply =
        Request(request::kProcGetProcsCanRecedeBack).Item(*this).Exchange(connection);
    if (steps != nullptr) ReplaceElements(*steps, reply, 0, request::kProcGetProcsCanRecedeBack);
}

void CProc::GetRecedeFromProcs(const CBPConnection& connection, CProcs* steps) const {
    const CPackage reply =
        Request(request::kProcGetRecedeFromProcs).Item(*this).Exchange(connection);
    if (steps != nullptr) ReplaceElements(*steps, reply, 0, request::kProcGetRecedeFromProcs);
}

void CProc::JumpToRecedeFrom(const CBPConnection& connection, const CFormFields& fields,
                             const CString& gridTables, const CString& memo,
                             CProcs* newSteps) const {
    Request message(request::kProcJumpToRecedeFrom);
    // Unlike Process, this sends no counts: the fields are the last blocks, so nothing follows
    // them that would need telling apart.
    message.Params({gridTables, memo});
    StepAndFields(message, *this, fields);
    AppendSteps(newSteps, message.Exchange(connection), request::kProcJumpToRecedeFrom);
}

CBlock RecordBlock(const CPackage& reply, int index, LONG requestCode, LONG blockType) {
    CBlock block = ReplyBlock(reply, index, requestCode);
    // The exception carries the block's index, the type found and the type expected, so the
    // message can tell which block of which request was wrong.
    if (block.m_nType != blockType)
        throw CBPException(kErrReplyBlockType, requestCode, index, block.m_nType, blockType);
    return block;
}

void CheckRecordBlocks(const CPackage& reply, int first, LONG requestCode, LONG blockType) {
    // Only the throw matters here; the returned blocks are dropped. Callers pass the index of the
    // first record, so a leading block of another type can be left out. A start at or past the end
    // checks nothing.
    for (int k = first; k < ReplyBlockCount(reply); ++k)
        RecordBlock(reply, k, requestCode, blockType);
}

ReplyPage PageOf(const CPackage& reply, LONG requestCode) {
    const CBlock block = ReplyBlock(reply, 0, requestCode);
    // Both fields must be there before either is read: the first is the page, the second the
    // total. Fields 2 and 41 mean page 2 of a result with 41 items. Further fields are ignored.
    if (FieldCount(block) < 2) throw CBPException(kErrShortReply, requestCode);
    return ReplyPage{FieldLong(block, 0), FieldLong(block, 1)};
}

CString FirstText(const CPackage& reply, LONG requestCode) {
    const CBlock block = ReplyBlock(reply, 0, requestCode);
    // A block without fields counts as a short reply, so it cannot pass for an empty text. A field
    // that holds an empty text is returned as it is.
    if (FieldCount(block) < 1) throw CBPException(kErrShortReply, requestCode);
    return FieldText(block, 0);
}

}  // namespace tessaron::client

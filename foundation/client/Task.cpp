#include "foundation/client/Task.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/RuntimeReplies.h"
#include "foundation/client/User.h"

using namespace tessaron::protocol;

namespace tessaron::client {
namespace {

// Sends the task's block and reloads the task from the reply.
void ReloadWith(CTask& task, const CBPConnection& connection, LONG code) {
    const CPackage reply = Request(code).Item(task).Exchange(connection);
    tessaron::client::LoadRecordAt(task, reply, 0, code);
}

}  // namespace

BOOL CTask::IsFormInputed(const CBPConnection& connection, const CBForm& form,
                          const CBProc* step) const {
    const CBProc none;
    CPackage reply = Request(request::kTaskIsFormInputed)
                         .Item(*this)
                         .Item(form)
                         .Item(step != nullptr ? *step : none)
                         .Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

CUser CTask::GetInitiator(const CBPConnection& connection) const {
    const CPackage reply = Request(request::kTaskGetInitiator).Item(*this).Exchange(connection);
    return tessaron::client::RecordAt<CUser>(reply, 0, request::kTaskGetInitiator);
}

void CTask::Open(const CBPConnection& connection, DWORD taskId) {
    const CPackage reply = Request(request::kTaskOpen).Params({taskId}).Exchange(connection);
    tessaron::client::LoadRecordAt(*this, reply, 0, request::kTaskOpen);
}

void CTask::Delete(const CBPConnection& connection) {
    Request(request::kTaskDelete).Item(*this).Exchange(connection);
}

void CTask::GetCurProcs(const CBPConnection& connection, CProcs* steps) const {
    const CPackage reply = Request(request::kTaskGetCurProcs).Item(*this).Exchange(connection);
    if (steps != nullptr)
        tessaron::client::ReplaceElements(*steps, reply, 0, request::kTaskGetCurProcs);
}

void CTask::GetProcs(const CBPConnection& connection, CProcs* steps) const {
    const CPackage reply = Request(request::kTaskGetProcs).Item(*this).Exchange(connection);
    if (steps != nullptr)
        tessaron::client::ReplaceElements(*steps, reply, 0, request::kTaskGetProcs);
}

CForm CTask::GetCurForm(const CBPConnection& connection) const {
    const CPackage reply = Request(request::kTaskGetCurForm).Item(*this).Exchange(connection);
    return tessaron::client::RecordAt<CForm>(reply, 0, request::kTaskGetCurForm);
}

void CTask::Suspend(const CBPConnection& connection) {
    ReloadWith(*this, connection, request::kTaskSuspend);
}

void CTask::Resume(const CBPConnection& connection) {
    ReloadWith(*this, connection, request::kTaskResume);
}

void CTask::Stop(const CBPConnection& connection) {
    ReloadWith(*this, connection, request::kTaskStop);
}

void CTask::Restart(const CBPConnection& connection, CProc* newStep) {
    const CPackage reply = Request(request::kTaskRestart).Item(*this).Exchange(connection);
    // Both blocks are read before either object changes.
    const CTask task = tessaron::client::RecordAt<CTask>(reply, 0, request::kTaskRestart);
    if (newStep != nullptr) {
        const CProc step = tessaron::client::RecordAt<CProc>(reply, 1, request::kTaskRestart);
        *newStep = step;
    }
    *this = task;
}

CString CTask::GetAttachmentPath(const CBPConnection& connection) const {
    const CPackage reply =
        Request(request::kTaskGetAttachmentPath).Item(*this).Exchange(connection);
    return tessaron::client::FirstText(reply, request::kTaskGetAttachmentPath);
}

void CTask::GetAttachments(const CBPConnection& connection, CAttachments* attachments) const {
    const CPackage reply = Request(request::kTaskGetAttachments).Item(*this).Exchange(connection);
    if (attachments != nullptr)
        tessaron::client::ReplaceElements(*attachments, reply, 0, request::kTaskGetAttachments);
}

void CTask::UploadTaskFile(const CBPConnection& connection, const CString& localPath) const {
    connection.UploadFile(localPath, GetAttachmentPath(connection), nullptr);
}

CString CTask::DownloadTaskFile(const CBPConnection& connection, const CString& fileName,
                                const CString& localFolder) const {
    const CString serverPath = GetAttachmentPath(connection) + u"\\" + fileName;
    return connection.DownloadFile(serverPath, localFolder, fileName.GetString());
}

}  // namespace tessaron::client

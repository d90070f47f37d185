// CTask: a task of a workflow, with the client's task requests.
#pragma once

#include "foundation/client/RuntimeFwd.h"
#include "foundation/records/FormRecords.h"
#include "foundation/records/InstanceRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CForm;
class CUser;

class CTask : public CBTask {
public:
    CTask() = default;
    CTask(const CBTask& record) : CBTask(record) {}

    // TRUE when a step of the task at another node than the step's already stored this form
    // (request::kTaskIsFormInputed); with no step, any step counts.
    BOOL IsFormInputed(const CBPConnection& connection, const CBForm& form,
                       const CBProc* step) const;

    // The user who started the task (the empty user when the account is unknown).
    CUser GetInitiator(const CBPConnection& connection) const;
    // Reloads the task with that id (an unknown id gives the empty task, id -1).
    void Open(const CBPConnection& connection, DWORD taskId);
    void Delete(const CBPConnection& connection);
    // Replace the list with the task's unfinished steps, or with all its steps.
    void GetCurProcs(const CBPConnection& connection, tessaron::client::CProcs* steps) const;
    void GetProcs(const CBPConnection& connection, tessaron::client::CProcs* steps) const;
    // The form (category, shape, version) the task is at now.
    CForm GetCurForm(const CBPConnection& connection) const;
    // Each reloads the task as the server left it.
    void Suspend(const CBPConnection& connection);
    void Resume(const CBPConnection& connection);
    void Stop(const CBPConnection& connection);
    // Restarts the task at its start; `newStep`, when given, becomes the step made there.
    void Restart(const CBPConnection& connection, tessaron::client::CProc* newStep);
    // The task's attachment folder on the server.
    CString GetAttachmentPath(const CBPConnection& connection) const;
    // Replaces the list with the files of the attachment folder.
    void GetAttachments(const CBPConnection& connection,
                        tessaron::client::CAttachments* attachments) const;
    // Copies a local file into the attachment folder, under its local name.
    void UploadTaskFile(const CBPConnection& connection, const CString& localPath) const;
    // Copies one attachment into the local folder; returns the local path.
    CString DownloadTaskFile(const CBPConnection& connection, const CString& fileName,
                             const CString& localFolder) const;
};

}  // namespace tessaron::client

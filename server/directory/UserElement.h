// The server's user elements (SYS_BPS_USERELEMENTS): storing an owner's list, the cascades that
// keep the lists right when owners or accounts are renamed or deleted, and the resolution of
// elements into the users they name.
//
// Resolution reads only the caches, except for the user types that need a task (handler of a
// step, form field, participants), which ask the task services passed in (TaskServices.h) once
// per element.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CUser;
class CUsers;

class TaskServices;

// Category ids of the elements.
enum UserElementCategory : int {
    kUeReceptor = 0,
    kUeTo = 1,
    kUeCc = 2,
    kUeBcc = 3,
    kUeRole = 4,
    kUeLinkInitiatorFilter = 5,
    kUeSchema = 6,
    kUePermision = 11,
};

class CUserElement : public CBUserElement {
public:
    CUserElement() = default;
    explicit CUserElement(const CBUserElement& record) : CBUserElement(record) {}
    // The row constructor of the user-element cache: the category name mapped to its id; the start
    // bits cleared for the user types that need a task.
    explicit CUserElement(const tessaron::server::Row& row);

    void Insert(tessaron::Connection& conn, int order);
    void InsertAsReceptor(tessaron::Connection& conn, const CBNode& node, int order);
    void InsertAsTo(tessaron::Connection& conn, const CBNode& node, int order);
    void InsertAsCc(tessaron::Connection& conn, const CBNode& node, int order);
    void InsertAsBcc(tessaron::Connection& conn, const CBNode& node, int order);
    void InsertAsLinkInitiatorFilter(tessaron::Connection& conn, const CBLink& link, int order);
    void InsertAsPermision(tessaron::Connection& conn, const CBWorkflow& workflow, int order);
    void InsertAsRole(tessaron::Connection& conn, const CBRole& role, int order);
    void InsertAsSchema(tessaron::Connection& conn, const CBSchema& schema, int order);

    // Appends the users the element names, for context user `context` and task `task` (an empty
    // task has TASK_ID -1); what the element needs of the task it asks `tasks`.
    void GetUsers(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                  const CUser& context, const CBTask& task, CUsers& result) const;
    BOOL IncludesUser(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                      const CUser& context, const CBTask& task, const CBUser& user) const;
};

class CUserElements : public CArray<CUserElement> {
public:
    CUserElements() = default;
    // One element per user: user type 0, relation 0, UE_SPM1 the account (role members).
    explicit CUserElements(const CUsers& users);

    void OpenOfOwner(int slot, tessaron::Connection& conn, int category, const CString& key1,
                     const CString& key2, const CString& key3, const CString& key4, int mask);
    void OpenOfRole(int slot, tessaron::Connection& conn, const CString& roleName);
    void OpenOfSchema(int slot, tessaron::Connection& conn, const CString& schemaName);

    void InsertAsReceptor(tessaron::Connection& conn, const CBNode& node);
    void InsertAsTo(tessaron::Connection& conn, const CBNode& node);
    void InsertAsCc(tessaron::Connection& conn, const CBNode& node);
    void InsertAsBcc(tessaron::Connection& conn, const CBNode& node);
    void InsertAsLinkInitiatorFilter(tessaron::Connection& conn, const CBLink& link);
    void InsertAsPermision(tessaron::Connection& conn, const CBWorkflow& workflow);
    void InsertAsRole(tessaron::Connection& conn, const CBRole& role);
    void InsertAsSchema(tessaron::Connection& conn, const CBSchema& schema);

    void GetUsers(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                  const CUser& context, const CBTask& task, CUsers& result) const;
    // Without context user and task.
    void GetUsers(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                  CUsers& result) const;
    BOOL IncludesUser(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                      const CUser& context, const CBTask& task, const CBUser& user) const;
    BOOL HasEveryOne() const;
    void GetIncluded(CUserElements& out) const;
    void GetExcluded(CUserElements& out) const;

    // The receivers of a new step: users of the included elements minus those of the excluded
    // ones, invalid users and later duplicates removed, in order.
    void GetReceptors(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                      const CUser& context, const CBTask& task, CUsers& result) const;
};

// Owner cascades (one statement each, or a fixed sequence).
// "from node\from action\to node": the key a link's initiator filter is filed under.
CString LinkFilterKey(const CBLink& link);

void DeleteUserElementsOfKey(tessaron::Connection& conn, int category, const CString& key1);
void DeleteUserElementsOfKeys(tessaron::Connection& conn, int category, const CString& key1,
                              const CString& key2);
void RenameUserElementsKey(tessaron::Connection& conn, int category, const CString& oldKey1,
                           const CString& newKey1);
void RenameUserElementsKeys(tessaron::Connection& conn, int category, const CString& oldKey1,
                            const CString& oldKey2, const CString& newKey1, const CString& newKey2);
void DeleteFlowDefineUserElements(tessaron::Connection& conn, const CBWorkflow& workflow);
void DeleteWorkflowPermissions(tessaron::Connection& conn, const CBWorkflow& workflow);
void DeleteWorkflowCatUserElements(tessaron::Connection& conn, const CString& category);
void RenameWorkflowCatInUserElements(tessaron::Connection& conn, const CString& category,
                                     const CString& newName);
void RenameWorkflowInUserElements(tessaron::Connection& conn, const CBWorkflow& workflow,
                                  const CString& newName);
void DeleteSchemaUserElements(tessaron::Connection& conn, const CString& schema);
void RenameSchemaInUserElements(tessaron::Connection& conn, const CString& oldName,
                                const CString& newName);
void DeleteRoleUserElements(tessaron::Connection& conn, const CString& role);
void RenameRoleInUserElements(tessaron::Connection& conn, const CString& oldName,
                              const CString& newName);
void DeleteAccountUserElements(tessaron::Connection& conn, const CString& account);
void RenameAccountInUserElements(tessaron::Connection& conn, const CString& oldAccount,
                                 const CString& newAccount);
void RenameGroupInUserElements(tessaron::Connection& conn, const CString& oldName,
                               const CString& newName);

}  // namespace tessaron::server

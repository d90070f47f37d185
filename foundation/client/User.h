// CUser and CUsers: the client's users, with their administration, password, deputy and
// permission requests, and the user lists.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/client/RuntimeFwd.h"
#include "foundation/records/OrganisationRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CForms;
class CGroup;
class CGroupLeaders;
class CGroupMembers;
class CRoles;
class CUsers;

class CUser : public CBUser {
public:
    CUser() = default;
    explicit CUser(const CString& account) { USER_Account = account; }

    // Resets the record, then loads the user of that account (an unknown account gives an empty
    // user).
    void Open(const CBPConnection& connection, const CString& account);
    void Insert(const CBPConnection& connection, int option);
    void Update(const CBPConnection& connection);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newAccount, int option);
    void SetPassword(const CBPConnection& connection, const CString& newPassword);
    BOOL CheckPassword(const CBPConnection& connection, const CString& password) const;
    BOOL CanTrace(const CBPConnection& connection, DWORD taskId) const;
    BOOL CanDelete(const CBPConnection& connection, DWORD taskId) const;
    BOOL CanRead(const CBPConnection& connection, DWORD taskId) const;
    void GetSupervisors(const CBPConnection& connection, CUsers& users) const;
    void GetMyTitles(const CBPConnection& connection, CGroupLeaders& leaders,
                     CGroupMembers& members) const;
    void GetMyRoles(const CBPConnection& connection, CRoles& roles) const;
    CGroup GetPrimaryGroup(const CBPConnection& connection) const;
    CString GetPermisionFilterString(const CBPConnection& connection) const;
    void SetAgent(const CBPConnection& connection, const CString& agentAccount);

    // Work lists of the user; each replaces the list. The user's open steps that were not sent
    // back, the shared steps the user may pick up, and the user's open steps that were sent back.
    void GetMyProcs(const CBPConnection& connection, tessaron::client::CProcs& steps) const;
    void GetShareProcs(const CBPConnection& connection, tessaron::client::CProcs& steps) const;
    void GetMyProcsRecede(const CBPConnection& connection, tessaron::client::CProcs& steps) const;
    // The same three lists one page at a time, in the same order. `page` receives the page
    // delivered (below 1 reads as 1, past the end as the last page), `pageSize` the size used (20
    // for 0 or less) and `total` the number of steps in the whole list.
    void GetMyProcsPage(const CBPConnection& connection, LONG& page, LONG& pageSize, LONG& total,
                        tessaron::client::CProcs& steps) const;
    void GetShareProcsPage(const CBPConnection& connection, LONG& page, LONG& pageSize, LONG& total,
                           tessaron::client::CProcs& steps) const;
    void GetMyProcsRecedePage(const CBPConnection& connection, LONG& page, LONG& pageSize,
                              LONG& total, tessaron::client::CProcs& steps) const;
    // One page of the steps a handler processed at a node of a workflow ("category\name") in the
    // last `months` months (all when not positive), in the order given (empty: the server's).
    // `page` and `total` receive the page delivered and the number of steps; `pageSize` stays.
    void GetProcs(const CBPConnection& connection, const CString& workflow, const CString& node,
                  const CString& handler, LONG months, const CString& order, LONG& page,
                  LONG& pageSize, LONG& total, tessaron::client::CProcs& steps) const;
    // One page of the tasks the user started, or of the tasks the user may see, as GetProcs.
    void GetMyRequests(const CBPConnection& connection, const CString& filter, const CString& order,
                       LONG& page, LONG& pageSize, LONG& total,
                       tessaron::client::CTasks& tasks) const;
    void GetAccessibleTasks(const CBPConnection& connection, const CString& filter,
                            const CString& order, LONG& page, LONG& pageSize, LONG& total,
                            tessaron::client::CTasks& tasks) const;
    // Replaces the list with the forms of the task that the user may open.
    void GetAccessibleForms(const CBPConnection& connection, DWORD taskId, CForms& forms) const;
};

class CUsers : public Collection<CUser> {
public:
    // Replaces the list with the users that the selection flags pick (callers pass 4).
    void Open(const CBPConnection& connection, int flags);
    void Insert(const CBPConnection& connection, int option);
    // Deletes every user of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
    // Appends to `members` the member rows of the group for the users of this list.
    void GetMembers(const CBPConnection& connection, const CGroup& group,
                    CGroupMembers& members) const;
    // The users' display names joined by the separator.
    CString GetDisplayNameList(const CString& separator) const;
};

}  // namespace tessaron::client

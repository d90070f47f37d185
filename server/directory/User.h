// The server's users: CUser (the record CBUser with the server operations on SYS_BPS_USERS, its
// password verifier, agents and relations) and the list CUsers.
//
// Reads go through the users cache only; every write is one statement on the request's
// connection, inside its transaction. A record the server sends out goes through ForReply, which
// empties the password field.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/PasswordVerifier.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CGroup;
class CGroupLeaders;
class CGroupMembers;
class CRoles;
class CUsers;

class TaskServices;
// The flags of CUsers::Open: the users marked deleted, the others.
inline constexpr int kUsersDeleted = 0x1;
inline constexpr int kUsersNotDeleted = 0x4;

class CUser : public CBUser {
public:
    CUser() = default;
    explicit CUser(const CString& account) { USER_Account = account; }
    // The row constructor of the users cache: the twenty columns; "sa" always gets every right.
    explicit CUser(const tessaron::server::Row& row);

    // A copy for a reply: the password field empty.
    CUser ForReply() const;

    // The cached user of that account (letters A-Z without case); when unknown, the same with the
    // domain prefix (setting 4) and a backslash in front; else an empty user.
    void Open(int slot, tessaron::Connection& conn, const CString& account);
    void Reload(int slot, tessaron::Connection& conn) { Open(slot, conn, CString(USER_Account)); }

    // The password field's verifier is made by `passwords` before any statement is sent.
    void Insert(tessaron::Connection& conn, PasswordWork& passwords = InlinePasswordWork());
    void Update(tessaron::Connection& conn);
    // Renames the account in the user row, leader rows, member rows and user elements.
    void Rename(tessaron::Connection& conn, const CString& newAccount);
    // Deletes the row, the account's leader and member rows and its user elements.
    void Delete(tessaron::Connection& conn);

    void SetPassword(tessaron::Connection& conn, const CString& password,
                     PasswordWork& passwords = InlinePasswordWork());
    BOOL CheckPassword(int slot, tessaron::Connection& conn, const CString& password,
                       PasswordWork& passwords = InlinePasswordWork());

    void SetAgent(int slot, tessaron::Connection& conn, const CString& agentAccount);
    CUser GetAgent(int slot, tessaron::Connection& conn) const;
    CUser GetEffectiveAgent(int slot, tessaron::Connection& conn) const;

    void GetSuperiorLeaders(int slot, tessaron::Connection& conn, const CString& jobTitle,
                            CGroupLeaders& leaders) const;
    void GetSupervisors(int slot, tessaron::Connection& conn, CUsers& users) const;
    void GetLeaders(int slot, tessaron::Connection& conn, const CString& jobTitle,
                    CUsers& users) const;
    void GetCoWorkers(int slot, tessaron::Connection& conn, const CString& groupType,
                      CUsers& users) const;

    void GetMyTitles(int slot, tessaron::Connection& conn, CGroupLeaders& leaders,
                     CGroupMembers& members) const;
    CGroup GetPrimaryGroup(int slot, tessaron::Connection& conn) const;
    void GetMyRoles(int slot, tessaron::Connection& conn, CRoles& roles) const;

    // "display name"<e-mail> (the account when the display name is empty); empty without e-mail.
    static CString GetMailAddress(const CBUser& user);
};

class CUsers : public CArray<CUser> {
public:
    // Appends the cached users the flags admit (kUsersDeleted, kUsersNotDeleted).
    void Open(int slot, tessaron::Connection& conn, int flags);
    // The password field's verifier is made by `passwords` before any statement is sent.
    void Insert(tessaron::Connection& conn, PasswordWork& passwords = InlinePasswordWork());
    void Delete(tessaron::Connection& conn);
    // Sizes `members` to the users and fills row i for user i (empty group, account, primary flag
    // 1 when the user has no primary group, else 0).
    void GetMembers(int slot, tessaron::Connection& conn, CGroupMembers& members) const;
    int FindByAccount(const CString& account) const;
    CUser GetFirstNotOut() const;
    CUser GetFirstEffectiveAgent(int slot, tessaron::Connection& conn) const;
    CString GetMailAddressList() const;
};

}  // namespace tessaron::server

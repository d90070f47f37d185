// The server's refusals around accounts and their sessions that the clients (the desktop
// programs, the web tier) act on: a session ended because its account's credentials changed,
// and the rules on who may change an account. Each has its text in the message catalogs.
#pragma once

#include <cstdint>

namespace tessaron::protocol {

// The account's password was changed or reset, its rights were changed or it was deleted in
// another session: this session is over and its connection is closed after this reply. A relayed
// login that names the credentials its session started under gets it too.
inline constexpr std::uint32_t kErrSessionCredentialsChanged = 0xC00220A0;
// Only the super administrator changes or checks its own record and password.
inline constexpr std::uint32_t kErrOnlySaChangesSa = 0xC00220A1;
// The record would grant administration rights the session's account lacks (insert: the rights).
inline constexpr std::uint32_t kErrGrantsLackingRight = 0xC00220A2;
// The account holds administration rights the session's account lacks: it may not change the
// account or check its password (insert: the account).
inline constexpr std::uint32_t kErrTargetHoldsLackingRight = 0xC00220A3;
// The deputy is no account of the system (insert: the deputy).
inline constexpr std::uint32_t kErrUnknownDeputy = 0xC00220A4;
// A file name or folder that leaves the task's attachment folder (insert: the name).
inline constexpr std::uint32_t kErrAttachmentPath = 0xC00220A5;
// The session may not add to, read or list the attachments of the task (insert: the task id).
inline constexpr std::uint32_t kErrAttachmentNotAllowed = 0xC00220A6;
// An e-mail value that is not exactly one address (insert: the value).
inline constexpr std::uint32_t kErrNotOneMailAddress = 0xC00220A7;
// An action that demands the password was sent without the session's own password checked
// (kUserCheckPassword) just before it; each check serves one such action (insert: the action).
inline constexpr std::uint32_t kErrAuthCheckNeeded = 0xC00220D0;
// Too many wrong passwords from this address for the account: no check is made for now.
inline constexpr std::uint32_t kErrPasswordCheckLocked = 0xC00220D1;
// A user record or a rename without an account name (empty or only white space).
inline constexpr std::uint32_t kErrAccountNameEmpty = 0xC00220B0;
// An administration request names an account that does not exist (a mistyped name, a name with
// a trailing blank): nothing was changed (insert: the account as named).
inline constexpr std::uint32_t kErrUnknownAccount = 0xC00220A8;
// The super administrator's account cannot be disabled (marked deleted): nobody could administer
// the system any more.
inline constexpr std::uint32_t kErrSaCannotBeDisabled = 0xC00220B1;

}  // namespace tessaron::protocol

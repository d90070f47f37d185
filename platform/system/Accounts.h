// The machine's accounts as the system tools see them: the ids of an account or a group by name,
// and whether this process acts as root.
//
// Thread safety: every function may be called from any thread (the look-ups are reentrant).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaron {

struct AccountIds {
    unsigned user = 0;             // the account's uid
    unsigned group = 0;            // its primary group's gid
    std::vector<unsigned> groups;  // every group it is in, the primary one first
};

// Nothing when the machine has no such account.
std::optional<AccountIds> LookUpAccount(const std::string& name);
// Nothing when the machine has no such group.
std::optional<unsigned> LookUpGroup(const std::string& name);

// The names of an account and a group by id; nothing when the machine has none.
std::optional<std::string> AccountName(unsigned user);
std::optional<std::string> GroupName(unsigned group);

// True when this process acts as root (effective uid 0).
bool ActingAsRoot();
// The ids of the account this process acts as.
AccountIds CurrentAccount();

}  // namespace tessaron

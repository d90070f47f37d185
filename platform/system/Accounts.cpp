/*
 * Asks the system's user and group databases, and the kernel for this process, and returns plain
 * ids and names. The look-ups use the reentrant calls with a buffer made for the call, so they
 * share no state, and copy the result out before that buffer goes. A failed look-up and an unknown
 * name or id give the same empty result.
 */
#include "platform/system/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tessaron {

std::optional<AccountIds> LookUpAccount(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    AccountIds ids;
    ids.user = found->pw_uid;
    ids.group = found->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room the call returns -1 and sets count to the size needed: for 100 groups,
    // the first call has room for 64 and the second gets 100.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    ids.groups.push_back(found->pw_gid);
    for (gid_t g : groups)
        if (g != found->pw_gid) ids.groups.push_back(g);
    return ids;
}

std::optional<unsigned> LookUpGroup(const std::string& name) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

std::optional<std::string> AccountName(unsigned user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::optional<std::string> GroupName(unsigned group) {
    std::vector<char> buffer(16384);
    // The parameter hides the type's name, hence the word struct.
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->gr_name);
}

bool ActingAsRoot() {
    return geteuid() == 0;
}

AccountIds CurrentAccount() {
    AccountIds ids;
    ids.user = geteuid();
    ids.group = getegid();
    ids.groups.push_back(ids.group);
    // A size of 0 asks for the number of groups and writes nothing.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    // If the second call fails or gives another number, the primary group stands alone.
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (gid_t g : groups)
            if (g != ids.group) ids.groups.push_back(g);
    return ids;
}

}  // namespace tessaron

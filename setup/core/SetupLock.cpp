/*
 * Gives a run sole use of the state folder by taking a lock file in it, making the folder first
 * when needed. The caller keeps the returned lock for as long as it works there; without one, the
 * refusal text tells why.
 */
#include "setup/core/SetupLock.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/fs/FileMode.h"

namespace tessaron::setup {

std::optional<RunLock> LockSetupRuns(const std::filesystem::path& stateDir, std::string& refusal) {
    std::error_code ec;
    if (!std::filesystem::is_directory(stateDir, ec)) {
        // An error here is not looked at, since making the folder itself then fails and reports
        // it.
        std::filesystem::create_directories(stateDir.parent_path(), ec);
        int error = 0;
        // EEXIST is accepted because another run may have made the folder since the test above.
        if (!MakeFolderWithOwner(stateDir, {.mode = 0700}, &error) && error != EEXIST) {
            refusal = "cannot make set-up's state folder " + stateDir.string() + ": " +
                      std::strerror(error);
            return std::nullopt;
        }
    }
    const std::filesystem::path file = stateDir / "lock";
    long holder = 0;
    int error = 0;
    std::optional<RunLock> lock = RunLock::TryTake(file, &holder, &error);
    if (lock) return lock;
    // A system error is told apart from a lock in use, where error stays 0; holder is above 0 only
    // when the other process is known.
    if (error != 0)
        refusal = "cannot take the lock " + file.string() + ": " + std::strerror(error);
    else if (holder > 0)
        refusal = "another tessaron-setup or tessaron-dbconn is running (pid " +
                  std::to_string(holder) + "); one runs at a time: wait until it ends";
    else
        refusal = "another tessaron-setup or tessaron-dbconn holds the lock " + file.string() +
                  "; one runs at a time: wait until it ends";
    return std::nullopt;
}

}  // namespace tessaron::setup

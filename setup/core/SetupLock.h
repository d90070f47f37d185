// The lock that lets one set-up program run at a time on a machine (tessaron-setup and
// tessaron-dbconn share it; both change the profiles), in set-up's state folder beside the
// journal of a run (setup/core/Journal.h).
//
// Thread safety: one call per run, on its main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/RunLock.h"

namespace tessaron::setup {

// Makes the state folder when missing (0700) and takes the lock in it; nothing, with the text
// that says why (another run, naming its process id, or the folder that cannot be made), when
// it cannot.
std::optional<RunLock> LockSetupRuns(const std::filesystem::path& stateDir, std::string& refusal);

}  // namespace tessaron::setup

// TaskFolderWatch: which task folders may stand in the attachments folder, known without looking
// there for every new task. A new task's folder name is nearly never taken (SetAsideTaskFolder),
// and looking up a name that is not there costs the kernel a search of the folder each time.
//
// When made, it starts watching the folder for names that come in (FolderArrivals), then reads
// the folder once for the highest task id a name there carries; every name that comes in later
// raises it. A task id above it has no folder. Task ids only grow (SQLite's reserve,
// PostgreSQL's identity), so the folders the server makes for its tasks stay below every new
// id. When the folder could not be read or watched, or the watch missed names, every id may
// have a folder and the caller looks.
//
// Thread safety: MayBeThere may be called from several threads at once; it never waits for
// another caller (while one asks, the other is told to look).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/fs/FolderArrivals.h"
#include "platform/text/Types.h"

namespace tessaron::server {

class TaskFolderWatch {
public:
    explicit TaskFolderWatch(const std::filesystem::path& attachments);

    // False when no folder of the task's name (TaskFolderName) is in the attachments folder;
    // true when one may be.
    bool MayBeThere(LONG taskId);

    // The task id a name of the attachments folder carries ("Task_" and digits), or -1.
    static std::int64_t TaskIdOf(std::string_view name);

private:
    std::mutex m_mutex;
    FolderArrivals m_arrivals;
    bool m_known = false;  // the folder was read and no name since was missed
    std::int64_t m_highest = 0;
};

}  // namespace tessaron::server

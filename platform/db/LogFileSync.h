// LogFileSync: makes durable what commits wrote to a database's log without waiting for the disk
// themselves (Connection::SyncAtCommit(false)). One sync covers every commit whose write to the
// log returned before it began.
//
// The file is opened at the first sync and kept open (its folder synced then, so that the name of
// a new log survives too); when it has been removed meanwhile (every connection of the database
// closed, which folds the log into the database and syncs that), it is opened again by its name,
// and where there is none, nothing is left to sync.
//
// Thread safety: one thread at a time per object.
#pragma once

#include <string>

namespace tessaron {

class LogFileSync {
public:
    explicit LogFileSync(std::string path) : m_path(std::move(path)) {}
    ~LogFileSync();
    LogFileSync(const LogFileSync&) = delete;
    LogFileSync& operator=(const LogFileSync&) = delete;

    const std::string& Path() const { return m_path; }
    // 0 once what was written to the file is on the disk; else the error number of the open or
    // of the sync (nothing written since can be told durable by this sync).
    int Sync();

private:
    int SyncFolder() const;

    std::string m_path;
    int m_fd = -1;
};

}  // namespace tessaron

// TaskIdReserve: the ids of new tasks on SQLite, handed out so that no id is handed out twice,
// whatever rolls back.
//
// SQLite takes a new row's id from what its transaction sees (the rows, sqlite_sequence), so a
// start that rolls back gives its id back and the next start, anyone's, gets it again: with
// whatever was kept under that id (its attachment folder, links to it). The reserve hands out ids
// above every id the database holds or held and above every id it has handed out in this run;
// across runs it keeps a mark in the server home (file next-task-id) above every id handed out,
// written durably before an id past it leaves. The mark moves kStep ids at a time, one durable
// write per kStep starts (the write holds the thread that starts the task, so it comes seldom); a
// clean stop writes the exact next id, so only a crash leaves a gap.
// PostgreSQL's identity never goes back and needs none of this.
//
// Thread-safety: Next may be called from several threads at once (the worker and the timer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/db/Database.h"
#include "platform/text/Types.h"

namespace tessaron::server {

inline constexpr char kTaskIdMarkFile[] = "next-task-id";

class TaskIdReserve {
public:
    static constexpr std::int64_t kStep = 1000;

    explicit TaskIdReserve(std::filesystem::path home);
    ~TaskIdReserve();  // writes the exact mark
    TaskIdReserve(const TaskIdReserve&) = delete;
    TaskIdReserve& operator=(const TaskIdReserve&) = delete;

    // The id of a task inserted now on `conn`, a SQLite connection inside its transaction.
    // Throws CBPException when the mark cannot be written or no id is left.
    LONG Next(Connection& conn);

private:
    std::int64_t ReadMark() const;
    bool WriteMark(std::int64_t mark, int* error) const;

    std::mutex m_mutex;
    const std::filesystem::path m_home;
    bool m_loaded = false;
    std::int64_t m_next = 1;  // the least id not handed out in this run
    std::int64_t m_mark = 0;  // the mark on the disk: no id at or above it was handed out
};

}  // namespace tessaron::server

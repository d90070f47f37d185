#include "bench/runtime/StepLimit.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bench/Figures.h"

namespace tessaron::bench {

namespace {

// The statements of one processed step (see the header), with kaServer's markers.
constexpr const char* kLockTask =
    "SELECT TASK_ID FROM SYS_INST_TASKS WHERE TASK_ID=(SELECT PRC_TaskID FROM SYS_INST_PRCS "
    "WHERE PRC_ID=?)";
constexpr const char* kReadStep = "SELECT * FROM SYS_INST_PRCS WHERE PRC_ID=?";
constexpr const char* kReadTask = "SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=?";
constexpr const char* kTaskFinished =
    "SELECT 1 FROM SYS_INST_TASKS WHERE TASK_ID=?1 AND TASK_Finished=1 AND TASK_Enable=1";
// ProcessStep binds by these numbers, so a column added or moved here needs its bind calls changed
// too.
constexpr const char* kUpdateStep =
    "UPDATE SYS_INST_PRCS SET PRC_ProcUser=?1,PRC_SelActName=?2,PRC_ProcTime=?3,PRC_Finished=?4,"
    "PRC_Note=?5,PRC_LastNotifyTime=?6,PRC_NotifyCount=?7,PRC_ExpireNotifyFrom=?8,"
    "PRC_NotifyEvery=?9,PRC_ExpireProcFrom=?10,PRC_FormFile=?11 WHERE PRC_ID=?12";
constexpr const char* kOpenStepsOfNode =
    "SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND PRC_Finished=0 AND PRC_NodeName=?2 AND "
    "PRC_ProcUser=?3 ORDER BY PRC_ID";
constexpr const char* kInsertStep =
    "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_IsShareProc,PRC_IsRecedeProc,PRC_Type,PRC_NodeName,"
    "PRC_SelActName,PRC_ProcUser,PRC_RecvTime,PRC_OpenTime,PRC_ProcTime,PRC_Finished,PRC_Note,"
    "PRC_LastNotifyTime,PRC_NotifyCount,PRC_ExpireNotifyFrom,PRC_NotifyEvery,PRC_ExpireProcFrom,"
    "PRC_FormFile) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)";
constexpr const char* kInsertLink =
    "INSERT INTO SYS_INST_PRCLNKS (PL_TaskID,PL_ProcIDFrom,PL_ProcIDTo,PL_SPM1) VALUES "
    "(?1,?2,?3,?4)";
constexpr const char* kMarkedLinks =
    "SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=? AND PL_SPM1 IS NOT NULL ORDER BY PL_LinkID";

// The server's form of a date: days since 1900-01-01, as a float.
double Now() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 25567 is the number of days from 1900-01-01 to 1970-01-01, where the system clock's count
    // starts. Noon on 1970-01-02 is 129600 s, so 1.5 + 25567 = 25568.5.
    return seconds / 86400.0 + 25567.0;
}

void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("step limit: ") + what + ": " + sqlite3_errmsg(db));
}

}  // namespace

// Owns the connection and the statements prepared on it. As a member of StepLimit it is destroyed
// even when the constructor's body throws, so a half-finished setup still releases what it had
// opened.
struct StepLimit::Statements {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> all;
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        Check(db, sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), sql);
        // Registered here so that the destructor finalizes it; the named pointers below are only
        // aliases and own nothing.
        all.push_back(st);
        return st;
    }
    // Runs the statement with the values bound to it, reading every row.
    void Run(sqlite3_stmt* st) {
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = sqlite3_step(st);
        Check(db, rc, sqlite3_sql(st));
        sqlite3_reset(st);
        // A reset alone keeps the old values. Clearing them makes each parameter NULL again, which
        // ProcessStep relies on for the ones it leaves unbound.
        sqlite3_clear_bindings(st);
    }
    ~Statements() {
        for (sqlite3_stmt* st : all) sqlite3_finalize(st);
        sqlite3_close_v2(db);
    }

    sqlite3_stmt *begin, *commit, *lockTask, *readStep, *readTask, *taskFinished, *updateStep,
        *openStepsOfNode, *insertStep, *insertLink, *markedLinks;
};

StepLimit::StepLimit(const std::string& serverDatabase, const std::filesystem::path& folder,
                     long step, const std::string& account)
    : m_s(std::make_unique<Statements>()), m_step(step), m_account(account) {
    m_path = (folder / "step-limit.db").string();
    const std::string& copy = m_path;
    sqlite3* source = nullptr;
    int rc = sqlite3_open_v2(serverDatabase.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(copy.c_str(), &m_s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    // Each stage runs only if the one before succeeded, so rc holds the first failure until the
    // single Check below, after the source is closed.
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(m_s->db, "main", source, "main");
        // -1 copies the remaining pages in one call, which reports SQLITE_DONE on success.
        rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(m_s->db);
        if (backup) sqlite3_backup_finish(backup);
    }
    sqlite3_close_v2(source);
    Check(m_s->db, rc == SQLITE_DONE ? SQLITE_OK : rc, "copy of the server's database");
    // Set before the first BEGIN, because SQLite ignores a change of foreign_keys inside a
    // transaction. WAL mode also creates the "-wal" file whose size WalPagesPerStep reads.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                               "PRAGMA foreign_keys=ON", "PRAGMA wal_autocheckpoint=4000"})
        Check(m_s->db, sqlite3_exec(m_s->db, pragma, nullptr, nullptr, nullptr), pragma);
    Statements& s = *m_s;
    s.begin = s.Prepare("BEGIN DEFERRED");
    s.commit = s.Prepare("COMMIT");
    s.lockTask = s.Prepare(kLockTask);
    s.readStep = s.Prepare(kReadStep);
    s.readTask = s.Prepare(kReadTask);
    s.taskFinished = s.Prepare(kTaskFinished);
    s.updateStep = s.Prepare(kUpdateStep);
    s.openStepsOfNode = s.Prepare(kOpenStepsOfNode);
    s.insertStep = s.Prepare(kInsertStep);
    s.insertLink = s.Prepare(kInsertLink);
    s.markedLinks = s.Prepare(kMarkedLinks);
    sqlite3_stmt* task = s.Prepare("SELECT PRC_TaskID FROM SYS_INST_PRCS WHERE PRC_ID=?");
    sqlite3_bind_int64(task, 1, m_step);
    if (sqlite3_step(task) != SQLITE_ROW) throw std::runtime_error("step limit: no such step");
    m_task = static_cast<long>(sqlite3_column_int64(task, 0));
    // Ends the read; left open, it would stop the truncating checkpoint in WalPagesPerStep.
    sqlite3_reset(task);
}

// Defined here, where Statements is a complete type, as the unique_ptr needs to delete it.
StepLimit::~StepLimit() = default;

// The deadline is tested only between steps, so the last one may overrun it. The rate therefore
// divides by the time really taken: 1000 steps asked for in 2 s but done in 2.5 s give 400 per
// second.
double StepLimit::Measure(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long done = 0;
    while (Clock::now() < deadline) {
        ProcessStep();
        ++done;
    }
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Truncates the log to nothing, runs the steps and works back from the file's size to frames. The
// figure holds while the steps' frames stay below the 4,000-page automatic checkpoint, after which
// SQLite reuses the log from its start and the file stops growing with the steps.
double StepLimit::WalPagesPerStep(int steps) {
    Check(m_s->db,
          sqlite3_exec(m_s->db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
          "checkpoint");
    for (int i = 0; i < steps; ++i) ProcessStep();
    int pageSize = 4096;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_s->db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    // A 32-byte header, then frames of a 24-byte header and one page.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(m_path + "-wal", error);
    // Tested before the division, since file_size returns no usable size on an error and steps may
    // be zero. With 4096-byte pages, 10 steps and a file of 494,432 bytes: 494,400 / 4120 = 120
    // frames, 12 per step.
    if (error || bytes < 32 || steps <= 0) return 0;
    return static_cast<double>((bytes - 32) / static_cast<std::uintmax_t>(24 + pageSize)) / steps;
}

// One step, in its own durable commit: the open step is processed with "Again", the next one made.
void StepLimit::ProcessStep() {
    Statements& s = *m_s;
    // SQLITE_STATIC makes SQLite keep this pointer instead of copying the text. That holds because
    // m_account doesn't change and Run clears the bindings before this method returns.
    const char* user = m_account.c_str();
    // Read once, so the old step's processing time and the next step's receiving time are equal.
    const double now = Now();
    s.Run(s.begin);
    sqlite3_bind_int64(s.lockTask, 1, m_step);
    s.Run(s.lockTask);
    sqlite3_bind_int64(s.readStep, 1, m_step);
    s.Run(s.readStep);
    sqlite3_bind_int64(s.readTask, 1, m_task);
    s.Run(s.readTask);
    sqlite3_bind_int64(s.taskFinished, 1, m_task);
    s.Run(s.taskFinished);
    // The step: handler, action, time, finished; the rest as it was (NULL, 0, '').
    sqlite3_bind_text(s.updateStep, 1, user, -1, SQLITE_STATIC);
    sqlite3_bind_text(s.updateStep, 2, "Again", -1, SQLITE_STATIC);
    sqlite3_bind_double(s.updateStep, 3, now);
    sqlite3_bind_int(s.updateStep, 4, 1);
    // Parameters 5, 6, 8 and 10 are left unbound and so written as NULL.
    sqlite3_bind_int(s.updateStep, 7, 0);
    sqlite3_bind_double(s.updateStep, 9, 4.0);
    sqlite3_bind_text(s.updateStep, 11, "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.updateStep, 12, m_step);
    s.Run(s.updateStep);
    // Runs after the update and before the insert, so neither the step just finished nor the next
    // one is among the rows.
    sqlite3_bind_int64(s.openStepsOfNode, 1, m_task);
    sqlite3_bind_text(s.openStepsOfNode, 2, "Work", -1, SQLITE_STATIC);
    sqlite3_bind_text(s.openStepsOfNode, 3, user, -1, SQLITE_STATIC);
    s.Run(s.openStepsOfNode);
    sqlite3_bind_int64(s.taskFinished, 1, m_task);
    s.Run(s.taskFinished);
    // The next step of node Work for the same handler, received now.
    sqlite3_bind_int64(s.insertStep, 1, m_task);
    sqlite3_bind_int(s.insertStep, 2, 0);
    sqlite3_bind_int(s.insertStep, 3, 0);
    sqlite3_bind_int(s.insertStep, 4, 2);
    sqlite3_bind_text(s.insertStep, 5, "Work", -1, SQLITE_STATIC);
    sqlite3_bind_text(s.insertStep, 7, user, -1, SQLITE_STATIC);
    sqlite3_bind_double(s.insertStep, 8, now);
    sqlite3_bind_int(s.insertStep, 11, 0);
    sqlite3_bind_int(s.insertStep, 14, 0);
    sqlite3_bind_text(s.insertStep, 18, "", -1, SQLITE_STATIC);
    s.Run(s.insertStep);
    // Must be read before the link is inserted, because that insert replaces the connection's last
    // row id.
    const long next = static_cast<long>(sqlite3_last_insert_rowid(s.db));
    // Parameter 4, PL_SPM1, stays NULL, so the links made here never match the marked-links query
    // below.
    sqlite3_bind_int64(s.insertLink, 1, m_task);
    sqlite3_bind_int64(s.insertLink, 2, m_step);
    sqlite3_bind_int64(s.insertLink, 3, next);
    s.Run(s.insertLink);
    sqlite3_bind_int64(s.markedLinks, 1, m_task);
    s.Run(s.markedLinks);
    s.Run(s.commit);
    // Moves on only after the commit: if a statement throws, m_step still names the earlier step.
    m_step = next;
}

// The widths must match those in Text, or the figures no longer stand under their titles.
std::string StepLimitColumns::Header() {
    char text[64];
    std::snprintf(text, sizeof text, " %12s %8s %8s %10s", "step limit/s", "of min", "median",
                  "beyond us");
    return text;
}

// Skips a round with a rate of zero or below, which keeps the divisions valid and the three
// vectors equally long. A limit of 5000 and a rate of 4000 give a ratio of 0.80 and 250 - 200 = 50
// us; a rate of 8000 gives 125 - 200 = -75 us.
void StepLimitColumns::Add(double limit, double rate) {
    if (limit <= 0 || rate <= 0) return;
    m_limits.push_back(limit);
    m_ratios.push_back(rate / limit);
    m_beyondUs.push_back(1e6 / rate - 1e6 / limit);
}

std::string StepLimitColumns::Text() const {
    if (m_limits.empty()) return "";
    // Each figure is taken over the rounds on its own, so the columns of one row may come from
    // different rounds.
    char text[64];
    std::snprintf(text, sizeof text, " %12.0f %8.2f %8.2f %10.0f", Median(m_limits), Min(m_ratios),
                  Median(m_ratios), Median(m_beyondUs));
    return text;
}

}  // namespace tessaron::bench

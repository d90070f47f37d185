// StepLimit: bench_runtime's second baseline, the step limit. The statements kaServer runs for one
// processed step of the bench's workflow (Work --Again--> Work), as SQLite receives them, run
// directly on a copy of the server's database with SQLite's own calls: each statement prepared
// once, each step in its own durable commit (WAL, synchronous=FULL, the log copied into the
// database every 4,000 pages, as on the server's connection for group commits). None of the
// server's work is in it: no request or reply, no round trip, no cache, no savepoint, no check.
// The server's rate beside it shows what its own share of a step costs.
//
// The statements are the ones a step of this workflow runs today: the task locked by the step,
// the step and the task read, the task's state checked, the step updated, the handler's open
// steps of the node read, the next step and its link inserted, and the task's marked links read.
// When the runtime changes them, change them here too (a trace of the statements of one step:
// sqlite3_trace_v2 with SQLITE_TRACE_STMT on kaServer's connections). The pages a step of the limit
// writes to the log (WalPagesPerStep) stand beside those of the server's step to show they match.
//
// Thread safety: one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::bench {

class StepLimit {
public:
    // Copies `serverDatabase` (the SQLite file kaServer serves; read while it is idle) into
    // `folder`. `step` is an open step of the bench's workflow there, handled by `account`.
    // Throws std::runtime_error when SQLite refuses.
    StepLimit(const std::string& serverDatabase, const std::filesystem::path& folder, long step,
              const std::string& account);
    ~StepLimit();
    StepLimit(const StepLimit&) = delete;
    StepLimit& operator=(const StepLimit&) = delete;

    // Processes steps one after the other for `seconds`: steps per second.
    double Measure(double seconds);
    // Processes `steps` steps on an emptied log: the pages each wrote to it.
    double WalPagesPerStep(int steps);

private:
    struct Statements;
    void ProcessStep();

    std::unique_ptr<Statements> m_s;
    std::string m_path;
    long m_step;
    long m_task = 0;
    std::string m_account;
};

// The step limit beside one row of bench_runtime's table, over its rounds: the limit, the server's
// rate as a share of it (least and median), and the server's time per step beyond the statements'
// (median; below zero where group commit makes many clients faster than steps one at a time).
class StepLimitColumns {
public:
    static std::string Header();
    // One round: the step limit's rate and the server's, measured one after the other.
    void Add(double limit, double rate);
    // The columns of the row; blank without any round.
    std::string Text() const;

private:
    std::vector<double> m_limits, m_ratios, m_beyondUs;
};

}  // namespace tessaron::bench

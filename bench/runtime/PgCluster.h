// PgCluster: bench_runtime's PostgreSQL. A throwaway cluster it makes (initdb and pg_ctl of the
// newest /usr/lib/postgresql/*/bin, as the postgres account when run by root, on a free loopback
// port, in a folder of its own) with the default durability (fsync, synchronous_commit and
// full_page_writes on) and pg_stat_statements loaded, or a cluster an administrator's connection
// string names. It makes the databases the servers serve, measures the database's own limit (N
// connections over loopback TCP, each repeating one prepared single-row INSERT in autocommit: one
// durable commit per round trip) and counts the statements each database received.
//
// Thread safety: one thread at a time (Limit runs threads of its own inside).
#pragma once

#include <string>

namespace tessaron::bench {

class PgCluster {
public:
    // `named`: a connection string ("Driver=PostgreSQL;Server=...;Port=...;Uid=...") of a
    // cluster's administrator; empty: a cluster of its own. Throws std::runtime_error when no
    // cluster can be had.
    explicit PgCluster(const std::string& named);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // A new empty database (dropped first when it stands): its connection string.
    std::string NewDatabase(const std::string& name);
    // Single-row durable commits per second over `connections` connections for `seconds`.
    double Limit(int connections, double seconds);

    // The statements a database received since the last Reset: sent by its clients, run inside
    // those (triggers and functions), and of the sent ones the begins, savepoints and releases.
    // All zero where pg_stat_statements is not loaded.
    struct Statements {
        double sent = 0;
        double nested = 0;
        double transactionControl = 0;
    };
    Statements Count(const std::string& database);
    void Reset();
    bool Counting() const { return m_counting; }

private:
    std::string Admin(const std::string& database) const;
    std::string Libpq(const std::string& database) const;

    std::string m_folder;  // the cluster's own folder; empty for a named one
    std::string m_bin;
    std::string m_host = "127.0.0.1";
    std::string m_port;
    std::string m_user = "postgres";
    std::string m_password;
    bool m_counting = false;
};

}  // namespace tessaron::bench

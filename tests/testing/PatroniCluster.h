// PatroniCluster: a PostgreSQL database made highly available as production set-ups make it, for
// the tests of fail-over: a one-member etcd and two PostgreSQL servers, each managed by a Patroni
// of its own (Debian's packages `etcd-server` and `patroni`), on free loopback ports, with every
// file in one temporary folder. Patroni bootstraps the first primary with initdb and the replica
// from it by streaming replication, in synchronous mode: the primary acknowledges a commit only
// once the replica has it, so that a fail-over loses no acknowledged commit. The leader key lives
// 10 s (ttl) and Patroni looks every second, so the replica takes over about 10 s after its primary
// dies. Run by root, Patroni and PostgreSQL run as the postgres account (initdb refuses root).
//
// Everything started is killed (SIGKILL) when the object goes, the PostgreSQL servers too (they
// are no children of Patroni's: it starts them in a session of their own), and the folder goes.
// etcd and Patroni also end when the test's program dies (setpriv's parent-death signal); the
// PostgreSQL servers of a program that died are left to the machine's clean-up.
//
// Thread safety: one thread uses the object.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::testing {

class ChildProcess;
class TempFolder;

class PatroniCluster {
public:
    static constexpr std::size_t kMembers = 2;

    // Why no cluster can run here (patroni, etcd or PostgreSQL not installed, no postgres account
    // for root); empty when one can.
    static std::string Unavailable();

    // Starts etcd and both members, and waits until one of them is primary and the other its
    // synchronous standby; throws std::runtime_error, with the ends of the logs, when that does
    // not come within a minute.
    PatroniCluster();
    ~PatroniCluster();
    PatroniCluster(const PatroniCluster&) = delete;
    PatroniCluster& operator=(const PatroniCluster&) = delete;

    // The member that accepts writes now; -1 when none does.
    int Primary() const;
    // Waits up to `limit` until `member` accepts writes.
    bool WaitForPrimary(std::size_t member, std::chrono::milliseconds limit) const;

    // The database `database` on both members, asking for the writable one (as kaServer's DBCN
    // names a Patroni cluster), as the superuser postgres.
    std::string ConnectionString(const std::string& database) const;
    // The database on one member alone.
    std::string MemberConnectionString(std::size_t member, const std::string& database) const;

    // Ends the member at once, as the crash of its machine would: its Patroni, its PostgreSQL
    // server and every process of that server, by SIGKILL.
    void Kill(std::size_t member);

    // The ends of etcd's and the members' logs, for a failure's message.
    std::string Logs() const;

private:
    struct Member {
        unsigned pgPort = 0;
        unsigned restPort = 0;
        std::unique_ptr<ChildProcess> patroni;
        bool killed = false;
    };
    std::string DataDir(std::size_t member) const;
    std::string LogFile(const std::string& name) const;
    std::unique_ptr<ChildProcess> StartAs(const std::vector<std::string>& argv,
                                          const std::string& log) const;
    void KillMember(std::size_t member);
    void KillAll();

    std::unique_ptr<TempFolder> m_folder;
    bool m_asPostgres = false;
    unsigned m_etcdPort = 0;
    std::unique_ptr<ChildProcess> m_etcd;
    std::array<Member, kMembers> m_members;
};

}  // namespace tessaron::testing

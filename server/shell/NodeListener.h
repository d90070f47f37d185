// NodeListener: how a kaServer node hears the others that share its PostgreSQL database. A thread
// of its own keeps one connection that LISTENs on the nodes' channel (server/store/NodeNotices.h)
// and waits there, never on the worker. What another node's commit changed is handed on as the
// caches and the dispatcher take it from any thread: a cache is marked for reload (its next
// reader loads it), an account's sessions end at their next request
// (SessionDispatcher::AccountChangedElsewhere), a commit while a request here waits for a row
// lock wakes the parked requests (SessionDispatcher::WakeParked). The node's own notices are
// skipped by its node id. When this node's request meets a row lock, the listener tells the
// others, so that their commits announce themselves for a while.
//
// Whatever was announced while no connection listened is lost: at every connect (the first
// included) every cache is marked for reload. A lost connection is logged once and made again
// after a pause that doubles up to kMaxPause. The connection carries TCP keepalives and a user
// time-out, as every connection to PostgreSQL does (unless the connection string sets its own),
// so that a silent peer is noticed.
//
// The node's name (NodeName) belongs to one running node: the listener's session holds a session
// advisory lock keyed on it (kNodeNameLockClass and the name's hash), taken at the start on the
// connection the listener then adopts (ClaimNodeName: a second node of the same name is refused
// there, before it touches the shared root), and taken again on every new connection. A node that
// died leaves the lock with its session, which the database ends; should another node hold the name
// after a reconnect, that is logged (kEventNodeNameHeldElsewhere) and tried again every second.
//
// Thread safety: Start and Stop from one thread (the service's); the rest is the thread's own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/dispatch/SessionDispatcher.h"

namespace tessaron::server {

// The advisory lock of a node's name: its first key (the second is NodeNameLockKey).
inline constexpr int kNodeNameLockClass = 0x54534E4E;  // "TSNN"
// The second key of the lock of `name`: a hash of its bytes (FNV-1a, 32 bits).
int NodeNameLockKey(const std::string& name);
// Tries for the lock of `name` on `conn` without waiting; whether the session holds it.
bool TryHoldNodeName(Connection& conn, const std::string& name);

class NodeListener {
public:
    // Opens a connection to the server's database (ListenerConnectionString of the server's).
    using Opener = std::function<void(Connection&)>;
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kMaxPause{5000};

    // `nodeName`: the NodeName whose lock the listener's session holds (empty: none).
    NodeListener(Opener opener, SessionDispatcher& dispatcher, std::string nodeName = {});
    ~NodeListener();
    NodeListener(const NodeListener&) = delete;
    NodeListener& operator=(const NodeListener&) = delete;

    // A connection whose session holds the node name's lock already (ClaimNodeName), for the
    // first listen; before Start.
    void Adopt(std::unique_ptr<Connection> claimed) { m_claimed = std::move(claimed); }
    void Start();
    void Stop();

    // The connections made so far (tests, metrics).
    std::uint64_t Connects() const { return m_connects.load(); }

    // The connection string the listener opens: the server's, with a connect time-out and its own
    // application name where the string names none.
    static CString ListenerConnectionString(const CString& serverString);

private:
    void Run();
    // One connection, from its open to its loss (or the stop).
    void Listen();
    void Handle(const DbNotification& notification);
    // Waits `pause` unless the stop comes first.
    void Pause(std::chrono::milliseconds pause);

    Opener m_opener;
    SessionDispatcher& m_dispatcher;
    const std::string m_nodeName;
    std::unique_ptr<Connection> m_claimed;  // the thread's once it runs
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_connects{0};
    std::thread m_thread;
};

}  // namespace tessaron::server

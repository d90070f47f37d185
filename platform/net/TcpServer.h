// The server side of the network: one event loop (epoll) on one thread serves a listening
// socket and every accepted connection.
//
// The owner implements TcpHandler. Every callback runs on the loop thread, one at a time, so the
// handler needs no lock for what only the callbacks touch. A connection reads or writes, never
// both: after Write the connection stops reading until every byte of the write has left, which
// keeps a strict request/reply exchange in step without buffering a peer's extra bytes.
//
// Time-outs: each connection has a deadline (none at first); a connection whose deadline has
// passed is closed by the loop's sweep, which runs every `sweepInterval`.
//
// Thread safety: Stop() and Wake() may be called from any thread; everything else on the loop
// thread (or before Run starts).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaron {

using SteadyTime = std::chrono::steady_clock::time_point;

class TcpServer;

// One accepted connection. Owned by the server; valid from OnOpen until OnClosed returns.
class TcpConnection {
public:
    std::uint64_t Id() const { return m_id; }
    // The peer's IPv4 address in dotted form ("" when it could not be read).
    const std::string& PeerAddress() const { return m_peer; }
    // Sends the bytes (copied); false when the connection is closing. While bytes are left
    // unsent the connection does not read.
    bool Write(std::span<const std::byte> bytes);
    // Closes with a reset (no lingering); OnClosed follows once the current callback returns.
    void Close();
    // Sends what is written, then ends the connection: the peer reads every byte of it before the
    // end. Nothing more is read from the peer; the connection closes when the peer closes its
    // side or at the deadline.
    void CloseAfterWrite();
    // While held the connection reads nothing: what the peer sends waits in the socket (a request
    // sent behind one still being served is read after its reply). A peer that hangs up closes it.
    void HoldReading(bool hold);
    bool Closing() const { return m_closing; }
    bool Finishing() const { return m_finishing; }
    void SetDeadline(SteadyTime deadline) { m_deadline = deadline; }
    void ClearDeadline() { m_deadline = SteadyTime::max(); }
    SteadyTime Deadline() const { return m_deadline; }
    // What the owner keeps with the connection.
    void* context = nullptr;

private:
    friend class TcpServer;
    TcpConnection(TcpServer& server, int fd, std::uint64_t id)
        : m_server(server), m_fd(fd), m_id(id) {}
    TcpServer& m_server;
    int m_fd;
    std::uint64_t m_id;
    std::string m_peer;
    bool m_closing = false;
    bool m_finishing = false;  // CloseAfterWrite: the write side ends once `m_pending` has left
    bool m_writing = false;    // bytes wait in `m_pending`; reading paused
    bool m_held = false;       // HoldReading
    std::vector<std::byte> m_pending;
    std::size_t m_pendingSent = 0;
    SteadyTime m_deadline = SteadyTime::max();
    std::size_t m_slot = 0;  // index in the server's list
};

// Why accepting a connection went wrong. The listener goes on in every case.
enum class AcceptFailure {
    Accept,    // accept itself failed (errno given); for a shortage of descriptors the loop
               // pauses accepting until the next sweep
    Register,  // the accepted socket could not join the event loop
    Options,   // a socket option of the accepted socket could not be set
};

class TcpHandler {
public:
    virtual ~TcpHandler() = default;
    virtual void OnOpen(TcpConnection& connection) = 0;
    // Bytes arrived (only while the connection is not writing).
    virtual void OnData(TcpConnection& connection, std::span<const std::byte> bytes) = 0;
    // The connection ends: peer closed, I/O failed, deadline passed, Close, or server shutdown.
    virtual void OnClosed(TcpConnection& connection) = 0;
    virtual void OnAcceptFailed(AcceptFailure /*what*/, int /*error*/) {}
    // Every sweep interval, after the deadlines were checked (time-driven work of the owner).
    virtual void OnSweep() {}
    // After Wake was called (from any thread): work another thread has made ready.
    virtual void OnWake() {}
    // After the events that were ready together have been handled, before OnWake: what they
    // made ready can be served as one batch.
    virtual void OnRoundEnd() {}
};

// Where a listener could not be set up; the error number comes with it.
enum class ListenFailure { None, Socket, Bind, Listen, Loop };

class TcpServer {
public:
    explicit TcpServer(TcpHandler& handler);
    ~TcpServer();  // closes what is still open (OnClosed for each connection)
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Creates the loop and the listening socket on address:port (empty address: every local
    // address; port 0: any free port), with SO_REUSEADDR.
    ListenFailure Listen(const std::string& address, int port, int backlog, int* error);
    int Port() const { return m_port; }

    void SetSweepInterval(std::chrono::milliseconds interval) { m_sweepInterval = interval; }

    // Serves until Stop. The callback running when Stop is called finishes first.
    void Run();
    void Stop();
    // Makes the loop call OnWake soon, from any thread; several wakes before it runs call it once.
    void Wake();

    // Closes the listening socket; connections go on.
    void CloseListener();
    // Closes every connection (OnClosed for each). Loop thread only, or after Run returned.
    void CloseAll();

    // The time the loop took when it woke (cheap to read in callbacks).
    SteadyTime Now() const { return m_now; }
    std::size_t ConnectionCount() const { return m_connections.size(); }

private:
    friend class TcpConnection;
    void Accept();
    void HandleRead(TcpConnection& c);
    void HandleWrite(TcpConnection& c);
    void Sweep();
    void Reap();
    void Watch(TcpConnection& c, bool writing);

    TcpHandler& m_handler;
    int m_epoll = -1;
    int m_wake = -1;  // eventfd that Stop and Wake write
    int m_listener = -1;
    int m_port = 0;
    bool m_acceptPaused = false;
    std::atomic<bool> m_stop = false;
    std::uint64_t m_nextId = 1;
    SteadyTime m_now{};
    std::chrono::milliseconds m_sweepInterval{1000};
    std::vector<std::unique_ptr<TcpConnection>> m_connections;  // m_slot is the index
    std::vector<TcpConnection*> m_closing;
    std::vector<std::byte> m_readBuffer;
};

}  // namespace tessaron

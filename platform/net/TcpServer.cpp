/*
 * Runs a level-triggered epoll loop that accepts IPv4 connections, hands their bytes to a
 * TcpHandler and sends its replies. Each round of Run handles the ready events, calls OnRoundEnd
 * and OnWake where due, sweeps when the interval has passed, and ends in Reap. Write sends
 * directly and leaves the rest to HandleWrite, with Watch switching the connection between reading
 * and writing. Close only marks and queues a connection; Reap later calls OnClosed, closes the
 * descriptor and frees the object, rather than freeing it under its callers. Without a loop made
 * by Listen, Run returns at once.
 */
#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxEvents = 256;
// Bounds one Accept call so that a burst of new peers cannot starve open connections; a listener
// with more waiting is reported again next round.
constexpr int kAcceptsPerWake = 64;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Tries the socket first and queues only what the kernel does not take. If send takes 60 of 100
// bytes and then reports EAGAIN, m_pending gets the last 40 and m_pendingSent starts at 0;
// HandleWrite advances that offset to 40.
bool TcpConnection::Write(std::span<const std::byte> bytes) {
    if (m_closing || m_finishing) return false;
    // Earlier bytes still wait, and sending now would overtake them, so these join the end of the
    // queue.
    if (m_writing) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            Close();
            return false;
        }
    }
    if (sent < bytes.size()) {
        m_pending.assign(bytes.begin() + sent, bytes.end());
        m_pendingSent = 0;
        m_writing = true;
        m_server.Watch(*this, true);
    }
    return true;
}

void TcpConnection::CloseAfterWrite() {
    if (m_closing || m_finishing) return;
    m_finishing = true;
    // Still writing: HandleWrite ends the write side once the bytes have left.
    if (!m_writing) ::shutdown(m_fd, SHUT_WR);
}

void TcpConnection::HoldReading(bool hold) {
    if (m_held == hold || m_closing) return;
    m_held = hold;
    // During a write only the flag changes; HandleWrite calls Watch once the queue is empty, which
    // applies it.
    if (!m_writing) m_server.Watch(*this, false);
}

void TcpConnection::Close() {
    if (m_closing) return;
    // The flag lets a connection enter the server's list once, so Reap frees it once. The
    // descriptor stays open until then, so its number cannot pass to a new connection meanwhile.
    m_closing = true;
    ::epoll_ctl(m_server.m_epoll, EPOLL_CTL_DEL, m_fd, nullptr);
    m_server.m_closing.push_back(this);
}

TcpServer::TcpServer(TcpHandler& handler) : m_handler(handler), m_readBuffer(kReadChunk) {}

TcpServer::~TcpServer() {
    // This comes first because it still calls the handler, which must therefore outlive the
    // server, and because Close uses m_epoll.
    CloseAll();
    CloseListener();
    CloseFd(m_wake);
    CloseFd(m_epoll);
}

ListenFailure TcpServer::Listen(const std::string& address, int port, int backlog, int* error) {
    auto fail = [&](ListenFailure what) {
        // errno is read before CloseFd, whose close call may change it.
        if (error) *error = errno;
        CloseFd(m_listener);
        return what;
    };
    if (m_epoll < 0) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) return fail(ListenFailure::Loop);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) return fail(ListenFailure::Loop);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The pointer tells events apart in Run: the address of m_wake, the server itself for the
        // listener, otherwise a TcpConnection.
        ev.data.ptr = &m_wake;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) return fail(ListenFailure::Loop);
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return fail(ListenFailure::Socket);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so a value is put there
        // for fail to report.
        errno = EINVAL;
        return fail(ListenFailure::Bind);
    }
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(ListenFailure::Bind);
    if (::listen(m_listener, backlog) != 0) return fail(ListenFailure::Listen);
    // With port 0 the kernel picks the number at bind, so the real one is read back from the
    // socket.
    socklen_t length = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = this;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &ev) != 0) return fail(ListenFailure::Loop);
    if (error) *error = 0;
    return ListenFailure::None;
}

void TcpServer::CloseListener() {
    if (m_listener < 0) return;
    if (m_epoll >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
    CloseFd(m_listener);
}

void TcpServer::Stop() {
    // Set before the wake, so that the roused loop finds it. Nothing here clears it: Run called
    // after Stop returns without waiting for events.
    m_stop = true;
    Wake();
}

void TcpServer::Wake() {
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

void TcpServer::Run() {
    if (m_epoll < 0) return;
    epoll_event events[kMaxEvents];
    m_now = std::chrono::steady_clock::now();
    SteadyTime nextSweep = m_now + m_sweepInterval;
    while (!m_stop) {
        // Rounded up: 0.4 ms left becomes a 1 ms wait, where 0 would spin until the sweep is due.
        // An overdue sweep gives a negative count, raised to 0 because epoll_wait takes -1 as no
        // time-out.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - m_now);
        const int n = ::epoll_wait(m_epoll, events, kMaxEvents,
                                   static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        m_now = std::chrono::steady_clock::now();
        bool woken = false;
        for (int i = 0; i < n && !m_stop; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &m_wake) {
                std::uint64_t value;
                // Reading resets the counter, so three wakes before this point give one OnWake.
                // Left unread, the eventfd would stay ready and epoll_wait would return at once
                // every time.
                [[maybe_unused]] ssize_t r = ::read(m_wake, &value, sizeof value);
                woken = true;
            } else if (tag == this) {
                Accept();
            } else {
                auto& c = *static_cast<TcpConnection*>(tag);
                // An earlier event of this round may have closed the connection after epoll had
                // already reported it.
                if (c.m_closing) continue;
                const std::uint32_t what = events[i].events;
                if (c.m_writing) {
                    if (what & (EPOLLERR | EPOLLHUP))
                        c.Close();
                    else if (what & EPOLLOUT)
                        HandleWrite(c);
                } else if (c.m_held) {
                    // Nothing is asked for while held, but epoll reports EPOLLERR and EPOLLHUP
                    // regardless.
                    if (what & (EPOLLERR | EPOLLHUP)) c.Close();
                } else if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                    HandleRead(c);
                }
            }
        }
        if (n > 0 && !m_stop) m_handler.OnRoundEnd();
        // After the events of this round: a woken owner sees the connections' new state.
        if (woken && !m_stop) m_handler.OnWake();
        if (m_now >= nextSweep) {
            Sweep();
            // Counted from this round's time, so a long delay is followed by one sweep and not a
            // burst of missed ones.
            nextSweep = m_now + m_sweepInterval;
        }
        Reap();
    }
}

void TcpServer::Accept() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&from), &fromLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            // A peer that gave up before it was accepted is its own affair.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory: pause, or the ready listener would spin the loop.
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
                m_acceptPaused = true;
            }
            m_handler.OnAcceptFailed(AcceptFailure::Accept, err);
            return;
        }
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            m_handler.OnAcceptFailed(AcceptFailure::Options, errno);
            ::close(fd);
            continue;
        }
        // The object does not close its descriptor when destroyed, so a failed registration below
        // does it. Ids count up from 1 and, unlike descriptors, are not reused.
        auto c = std::unique_ptr<TcpConnection>(new TcpConnection(*this, fd, m_nextId++));
        char text[INET_ADDRSTRLEN] = {};
        if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
            c->m_peer = text;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c.get();
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            m_handler.OnAcceptFailed(AcceptFailure::Register, errno);
            ::close(fd);
            continue;
        }
        // Listed with its slot before OnOpen, so that the handler can write to it or close it
        // right there.
        c->m_slot = m_connections.size();
        m_connections.push_back(std::move(c));
        m_handler.OnOpen(*m_connections.back());
    }
}

void TcpServer::HandleRead(TcpConnection& c) {
    // One read of at most 64 KiB per event; epoll reports the socket again if more waits. All
    // connections share the buffer, so the span given to OnData holds its bytes only during that
    // call.
    const ssize_t n = ::recv(c.m_fd, m_readBuffer.data(), m_readBuffer.size(), 0);
    if (n > 0 && c.m_finishing) {
        // Ending: what the peer still sends is dropped.
    } else if (n > 0) {
        m_handler.OnData(
            c, std::span<const std::byte>(m_readBuffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.Close();
    }
}

void TcpServer::HandleWrite(TcpConnection& c) {
    while (c.m_pendingSent < c.m_pending.size()) {
        const ssize_t n = ::send(c.m_fd, c.m_pending.data() + c.m_pendingSent,
                                 c.m_pending.size() - c.m_pendingSent, MSG_NOSIGNAL);
        if (n > 0) {
            c.m_pendingSent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // EPOLLOUT is still watched, so the loop calls again when the socket has room.
            return;
        } else {
            c.Close();
            return;
        }
    }
    c.m_pending.clear();
    c.m_pendingSent = 0;
    c.m_writing = false;
    Watch(c, false);
    // Ends the write side that CloseAfterWrite left open for the queued bytes, unless Watch has
    // just failed and closed the connection.
    if (c.m_finishing && !c.m_closing) ::shutdown(c.m_fd, SHUT_WR);
}

void TcpServer::Watch(TcpConnection& c, bool writing) {
    epoll_event ev{};
    ev.events = writing ? EPOLLOUT : (c.m_held ? 0u : EPOLLIN);
    ev.data.ptr = &c;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.m_fd, &ev) != 0) c.Close();
}

void TcpServer::Sweep() {
    // Close only queues, so m_connections does not change during this loop. A cleared deadline is
    // SteadyTime::max() and does not come due.
    for (auto& c : m_connections)
        if (!c->m_closing && c->m_deadline <= m_now) c->Close();
    m_handler.OnSweep();
    if (m_acceptPaused && m_listener >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = this;
        // If this fails the flag stays set and the next sweep tries again.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &ev) == 0) m_acceptPaused = false;
    }
}

void TcpServer::Reap() {
    // OnClosed may close further connections; take the list until it stays empty.
    while (!m_closing.empty()) {
        std::vector<TcpConnection*> batch;
        batch.swap(m_closing);
        for (TcpConnection* c : batch) {
            m_handler.OnClosed(*c);
            // A reset close: the peer learns at once that the connection is gone.
            const linger abort{1, 0};
            ::setsockopt(c->m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(c->m_fd);
            // The last entry fills the gap. With slots 0 to 3 and slot 1 closing, entry 3 moves to
            // slot 1, its m_slot becomes 1, and the list shrinks to three. The move destroys c, so
            // its slot is read first.
            const std::size_t slot = c->m_slot;
            if (slot + 1 != m_connections.size()) {
                m_connections[slot] = std::move(m_connections.back());
                m_connections[slot]->m_slot = slot;
            }
            m_connections.pop_back();
        }
    }
}

void TcpServer::CloseAll() {
    for (auto& c : m_connections) c->Close();
    Reap();
}

}  // namespace tessaron

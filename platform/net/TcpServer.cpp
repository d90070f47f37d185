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
constexpr int kAcceptsPerWake = 64;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool TcpConnection::Write(std::span<const std::byte> bytes) {
    if (closing_ || finishing_) return false;
    if (writing_) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
        pending_.assign(bytes.begin() + sent, bytes.end());
        pendingSent_ = 0;
        writing_ = true;
        server_.Watch(*this, true);
    }
    return true;
}

void TcpConnection::CloseAfterWrite() {
    if (closing_ || finishing_) return;
    finishing_ = true;
    // Still writing: HandleWrite ends the write side once the bytes have left.
    if (!writing_) ::shutdown(fd_, SHUT_WR);
}

void TcpConnection::HoldReading(bool hold) {
    if (held_ == hold || closing_) return;
    held_ = hold;
    if (!writing_) server_.Watch(*this, false);
}

void TcpConnection::Close() {
    if (closing_) return;
    closing_ = true;
    ::epoll_ctl(server_.epoll_, EPOLL_CTL_DEL, fd_, nullptr);
    server_.closing_.push_back(this);
}

TcpServer::TcpServer(TcpHandler& handler) : handler_(handler), readBuffer_(kReadChunk) {}

TcpServer::~TcpServer() {
    CloseAll();
    CloseListener();
    CloseFd(wake_);
    CloseFd(epoll_);
}

ListenFailure TcpServer::Listen(const std::string& address, int port, int backlog, int* error) {
    auto fail = [&](ListenFailure what) {
        if (error) *error = errno;
        CloseFd(listener_);
        return what;
    };
    if (epoll_ < 0) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return fail(ListenFailure::Loop);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) return fail(ListenFailure::Loop);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &wake_;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return fail(ListenFailure::Loop);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return fail(ListenFailure::Socket);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return fail(ListenFailure::Bind);
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(ListenFailure::Bind);
    if (::listen(listener_, backlog) != 0) return fail(ListenFailure::Listen);
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = this;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) != 0) return fail(ListenFailure::Loop);
    if (error) *error = 0;
    return ListenFailure::None;
}

void TcpServer::CloseListener() {
    if (listener_ < 0) return;
    if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
    CloseFd(listener_);
}

void TcpServer::Stop() {
    stop_ = true;
    Wake();
}

void TcpServer::Wake() {
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void TcpServer::Run() {
    if (epoll_ < 0) return;
    epoll_event events[kMaxEvents];
    now_ = std::chrono::steady_clock::now();
    SteadyTime nextSweep = now_ + sweepInterval_;
    while (!stop_) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - now_);
        const int n = ::epoll_wait(epoll_, events, kMaxEvents,
                                   static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        now_ = std::chrono::steady_clock::now();
        bool woken = false;
        for (int i = 0; i < n && !stop_; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &wake_) {
                std::uint64_t value;
                [[maybe_unused]] ssize_t r = ::read(wake_, &value, sizeof value);
                woken = true;
            } else if (tag == this) {
                Accept();
            } else {
                auto& c = *static_cast<TcpConnection*>(tag);
                if (c.closing_) continue;
                const std::uint32_t what = events[i].events;
                if (c.writing_) {
                    if (what & (EPOLLERR | EPOLLHUP))
                        c.Close();
                    else if (what & EPOLLOUT)
                        HandleWrite(c);
                } else if (c.held_) {
                    if (what & (EPOLLERR | EPOLLHUP)) c.Close();
                } else if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                    HandleRead(c);
                }
            }
        }
        if (n > 0 && !stop_) handler_.OnRoundEnd();
        // After the events of this round: a woken owner sees the connections' new state.
        if (woken && !stop_) handler_.OnWake();
        if (now_ >= nextSweep) {
            Sweep();
            nextSweep = now_ + sweepInterval_;
        }
        Reap();
    }
}

void TcpServer::Accept() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &fromLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            // A peer that gave up before it was accepted is its own affair.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory: pause, or the ready listener would spin the loop.
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                acceptPaused_ = true;
            }
            handler_.OnAcceptFailed(AcceptFailure::Accept, err);
            return;
        }
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            handler_.OnAcceptFailed(AcceptFailure::Options, errno);
            ::close(fd);
            continue;
        }
        auto c = std::unique_ptr<TcpConnection>(new TcpConnection(*this, fd, nextId_++));
        char text[INET_ADDRSTRLEN] = {};
        if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
            c->peer_ = text;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c.get();
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            handler_.OnAcceptFailed(AcceptFailure::Register, errno);
            ::close(fd);
            continue;
        }
        c->slot_ = connections_.size();
        connections_.push_back(std::move(c));
        handler_.OnOpen(*connections_.back());
    }
}

void TcpServer::HandleRead(TcpConnection& c) {
    const ssize_t n = ::recv(c.fd_, readBuffer_.data(), readBuffer_.size(), 0);
    if (n > 0 && c.finishing_) {
        // Ending: what the peer still sends is dropped.
    } else if (n > 0) {
        handler_.OnData(
            c, std::span<const std::byte>(readBuffer_.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.Close();
    }
}

void TcpServer::HandleWrite(TcpConnection& c) {
    while (c.pendingSent_ < c.pending_.size()) {
        const ssize_t n = ::send(c.fd_, c.pending_.data() + c.pendingSent_,
                                 c.pending_.size() - c.pendingSent_, MSG_NOSIGNAL);
        if (n > 0) {
            c.pendingSent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            c.Close();
            return;
        }
    }
    c.pending_.clear();
    c.pendingSent_ = 0;
    c.writing_ = false;
    Watch(c, false);
    if (c.finishing_ && !c.closing_) ::shutdown(c.fd_, SHUT_WR);
}

void TcpServer::Watch(TcpConnection& c, bool writing) {
    epoll_event ev{};
    ev.events = writing ? EPOLLOUT : (c.held_ ? 0u : EPOLLIN);
    ev.data.ptr = &c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd_, &ev) != 0) c.Close();
}

void TcpServer::Sweep() {
    for (auto& c : connections_)
        if (!c->closing_ && c->deadline_ <= now_) c->Close();
    handler_.OnSweep();
    if (acceptPaused_ && listener_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = this;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) == 0) acceptPaused_ = false;
    }
}

void TcpServer::Reap() {
    // OnClosed may close further connections; take the list until it stays empty.
    while (!closing_.empty()) {
        std::vector<TcpConnection*> batch;
        batch.swap(closing_);
        for (TcpConnection* c : batch) {
            handler_.OnClosed(*c);
            // A reset close: the peer learns at once that the connection is gone.
            const linger abort{1, 0};
            ::setsockopt(c->fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(c->fd_);
            const std::size_t slot = c->slot_;
            if (slot + 1 != connections_.size()) {
                connections_[slot] = std::move(connections_.back());
                connections_[slot]->slot_ = slot;
            }
            connections_.pop_back();
        }
    }
}

void TcpServer::CloseAll() {
    for (auto& c : connections_) c->Close();
    Reap();
}

}  // namespace tessaron

// ScriptedServer: a stand-in for kaServer in the client library's tests. It listens on a port of
// its own on 127.0.0.1, serves every connection on a thread of its own, records every request
// package and answers it with what the test's handler returns (no answer at all when the handler
// returns nothing, which lets a test see the client's receive time-out). The handler runs for one
// request at a time, so it may keep state without a lock of its own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::testing {

// The server's end of one accepted connection.
class FdStream : public ByteStream {
public:
    explicit FdStream(int fd) : m_fd(fd) {}
    ~FdStream() override { Close(); }
    int SendAll(const BYTE* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }
    std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) override {
        for (;;) {
            const ssize_t n = ::recv(m_fd, data, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            *error = errno;
            return -1;
        }
    }
    void Close() override {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class ScriptedServer {
public:
    using Handler = std::function<std::optional<CPackage>(const CPackage& request)>;

    explicit ScriptedServer(Handler handler) : m_handler(std::move(handler)) {
        if (!m_listener.Listening()) throw std::runtime_error("cannot listen on 127.0.0.1");
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedServer() {
        m_listener.Shutdown();
        m_accept.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_workers) t.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned Port() const { return m_listener.Port(); }

    // Every request received so far, in the order the handler saw them.
    std::vector<CPackage> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // How many connections have ended (the client closed them).
    int ClosedConnections() const { return m_closed; }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = m_listener.Accept();
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        {
            FdStream stream(fd);
            try {
                for (;;) {
                    CPackage request;
                    request.Recv(stream);
                    std::optional<CPackage> reply;
                    {
                        std::lock_guard<std::mutex> handling(m_handling);
                        {
                            // The record is made anew from the package's image: a field's copies
                            // share one count that is not atomic, so the copies the test takes
                            // (Requests) must share nothing with what this thread still holds
                            // and drops (the request, a reply made of its fields).
                            std::lock_guard<std::mutex> lock(m_mutex);
                            m_requests.push_back(CPackage(request.AllocGlobal()));
                        }
                        reply = m_handler(request);
                    }
                    if (reply) reply->Send(stream);
                }
            } catch (const CBPException&) {
                // The client closed the link (or broke it): this connection is over.
            }
            // Forgotten before the stream closes it, so that the destructor never shuts down
            // another socket that got the same number.
            std::lock_guard<std::mutex> lock(m_mutex);
            std::erase(m_open, fd);
        }
        ++m_closed;
    }

    Handler m_handler;
    LoopbackListener m_listener;
    std::thread m_accept;
    mutable std::mutex m_mutex;  // the lists below
    std::mutex m_handling;       // one request in the handler at a time
    std::vector<int> m_open;
    std::list<std::thread> m_workers;
    std::vector<CPackage> m_requests;
    std::atomic<int> m_closed{0};
};

// Reply helpers.
inline CPackage Reply(LONG code) {
    return CPackage(code);
}
template <class... Records>
CPackage ReplyWith(LONG code, const Records&... records) {
    CPackage reply(code);
    (reply.m_Blocks.AddBPItem(records), ...);
    return reply;
}
inline CPackage ErrorReply(DWORD code, const CString& description) {
    CPackage reply(protocol::kReplyError);
    reply.m_Blocks.Add(CBPException(u"test server", code, description).GetBlock());
    return reply;
}

}  // namespace tessaron::testing

// LoopbackServer: a small server for the client tests. It listens on an ephemeral 127.0.0.1
// port, serves one connection at a time on its own thread, records every request package and
// answers it with what the test's handler returns (no answer at all when the handler returns
// nothing, which lets a test see the client's receive time-out).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"

namespace tessaron::testing {

// The server's end of one accepted connection.
class FdStream : public ByteStream {
 public:
  explicit FdStream(int fd) : m_fd(fd) {}
  ~FdStream() override { Close(); }
  int SendAll(const BYTE* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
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
      ssize_t n = ::recv(m_fd, data, size, 0);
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

class LoopbackServer {
 public:
  using Handler = std::function<std::optional<CPackage>(const CPackage& request)>;

  explicit LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
  }

  ~LoopbackServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
    }
    m_thread.join();
    ::close(m_listen);
  }

  unsigned Port() const { return m_port; }

  std::vector<CPackage> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // How many connections the server has seen end (the client closed them).
  int ClosedConnections() const { return m_closed; }

 private:
  void Run() {
    while (!m_stop) {
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client = fd;
      }
      Serve(fd);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client = -1;
      }
      ++m_closed;
    }
  }

  void Serve(int fd) {
    FdStream stream(fd);
    try {
      for (;;) {
        CPackage request;
        request.Recv(stream);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests.push_back(request);
        }
        std::optional<CPackage> reply = m_handler(request);
        if (reply) reply->Send(stream);
      }
    } catch (const CBPException&) {
      // The client closed the link (or broke it): this connection is over.
    }
  }

  Handler m_handler;
  int m_listen = -1;
  int m_client = -1;
  unsigned m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_closed{0};
  mutable std::mutex m_mutex;
  std::vector<CPackage> m_requests;
  std::thread m_thread;
};

// Reply helpers.
inline CPackage Reply(LONG code) { return CPackage(code); }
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

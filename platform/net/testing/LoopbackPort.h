// Test support, header only so that test programs of any folder can use it without a library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaron::testing {

// A 127.0.0.1 port that nothing listens on at the time of the call: bound once to learn a free
// number, then let go. 0 when no port could be bound.
inline unsigned FreeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  unsigned port = 0;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(probe);
  return port;
}

}  // namespace tessaron::testing

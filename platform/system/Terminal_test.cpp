#include "platform/system/Terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessaron {
namespace {

// A pseudo-terminal pair: the program reads from the follower, the test types on the leader.
struct PseudoTerminal {
    int leader = -1, follower = -1;
    PseudoTerminal() {
        leader = posix_openpt(O_RDWR | O_NOCTTY);
        if (leader < 0 || grantpt(leader) != 0 || unlockpt(leader) != 0) return;
        follower = ::open(ptsname(leader), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal() {
        if (follower >= 0) ::close(follower);
        if (leader >= 0) ::close(leader);
    }
    bool Echoes() const {
        termios t{};
        tcgetattr(follower, &t);
        return (t.c_lflag & ECHO) != 0;
    }
};

TEST(Terminal, PasswordLineIsReadWithoutEchoAndEchoComesBack) {
    PseudoTerminal pty;
    ASSERT_GE(pty.follower, 0);
    ASSERT_TRUE(pty.Echoes());
    bool echoWhileReading = true;
    std::string line;
    std::thread reader(
        [&] { ASSERT_TRUE(ReadLineWithoutEcho(pty.follower, pty.follower, "Password: ", line)); });
    // Wait for the prompt: once it is out, echo is about to be switched off; type after that.
    std::string seen;
    char buf[64];
    while (seen.find("Password: ") == std::string::npos) {
        const ssize_t n = ::read(pty.leader, buf, sizeof buf);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<std::size_t>(n));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pty.Echoes() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    echoWhileReading = pty.Echoes();
    ASSERT_EQ(::write(pty.leader, "s3cr;et\n", 8), 8);
    reader.join();
    EXPECT_FALSE(echoWhileReading);
    EXPECT_EQ(line, "s3cr;et");
    EXPECT_TRUE(pty.Echoes());
    // What the terminal showed: the prompt and the line end, never the password.
    fcntl(pty.leader, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(pty.leader, buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(seen.find("s3cr"), std::string::npos) << seen;
}

TEST(Terminal, LinesOfAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "one\r\ntwo", 8), 8);
    ::close(fds[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(fds[0], line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(ReadLine(fds[0], line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(ReadLine(fds[0], line));
    ::close(fds[0]);
}

}  // namespace
}  // namespace tessaron

#include "setup/core/Prompter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessaron::setup {
namespace {

// sa's password typed on a pseudo-terminal: echo off while it is typed, the two entries must
// match, and an empty one is refused.
TEST(Prompter, NewPasswordOnAPseudoTerminal) {
    struct Case {
        const char* typed[2];
        bool taken;
        const char* error;
    } const cases[] = {
        {{"pa;ss{}\n", "pa;ss{}\n"}, true, ""},
        {{"one\n", "One\n"}, false, "differ"},
        {{"\n", nullptr}, false, "may not be empty"},
    };
    for (const Case& c : cases) {
        const int leader = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(leader, 0);
        ASSERT_EQ(grantpt(leader), 0);
        ASSERT_EQ(unlockpt(leader), 0);
        const int follower = ::open(ptsname(leader), O_RDWR | O_NOCTTY);
        ASSERT_GE(follower, 0);
        TerminalPrompter prompter(follower, follower);
        std::optional<std::string> password;
        std::string error;
        std::thread asking([&] { password = AskNewPassword(prompter, "sa", error); });
        std::string shown;
        for (const char* typed : c.typed) {
            if (!typed) break;
            // Type only once the prompt is out and echo is off, as a person would.
            char buf[256];
            const std::size_t before = shown.size();
            while (shown.find(": ", before) == std::string::npos) {
                const ssize_t n = ::read(leader, buf, sizeof buf);
                ASSERT_GT(n, 0);
                shown.append(buf, static_cast<std::size_t>(n));
            }
            termios t{};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            do {
                tcgetattr(follower, &t);
            } while ((t.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline);
            EXPECT_FALSE(t.c_lflag & ECHO);
            ASSERT_GT(::write(leader, typed, strlen(typed)), 0);
        }
        asking.join();
        fcntl(leader, F_SETFL, O_NONBLOCK);
        char buf[256];
        ssize_t n;
        while ((n = ::read(leader, buf, sizeof buf)) > 0)
            shown.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(shown.find("pa;ss"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("one"), std::string::npos) << shown;
        EXPECT_EQ(password.has_value(), c.taken) << c.typed[0];
        if (c.taken) {
            EXPECT_EQ(*password, "pa;ss{}");
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        termios t{};
        tcgetattr(follower, &t);
        EXPECT_TRUE(t.c_lflag & ECHO);
        ::close(follower);
        ::close(leader);
    }
}

}  // namespace
}  // namespace tessaron::setup

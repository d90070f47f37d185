/*
 * Exercises the retry loops for new passwords and choices. The password test runs the real
 * terminal prompter in a second thread on one end of a pseudo-terminal, while the test thread
 * plays the person at the other end, reading prompts and typing. The choice test needs no terminal
 * and answers from a list.
 */
#include "setup/core/Prompter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tessaron::setup {
namespace {

// sa's password typed on a pseudo-terminal: echo off while it is typed; an empty one, or two
// entries that differ, are told and asked again, three times at most.
TEST(Prompter, NewPasswordOnAPseudoTerminal) {
    // The last case holds three pairs that differ only in case, which uses up the three tries and
    // shows that passwords are compared exactly. An empty `error` here matches any text, because
    // find("") returns 0.
    struct Case {
        std::vector<const char*> typed;
        const char* taken;  // null: refused
        const char* error;
    } const cases[] = {
        {{"pa;ss{}\n", "pa;ss{}\n"}, "pa;ss{}", ""},
        {{"one\n", "One\n", "two\n", "two\n"}, "two", ""},
        {{"\n", "pa;ss\n", "pa;ss\n"}, "pa;ss", ""},
        {{"one\n", "One\n", "one\n", "onE\n", "one\n", "oNe\n"}, nullptr, "differ"},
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
            // Type only once the prompt is out and echo is off, as a person would.
            char buf[256];
            // The search starts where the output ended before this entry, so an earlier prompt is
            // not taken for the new one.
            const std::size_t before = shown.size();
            while (shown.find(": ", before) == std::string::npos) {
                const ssize_t n = ::read(leader, buf, sizeof buf);
                ASSERT_GT(n, 0);
                shown.append(buf, static_cast<std::size_t>(n));
            }
            termios t{};
            // The deadline keeps a prompter that leaves echo on from hanging the test; the
            // expectation below then fails instead.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            do {
                tcgetattr(follower, &t);
            } while ((t.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline);
            EXPECT_FALSE(t.c_lflag & ECHO);
            ASSERT_GT(::write(leader, typed, strlen(typed)), 0);
        }
        asking.join();
        // Non-blocking, so that the drain below stops once the remaining output is read and does
        // not wait for more.
        fcntl(leader, F_SETFL, O_NONBLOCK);
        char buf[256];
        ssize_t n;
        while ((n = ::read(leader, buf, sizeof buf)) > 0)
            shown.append(buf, static_cast<std::size_t>(n));
        // Everything the terminal showed is searched, so an echoed password would be found here.
        EXPECT_EQ(shown.find("pa;ss"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("one"), std::string::npos) << shown;
        EXPECT_EQ(password.has_value(), c.taken != nullptr) << c.typed[0];
        if (c.taken) {
            EXPECT_EQ(*password, c.taken);
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        termios t{};
        tcgetattr(follower, &t);
        // Echo must be back on after success and after refusal alike.
        EXPECT_TRUE(t.c_lflag & ECHO);
        ::close(follower);
        ::close(leader);
    }
}

// A choice is asked again until it is one of those offered (in any case).
TEST(Prompter, ChoiceAskedAgainAfterATypo) {
    // Hands out its answers in order and then reports the end of input.
    class Listed : public Prompter {
    public:
        std::vector<std::string> answers{"sqlit", "PostgreSQL"}, told;
        std::optional<std::string> Ask(const std::string&, const std::string&) override {
            if (answers.empty()) return std::nullopt;
            const std::string a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        std::optional<std::string> AskSecret(const std::string&) override { return std::nullopt; }
        void Tell(const std::string& line) override { told.push_back(line); }
    } listed;
    EXPECT_EQ(AskChoice(listed, "Database", {"sqlite", "postgresql"}), "postgresql");
    ASSERT_EQ(listed.told.size(), 1u);
    EXPECT_NE(listed.told[0].find("\"sqlit\" is none of sqlite or postgresql"), std::string::npos);
    // The list is now empty, so this call checks that ended input leaves the loop and is not asked
    // again.
    EXPECT_EQ(AskChoice(listed, "Database", {"sqlite", "postgresql"}), std::nullopt);
}

}  // namespace
}  // namespace tessaron::setup

#include "platform/system/testing/ForkedChild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

TEST(ForkedChild, EndsWithTheFunctionsResult) {
    struct Case {
        const char* name;
        std::function<int()> body;
        bool exited;
        int codeOrSignal;
    } const kCases[] = {
        {"returns", [] { return 7; }, true, 7},
        {"throws", []() -> int { throw std::runtime_error("no"); }, true, 125},
        {"killed", [] { return ::raise(SIGKILL); }, false, SIGKILL},
    };
    for (const Case& c : kCases) {
        ForkedChild child(c.body);
        EXPECT_NE(child.Pid(), ::getpid());
        const ProcessExit exit = child.Wait();
        EXPECT_EQ(exit.exited, c.exited) << c.name;
        EXPECT_EQ(c.exited ? exit.code : exit.signal, c.codeOrSignal) << c.name;
        EXPECT_EQ(child.Wait().exited, c.exited) << c.name;  // once ended, stays so
    }
}

// The copy tells, waits for the parent's go, and ends; one that ends without telling is seen at
// once, and one still running when its object goes is killed.
TEST(ForkedChild, KeepsStepWithItsParent) {
    ForkedChild stepped([](ForkedChild::Link& link) {
        link.Tell();
        link.AwaitGo();
        return 3;
    });
    ASSERT_TRUE(stepped.AwaitTold(60s));
    stepped.Go();
    EXPECT_EQ(stepped.Wait().code, 3);

    ForkedChild silent([] { return 0; });
    EXPECT_FALSE(silent.AwaitTold(600s));  // answered by its end, not the limit
    EXPECT_TRUE(silent.Wait().exited);

    pid_t pid = -1;
    {
        ForkedChild waiting([](ForkedChild::Link& link) {
            link.Tell();
            ::pause();
            return 0;
        });
        ASSERT_TRUE(waiting.AwaitTold(60s));
        pid = waiting.Pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
}  // namespace tessaron::testing

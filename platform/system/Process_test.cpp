#include "platform/system/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/system/Accounts.h"

namespace tessaron {
namespace {

using namespace std::chrono_literals;

ProcessResult Shell(const std::string& script, ProcessOptions options = {}) {
    return RunProcess({"/bin/sh", "-c", script}, std::move(options), ProcessDeadlineIn(30s));
}

// What a program sees of its input and environment, what comes back of its output and how it
// ended.
TEST(Process, InputEnvironmentOutputAndEnd) {
    ::setenv("TESSARON_PROCESS_KEPT", "kept", 1);
    ::setenv("TESSARON_PROCESS_GONE", "gone", 1);
    struct Case {
        std::string script;
        ProcessOptions options;
        std::string output;
        bool exited;
        int code;
    } const kCases[] = {
        {"echo out; echo err >&2", {}, "out\nerr\n", true, 0},
        {"cat; echo end", {}, "end\n", true, 0},  // standard input is empty
        {"cat", {.input = std::string("typed\nlines")}, "typed\nlines", true, 0},
        {"echo \"$TESSARON_PROCESS_KEPT/${TESSARON_PROCESS_GONE-none}/$TESSARON_PROCESS_NEW\"",
         {.environment = {"TESSARON_PROCESS_GONE", "TESSARON_PROCESS_NEW=new"}},
         "kept/none/new\n",
         true,
         0},
        {"echo dropped; exit 3", {.output = ProcessOptions::Output::Discard}, "", true, 3},
        {"kill -TERM $$", {}, "", false, 0},
    };
    for (const Case& c : kCases) {
        const ProcessResult r = Shell(c.script, c.options);
        ASSERT_TRUE(r.started) << r.error;
        ASSERT_TRUE(r.exit) << c.script;
        EXPECT_EQ(r.output, c.output) << c.script;
        EXPECT_EQ(r.exit->exited, c.exited) << c.script;
        if (c.exited) {
            EXPECT_EQ(r.exit->code, c.code) << c.script;
        } else {
            EXPECT_EQ(r.exit->signal, SIGTERM) << c.script;
        }
    }
    const ProcessResult missing = RunProcess({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("/nonexistent/program"), std::string::npos) << missing.error;
}

// A wait ends at its deadline or when the caller is interrupted; the program is then stopped, and
// one that ignores SIGTERM is killed after the grace time.
TEST(Process, DeadlinesCancelsAndStops) {
    {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = RunProcess({"/bin/sleep", "30"}, {}, ProcessDeadlineIn(200ms));
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.exit);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    {
        int asked = 0;
        Process p({"/bin/sleep", "30"}, {.cancelled = [&] { return ++asked > 3; }});
        EXPECT_FALSE(p.WaitForExit(NoProcessDeadline()));
        EXPECT_EQ(p.Stop(5s).signal, SIGTERM);
    }
    {
        Process p({"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
        ASSERT_EQ(p.ReadUntil("ready", ProcessDeadlineIn(30s)), Process::Waited::kDone);
        EXPECT_EQ(p.Stop(200ms).signal, SIGKILL);
    }
    {
        Process p({"/bin/sh", "-c", "echo one; exit 0"});
        EXPECT_EQ(p.ReadUntil("never", ProcessDeadlineIn(30s)), Process::Waited::kEnded);
        EXPECT_EQ(p.Output(), "one\n");
    }
}

// A program in a group of its own is not reached by what the terminal sends to the caller's group.
TEST(Process, OwnProcessGroup) {
    Process p({"/bin/sleep", "30"}, {.ownProcessGroup = true});
    EXPECT_EQ(getpgid(p.Pid()), p.Pid());
    EXPECT_NE(getpgid(p.Pid()), getpgid(0));
}

TEST(Accounts, RootAndNobody) {
    const auto root = LookUpAccount("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->user, 0u);
    EXPECT_EQ(root->groups.front(), root->group);
    EXPECT_FALSE(LookUpAccount("no-such-account-here"));
    EXPECT_EQ(LookUpGroup("root"), 0u);
    EXPECT_FALSE(LookUpGroup("no-such-group-here"));
    EXPECT_EQ(CurrentAccount().user, static_cast<unsigned>(geteuid()));
}

}  // namespace
}  // namespace tessaron

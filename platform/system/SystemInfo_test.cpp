#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <filesystem>
#include <thread>

namespace tessaron {
namespace {

TEST(SystemInfo, DescribesTheMachine) {
    EXPECT_EQ(OsDescription().rfind("Linux ", 0), 0u) << OsDescription();
    EXPECT_GT(PhysicalMemoryBytes(), 0u);
    EXPECT_GE(OnlineProcessorCount(), 1);
}

// The limit of open files is raised as far as the hard limit allows, never lowered.
TEST(SystemInfo, OpenFilesLimitIsRaisedNotLowered) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_GE(RaiseOpenFilesLimit(1), before.rlim_cur);
    const std::uint64_t wanted =
        before.rlim_max == RLIM_INFINITY ? before.rlim_cur + 1 : before.rlim_max;
    EXPECT_EQ(RaiseOpenFilesLimit(wanted), wanted);
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(SystemInfo, AThreadMovesToIdlePriority) {
    int policy = -1;
    bool moved = false;
    std::thread([&] {
        moved = SetCurrentThreadIdlePriority();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    EXPECT_TRUE(moved);
    EXPECT_EQ(policy, SCHED_IDLE);
}

// The test program itself: its file, its folder, and the folder of the code that runs it.
TEST(SystemInfo, FindsTheProgramAndItsFolder) {
    const std::filesystem::path program = ProgramPath();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(program)) << program;
    EXPECT_EQ(program.filename(), "platform_system_test");
    EXPECT_EQ(ProgramFolder(), program.parent_path());
    EXPECT_EQ(FolderOfCodeAt(reinterpret_cast<const void*>(&ProgramPath)), program.parent_path());
}

}  // namespace
}  // namespace tessaron

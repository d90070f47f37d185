#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

namespace tessaron {
namespace {

TEST(SystemInfo, DescribesTheMachine) {
    EXPECT_EQ(OsDescription().rfind("Linux ", 0), 0u) << OsDescription();
    EXPECT_GT(PhysicalMemoryBytes(), 0u);
    EXPECT_GE(OnlineProcessorCount(), 1);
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

}  // namespace
}  // namespace tessaron

// The thread pool that every background job of the server uses: order, Flush, jobs running side
// by side, and a destructor that lets the running job end.
#include "platform/system/JobThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace tessaron {
namespace {

TEST(JobThreads, OneThreadRunsTheJobsInOrderOfArrival) {
    JobThreads threads(1);
    std::vector<int> order;  // touched by the one pool thread only, read after Flush
    for (int i = 0; i < 50; ++i) threads.Post([&order, i] { order.push_back(i); });
    threads.Flush();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(JobThreads, TwoThreadsRunTwoJobsAtOnce) {
    // Each job waits for the other's signal: both end only when they run side by side.
    JobThreads threads(2);
    std::promise<void> first, second;
    std::atomic<int> ended{0};
    threads.Post([&] {
        first.set_value();
        second.get_future().wait();
        ++ended;
    });
    threads.Post([&] {
        second.set_value();
        first.get_future().wait();
        ++ended;
    });
    threads.Flush();
    EXPECT_EQ(ended.load(), 2);
}

TEST(JobThreads, TheDestructorLetsTheRunningJobEnd) {
    auto threads = std::make_unique<JobThreads>(0);  // still one thread
    std::promise<void> started;
    std::atomic<bool> ended{false};
    threads->Post([&] {
        started.set_value();
        ended = true;
    });
    started.get_future().wait();
    threads.reset();
    EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace tessaron

// The thread pool that every background job of the server uses: order, Flush, jobs running side
// by side, jobs told their thread between that thread's hooks, and a stop that lets the running
// job end and drops what comes after.
#include "platform/system/JobThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

// What a thread keeps between jobs (a reader's connection) is set up by its start hook, used by the
// jobs told that thread, and taken down by its end hook, all on that thread.
TEST(JobThreads, JobsToldTheirThreadRunOnItBetweenItsHooks) {
    constexpr int kThreads = 3;
    std::mutex mutex;
    std::map<int, std::thread::id> started, ended;
    std::vector<std::pair<int, std::thread::id>> ran;
    JobThreads::ThreadHooks hooks;
    hooks.started = [&](int thread) {
        std::lock_guard lock(mutex);
        started[thread] = std::this_thread::get_id();
    };
    hooks.ended = [&](int thread) {
        std::lock_guard lock(mutex);
        ended[thread] = std::this_thread::get_id();
    };
    {
        JobThreads threads(kThreads, hooks);
        for (int i = 0; i < 30; ++i) {
            threads.Post([&](int thread) {
                std::lock_guard lock(mutex);
                ran.emplace_back(thread, std::this_thread::get_id());
            });
        }
        threads.Flush();
    }
    ASSERT_EQ(started.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(ended, started);
    ASSERT_EQ(ran.size(), 30u);
    for (const auto& [thread, id] : ran) {
        ASSERT_TRUE(started.count(thread)) << thread;
        EXPECT_EQ(started[thread], id) << "job told thread " << thread;
    }
}

// Warmest first: jobs that come one at a time all run on one thread, the one that went idle last;
// jobs posted while every thread is busy run when one ends; the stop wakes the idle ones.
TEST(JobThreads, WarmestFirstRunsLoneJobsOnOneThreadAndQueuesTheRest) {
    constexpr int kThreads = 4;
    JobThreads threads(kThreads, {}, JobThreads::ThreadOrder::kWarmestFirst);
    std::vector<int> lone;  // one job at a time: read after each Flush
    for (int i = 0; i < 20; ++i) {
        threads.Post([&](int thread) { lone.push_back(thread); });
        threads.Flush();
    }
    ASSERT_EQ(lone.size(), 20u);
    for (int thread : lone) EXPECT_EQ(thread, lone.front()) << "a lone job on another thread";

    // Every thread held by a job of its own; the jobs posted meanwhile wait for one of them.
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    std::atomic<int> holding{0}, after{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.Post([&, released] {
            ++holding;
            released.wait();
        });
    }
    for (int i = 0; i < 10; ++i) threads.Post([&] { ++after; });
    while (holding.load() < kThreads) std::this_thread::yield();
    EXPECT_EQ(after.load(), 0);
    go.set_value();
    threads.Flush();
    EXPECT_EQ(after.load(), 10);
    threads.Stop();  // the threads wait idle, each on its own; the stop ends them all
}

TEST(JobThreads, AfterStopJobsAreDroppedAndFlushReturns) {
    JobThreads threads(2);
    std::atomic<int> ran{0};
    threads.Post([&] { ++ran; });
    threads.Flush();
    threads.Stop();
    threads.Post([&] { ++ran; });
    threads.Flush();
    threads.Stop();  // a second stop, then the destructor's, change nothing
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace tessaron

// Waiting in tests for what happens on its own time (a server's timer, another node, a scrape):
// the condition is asked again and again until it holds or a generous deadline passes, so that a
// test waits for the event, never for a fixed time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace tessaron::testing {

// A test declares one with its deadline, `constexpr Polling WaitFor{60s};`, and asks
// `EXPECT_TRUE(WaitFor([&] { return ...; }))`.
struct Polling {
    std::chrono::steady_clock::duration deadline;
    std::chrono::steady_clock::duration every = std::chrono::milliseconds(100);

    // Whether `done` held before the deadline; it is asked once more when the deadline passes.
    bool operator()(const std::function<bool()>& done) const {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(every);
        }
        return done();
    }

    // Whether `count` reached `target`: for a run of many events that come one after the other
    // (a server's reminders, say), the deadline counts from the last time the count grew, so a
    // slow machine is waited for as long as the events keep coming.
    bool UntilCount(const std::function<std::size_t()>& count, std::size_t target) const {
        std::size_t seen = count();
        auto end = std::chrono::steady_clock::now() + deadline;
        while (seen < target && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(every);
            const std::size_t now = count();
            if (now > seen) end = std::chrono::steady_clock::now() + deadline;
            seen = now;
        }
        return seen >= target;
    }
};

}  // namespace tessaron::testing

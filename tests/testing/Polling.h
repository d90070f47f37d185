// Waiting in tests for what happens on its own time (a server's timer, another node, a scrape):
// the condition is asked again and again until it holds or a generous deadline passes, so that a
// test waits for the event, never for a fixed time.
#pragma once

#include <chrono>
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
};

}  // namespace tessaron::testing

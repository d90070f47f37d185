// Load for the benchmarks' "under load" rounds: threads that keep cores busy while the object
// lives. Header only, so every area's driver can use it whatever it links.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace tessaron::bench {

class BusyThreads {
public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed)) spin = spin + 1;
            });
        }
    }
    ~BusyThreads() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

}  // namespace tessaron::bench

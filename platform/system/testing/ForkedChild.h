// Test support: a function run in a copy of this process (fork, no new program), for tests and
// benchmarks that need a second process of their own program: one killed half-way, one that takes
// another account, one that holds a lock while the parent tries it. The copy ends with the
// function's result as its exit code (125 when it throws), without running this process's exit
// handlers. The two keep step through Tell/AwaitTold and Go/AwaitGo.
//
// Fork only where no other thread holds a lock the copy needs: the copy has this thread alone.
// A copy still running when its ForkedChild goes is killed (SIGKILL) and reaped.
//
// Thread safety: a ForkedChild is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/system/Process.h"

namespace tessaron::testing {

class ForkedChild {
public:
    // What the copy holds of the link to its parent.
    class Link {
    public:
        // The parent's AwaitTold returns true.
        void Tell();
        // Returns once the parent called Go (or has gone).
        void AwaitGo();

    private:
        friend class ForkedChild;
        int m_tell = -1, m_go = -1;
    };

    // Throws std::runtime_error when the copy cannot be made.
    explicit ForkedChild(const std::function<int(Link&)>& body);
    explicit ForkedChild(const std::function<int()>& body);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t Pid() const { return m_pid; }

    // True once the copy called Tell; false when it ended first or the time ran out.
    bool AwaitTold(std::chrono::milliseconds limit);
    // Lets the copy's AwaitGo return.
    void Go();

    // Waits for the copy's end.
    ProcessExit Wait();
    // Sends the signal unless the copy has ended.
    void Signal(int signal);

private:
    void CloseLink();

    pid_t m_pid = -1;
    int m_told = -1, m_go = -1;  // the parent's ends of the two pipes
    std::optional<ProcessExit> m_exit;
};

}  // namespace tessaron::testing

// The stop of a server process: SIGTERM (the service manager's stop) and SIGINT (Ctrl-C in the
// foreground) end the wait; SIGHUP, SIGUSR1 and SIGUSR2 are controls the server does not know,
// reported to the waiter and otherwise ignored. RequestStop ends the wait from any thread
// (tests, a fatal failure). Signals are caught with handlers that only write to a pipe, so the
// mask of other threads does not matter.
//
// Several may live in one process (tests run more than one server in-process): each has a pipe
// of its own, so RequestStop ends only its own wait, and a caught signal reaches every one. The
// handlers are installed with the first and the defaults restored with the last.
//
// Thread safety: Wait on one thread, RequestStop from any.
#pragma once

#include <functional>

namespace tessaron {

class StopSignal {
public:
    // Installs the handlers; Ok() is false when the pipe or a handler could not be set up.
    StopSignal();
    ~StopSignal();  // restores the default handlers
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Ok() const { return m_ok; }
    int Error() const { return m_error; }

    // Blocks until a stop signal or RequestStop; calls `unknown` with the number of every other
    // caught signal meanwhile.
    void Wait(const std::function<void(int signal)>& unknown = {});
    void RequestStop();

private:
    bool m_ok = false;
    int m_error = 0;
    int m_pipe[2] = {-1, -1};
    int m_slot = -1;  // in the handler's table of pipes
};

}  // namespace tessaron

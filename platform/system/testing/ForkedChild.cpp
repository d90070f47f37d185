/*
 * Forks a copy of the process, runs a function in it and collects its end. Two one-way pipes link
 * the sides: the copy writes a byte to tell and reads one from go, and the parent does the
 * reverse. Both sides close the ends they do not use, so that one side's exit can reach the other
 * as end-of-file. Once m_exit holds the status the copy has been reaped, and its pid is no longer
 * signalled or waited for.
 */
#include "platform/system/testing/ForkedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace tessaron::testing {

namespace {

// Resets the descriptor to -1, so a second call does nothing rather than close a number since
// reused.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

void ForkedChild::Link::Tell() {
    const char c = 1;
    while (::write(m_tell, &c, 1) < 0 && errno == EINTR) {
    }
}

void ForkedChild::Link::AwaitGo() {
    char c = 0;
    while (::read(m_go, &c, 1) < 0 && errno == EINTR) {
    }
}

// Capturing body by reference is enough: the copy runs it inside the constructor call, while the
// caller's function still exists.
ForkedChild::ForkedChild(const std::function<int()>& body)
    : ForkedChild([&body](Link&) { return body(); }) {}

ForkedChild::ForkedChild(const std::function<int(Link&)>& body) {
    int tell[2], go[2];
    if (::pipe2(tell, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    if (::pipe2(go, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(tell[0]);
        ::close(tell[1]);
        throw std::runtime_error(std::strerror(error));
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(tell[0]);
        ::close(go[1]);
        Link link;
        link.m_tell = tell[1];
        link.m_go = go[0];
        int code = 125;
        try {
            code = body(link);
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(tell[1]);
    ::close(go[0]);
    m_told = tell[0];
    m_go = go[1];
    if (m_pid < 0) {
        const int error = errno;
        // A constructor that throws gets no destructor call, so the pipe ends are closed here.
        CloseLink();
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(error));
    }
}

ForkedChild::~ForkedChild() {
    if (m_pid > 0 && !m_exit) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    CloseLink();
}

void ForkedChild::CloseLink() {
    CloseFd(m_told);
    CloseFd(m_go);
}

bool ForkedChild::AwaitTold(std::chrono::milliseconds limit) {
    if (m_told < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Computed anew on each pass, so interrupted polls do not extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_told, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c = 0;
        const ssize_t n = ::read(m_told, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;  // 0: the copy ended without telling
    }
}

void ForkedChild::Go() {
    const char c = 1;
    if (m_go >= 0) {
        while (::write(m_go, &c, 1) < 0 && errno == EINTR) {
        }
    }
}

// A copy sitting in AwaitGo needs Go first, since the go pipe stays open during this wait. A
// failure other than EINTR gives a default ProcessExit and is not remembered.
ProcessExit ForkedChild::Wait() {
    if (m_exit) return *m_exit;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    m_exit = ProcessExit::OfWaitStatus(status);
    return *m_exit;
}

void ForkedChild::Signal(int signal) {
    if (m_pid > 0 && !m_exit) ::kill(m_pid, signal);
}

}  // namespace tessaron::testing

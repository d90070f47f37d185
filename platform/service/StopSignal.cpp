/*
 * Turns caught signals into bytes in pipes, so that the reaction to them runs in Wait as ordinary
 * code. The constructor makes a pipe, takes a slot in a shared table and, for the first live
 * object, installs the handlers; OnSignal copies the signal's number to the pipes in that table.
 * Wait reads its own pipe, where RequestStop puts a byte too, and a byte sent before Wait begins
 * stays queued for it.
 */
#include "platform/service/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tessaron {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
// No signal has the number 0, so this byte cannot be mistaken for one.
constexpr unsigned char kStopByte = 0;  // RequestStop
constexpr int kSlots = 32;

// The write ends of the live instances' pipes; -1 for a free slot. The handler reads them only.
std::atomic<int> g_writers[kSlots] = {};
std::mutex g_mutex;  // guards the slots' assignment and the handlers' installation
int g_live = 0;

void OnSignal(int signal) {
    // The handler may interrupt code that is about to look at errno, and write can change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    for (std::atomic<int>& writer : g_writers) {
        const int fd = writer.load();
        // A slot not used yet holds 0 and a released one -1; both are skipped.
        if (fd > 0) {
            [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
        }
    }
    errno = saved;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (int s : kSignals) sigaction(s, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = errno;
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    std::lock_guard lock(g_mutex);
    for (int i = 0; i < kSlots && m_slot < 0; ++i) {
        if (g_writers[i].load() <= 0) m_slot = i;
    }
    if (m_slot < 0) {
        m_error = EMFILE;
        return;
    }
    if (g_live == 0) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : kSignals) {
            if (sigaction(s, &action, nullptr) != 0) {
                m_error = errno;
                SetHandlers(SIG_DFL);
                m_slot = -1;
                return;
            }
        }
    }
    ++g_live;
    g_writers[m_slot].store(m_pipe[1]);
    m_ok = true;
}

StopSignal::~StopSignal() {
    {
        std::lock_guard lock(g_mutex);
        if (m_ok) {
            // Cleared before the pipe closes, since the system may give the closed number to
            // another file.
            g_writers[m_slot].store(-1);
            if (--g_live == 0) SetHandlers(SIG_DFL);
        }
    }
    for (int& fd : m_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void StopSignal::Wait(const std::function<void(int)>& unknown) {
    if (!m_ok) return;
    for (;;) {
        pollfd p{m_pipe[0], POLLIN, 0};
        // An interrupted poll goes on to the read, which does not block on an empty pipe, and then
        // polls again.
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        unsigned char byte = 0;
        while (read(m_pipe[0], &byte, 1) == 1) {
            if (byte == kStopByte || byte == SIGTERM || byte == SIGINT) return;
            if (unknown) unknown(byte);
        }
    }
}

void StopSignal::RequestStop() {
    if (m_pipe[1] < 0) return;
    const unsigned char byte = kStopByte;
    [[maybe_unused]] ssize_t n = write(m_pipe[1], &byte, 1);
}

}  // namespace tessaron

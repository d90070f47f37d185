#include "platform/service/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {
namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
constexpr unsigned char kStopByte = 0;  // RequestStop

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = errno;
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        if (sigaction(s, &action, nullptr) != 0) {
            error_ = errno;
            return;
        }
    }
    ok_ = true;
}

StopSignal::~StopSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaction(s, &action, nullptr);
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void StopSignal::Wait(const std::function<void(int)>& unknown) {
    if (!ok_) return;
    for (;;) {
        pollfd p{g_pipe[0], POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        unsigned char byte = 0;
        while (read(g_pipe[0], &byte, 1) == 1) {
            if (byte == kStopByte || byte == SIGTERM || byte == SIGINT) return;
            if (unknown) unknown(byte);
        }
    }
}

void StopSignal::RequestStop() {
    if (g_pipe[1] < 0) return;
    const unsigned char byte = kStopByte;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace tessaron

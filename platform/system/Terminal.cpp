/*
 * Reads and writes console text on plain descriptors, with a signal handler that does nothing but
 * set a flag. ReadLine looks at the flag before each byte, so a signal that breaks a blocked read
 * makes it return false, and ReadLineWithoutEcho can then restore the echo. The flag is never
 * cleared, so after one interrupt every later ReadLine fails at once.
 */
#include "platform/system/Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {
namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

bool ReadLine(int inFd, std::string& line) {
    line.clear();
    for (;;) {
        if (g_interrupted) return false;
        char c = 0;
        // Reading single bytes leaves whatever follows the line end in the descriptor for the next
        // call.
        const ssize_t n = ::read(inFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A last line without a line end still counts: "two" and then the end gives true, the next
        // call false.
        if (n <= 0) return !line.empty() && !g_interrupted;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

bool WriteText(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadLineWithoutEcho(int inFd, int outFd, const std::string& prompt, std::string& line) {
    WriteText(outFd, prompt);
    termios saved{};
    const bool terminal = isatty(inFd) && tcgetattr(inFd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (tcsetattr(inFd, TCSAFLUSH, &quiet) != 0) return false;
    }
    const bool ok = ReadLine(inFd, line);
    if (terminal) tcsetattr(inFd, TCSAFLUSH, &saved);
    return ok;
}

void CatchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

}  // namespace tessaron

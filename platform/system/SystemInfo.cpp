/*
 * Asks the kernel and the C library about the machine, the process and the program's own file, and
 * adjusts one thread's scheduling and the process's open-file limit. The functions share no state.
 * The folder lookups build on one another: FolderOfCodeAt falls back to ProgramFolder, which takes
 * the parent of ProgramPath and itself falls back to the current folder. A refusal by the system
 * shows in the return value.
 */
#include "platform/system/SystemInfo.h"

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessaron {

std::string OsDescription() {
    struct utsname u {};
    if (uname(&u) != 0) return std::string();
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    // Both factors are widened before the multiplication, so the product does not overflow where
    // long has 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

int OnlineProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool SetCurrentThreadIdlePriority() {
    // SCHED_IDLE accepts only a static priority of 0, which the zeroed parameter gives.
    sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

long CurrentProcessId() {
    return static_cast<long>(getpid());
}

std::string MachineName() {
    char host[256] = {};
    // One byte less than the buffer is offered, so the zero fill still ends a name that was cut
    // short.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    std::string name = host;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        // A canonical name without a dot is no fuller than the host name: "db1" stays, while
        // "db1.lan" replaces it.
        if (found->ai_canonname && std::strchr(found->ai_canonname, '.'))
            name = found->ai_canonname;
        freeaddrinfo(found);
    }
    return name;
}

std::uint64_t RaiseOpenFilesLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // Only the soft limit moves, capped by the hard one: soft 1024, hard 4096 and wanted 10000
        // give 4096.
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

std::filesystem::path ProgramPath() {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program;
}

std::filesystem::path ProgramFolder() {
    const std::filesystem::path program = ProgramPath();
    if (!program.empty()) return program.parent_path();
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path FolderOfCodeAt(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ProgramFolder();
    // Shared libraries are named by the path they were loaded from; the program itself may be
    // named as it was started (relative to a folder it has since left).
    const std::filesystem::path file(info.dli_fname);
    return file.is_absolute() ? file.parent_path() : ProgramFolder();
}

}  // namespace tessaron

// What the benchmarks read from /proc: the machine's load average beside their "under load"
// rounds, and a process's memory and CPU time. Header only, so every area's driver can use it
// whatever it links.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessaron::bench {

// The machine's one- and five-minute load averages, as /proc/loadavg writes them; "?" when
// unknown.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one.empty() ? "?" : one + " " + five;
}

// A line of /proc/<pid>/status in KiB (`key` "VmRSS:", "VmHWM:"); -1 when unknown.
inline long StatusKiB(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// The CPU time all threads of a process have run so far, in milliseconds (the scheduler's count
// of each thread in /proc/<pid>/task/*/schedstat); 0 when unknown.
inline double ProcessCpuMs(pid_t pid) {
    double ns = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

}  // namespace tessaron::bench

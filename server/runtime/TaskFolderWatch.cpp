#include "server/runtime/TaskFolderWatch.h"

#include <algorithm>
#include <system_error>

namespace tessaron::server {

TaskFolderWatch::TaskFolderWatch(const std::filesystem::path& attachments)
    : m_arrivals(attachments) {
    // Watched first, read then: a name made while the folder is read is reported as well.
    if (!m_arrivals.Watching()) return;
    std::error_code error;
    std::filesystem::directory_iterator entries(attachments, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        m_highest = std::max(m_highest, TaskIdOf(entries->path().filename().native()));
    m_known = !error;
}

std::int64_t TaskFolderWatch::TaskIdOf(std::string_view name) {
    constexpr std::string_view kPrefix = "Task_";
    if (name.substr(0, kPrefix.size()) != kPrefix) return -1;
    const std::string_view digits = name.substr(kPrefix.size());
    // Ten digits hold every task id; a longer name is no task's.
    if (digits.empty() || digits.size() > 10) return -1;
    std::int64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

bool TaskFolderWatch::MayBeThere(LONG taskId) {
    // Never waits for the other thread that starts tasks: while it asks, this one looks.
    const std::unique_lock hold(m_mutex, std::try_to_lock);
    if (!hold.owns_lock() || !m_known) return true;
    m_known = m_arrivals.Drain(
        [&](std::string_view name) { m_highest = std::max(m_highest, TaskIdOf(name)); });
    return !m_known || taskId <= m_highest;
}

}  // namespace tessaron::server

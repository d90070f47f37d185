/*
 * Gives each new task the greater of a counter in memory and one past the highest id the database
 * has held. The first request loads the counter from a mark file, and later ones write that file
 * only when an id reaches the mark. One mutex guards counter and mark, and destruction lowers the
 * mark to the counter.
 */
#include "server/runtime/TaskIdReserve.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "foundation/records/BPException.h"
#include "platform/fs/BeneathFolder.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

namespace {
// The causes of a file error, as the error texts report them.
constexpr int kCauseGeneric = 1;
constexpr int kCauseDiskFull = 13;
}  // namespace

TaskIdReserve::TaskIdReserve(std::filesystem::path home) : m_home(std::move(home)) {}

TaskIdReserve::~TaskIdReserve() {
    std::lock_guard lock(m_mutex);
    int error = 0;
    // Without a load m_next says nothing about the file, so the mark stays as it is.
    if (m_loaded && m_next < m_mark) WriteMark(m_next, &error);
}

std::int64_t TaskIdReserve::ReadMark() const {
    int error = 0;
    const std::optional<BeneathFolder> home = BeneathFolder::Open(m_home, &error);
    if (!home) return 0;
    const FileDescriptor in =
        home->OpenFor(kTaskIdMarkFile, FileUse::kRead, OpenWait::kNonBlocking, &error);
    char text[24] = {};
    const std::optional<std::size_t> got =
        in.Valid() ? ReadAt(in, 0, text, sizeof text - 1, &error) : std::nullopt;
    if (!got) return 0;
    std::int64_t mark = 0;
    // Ends at the newline WriteMark adds; the bound, tested before each digit, prevents overflow
    // yet lets 2147483648 through whole.
    for (std::size_t i = 0; i < *got && text[i] >= '0' && text[i] <= '9' && mark < INT_MAX; ++i)
        mark = mark * 10 + (text[i] - '0');
    return mark;
}

bool TaskIdReserve::WriteMark(std::int64_t mark, int* error) const {
    const std::optional<BeneathFolder> home = BeneathFolder::Open(m_home, error);
    return home && home->ReplaceFileDurably(kTaskIdMarkFile, std::to_string(mark) + "\n", error);
}

LONG TaskIdReserve::Next(Connection& conn) {
    std::int64_t held = 0;
    // sqlite_sequence keeps the highest id the table ever held, deleted rows' included. Two
    // scalar lookups (either may be NULL), without a compound query's temporary results.
    QueryRows(conn,
              CString(u"SELECT (SELECT max(TASK_ID) FROM SYS_INST_TASKS), (SELECT seq FROM "
                      u"sqlite_sequence WHERE name='SYS_INST_TASKS')"),
              SqlParams{}, [&](const Row& row) {
                  held = std::max<std::int64_t>(IntOf(row.Value(0), 0), IntOf(row.Value(1), 0));
              });
    // Taken after the query, so held may be out of date; m_next covers ids handed out meanwhile.
    std::lock_guard lock(m_mutex);
    if (!m_loaded) {
        m_mark = ReadMark();
        m_next = std::max(m_next, m_mark);
        m_loaded = true;
    }
    const std::int64_t id = std::max(m_next, held + 1);
    if (id > INT32_MAX)
        throw CBPException(CString(u"kaServer"), 0x80004005, CString(u"No task id is left."));
    // With no mark and no tasks, id 1 writes 1001, ids 2 to 1000 write nothing, and 1001 writes
    // 2001. The cap lies one above the largest id, so 2147483647 can still go out.
    if (id >= m_mark) {
        int error = 0;
        const std::int64_t mark = std::min<std::int64_t>(id + kStep, std::int64_t{INT32_MAX} + 1);
        if (!WriteMark(mark, &error)) {
            const CString file = CString::FromUtf8((m_home / kTaskIdMarkFile).string());
            throw CBPException::FromFileError(
                file, error == ENOSPC ? kCauseDiskFull : kCauseGeneric, TRUE);
        }
        // Reached only after a successful write; a throw leaves both fields unchanged, so the next
        // call tries again.
        m_mark = mark;
    }
    m_next = id + 1;
    return static_cast<LONG>(id);
}

}  // namespace tessaron::server

/*
 * Work leaves the calling thread by one path: the caller notes how far commits have been written
 * and posts a job, which waits for that point to reach the disk before it acts. Notices get a job
 * each and log their own failures. The adapters of a run share one job, whose result the caller
 * reads from the returned AdapterRun.
 */
#include "server/runtime/WorkflowRuntime.h"

#include <string>

#include "platform/log/EventLog.h"

namespace tessaron::server {

WorkflowRuntime::WorkflowRuntime(Options options)
    : m_options(std::move(options)),
      m_taskIds(std::make_unique<TaskIdReserve>(m_options.env.home)),
      m_taskFolders(m_options.watchTaskFolders
                        ? std::make_unique<TaskFolderWatch>(m_options.env.home / "Attachments")
                        : nullptr),
      m_adapters(m_options.adapterThreads) {
    // An id reserve or folder watch that the caller supplies wins over the runtime's own. With
    // watching off and none supplied, taskFolders stays null.
    if (m_options.env.taskIds == nullptr) m_options.env.taskIds = m_taskIds.get();
    if (m_options.env.taskFolders == nullptr) m_options.env.taskFolders = m_taskFolders.get();
}

// Members go in reverse order of declaration, so both sets of threads are joined before the id
// reserve and the folder watch are destroyed.
WorkflowRuntime::~WorkflowRuntime() = default;

namespace {

std::string Recipients(const CMailMessage& m) {
    std::string text;
    for (const CUsers* list : {&m.m_To, &m.m_Cc, &m.m_Bcc}) {
        for (const CUser& u : *list) {
            if (!text.empty()) text += ",";
            text += CString(u.USER_Account).ToUtf8();
        }
    }
    return text;
}

void LogNotSent(const CMailMessage& m, const std::string& reason) {
    const std::string strings[] = {m.m_strSubject.ToUtf8(), Recipients(m), reason};
    LogEvent(kEventNoticeNotSent, {}, strings);
}

}  // namespace

void WorkflowRuntime::SendNotices(std::vector<CMailMessage> notices) {
    if (notices.empty()) return;
    const mail::SmtpSettings smtp = m_options.env.smtp.Get();
    // The commits they tell of were written before now: those are what they wait for.
    const CommitHorizon* horizon = m_options.env.horizon;
    const std::uint64_t written = horizon ? horizon->Written() : 0;
    for (CMailMessage& notice : notices) {
        // The job owns its notice and a copy of the settings, because it can run after this call
        // has returned.
        m_outbox.Post([smtp, m = std::move(notice), horizon, written] {
            if (horizon && !horizon->Await(written)) {
                LogNotSent(m, "what it tells of may not be on the disk (a log sync failed)");
                return;
            }
            try {
                m.Send(smtp);
            } catch (const CBPException& e) {
                LogNotSent(m, e.GetDescription().ToUtf8());
            } catch (const std::exception& e) {
                LogNotSent(m, e.what());
            }
        });
    }
}

std::shared_ptr<AdapterRun> WorkflowRuntime::RunAdapters(std::vector<AdapterJob> jobs) {
    auto run = std::make_shared<AdapterRun>();
    const CommitHorizon* horizon = m_options.env.horizon;
    const std::uint64_t written = horizon ? horizon->Written() : 0;
    m_adapters.Post([run, jobs = std::move(jobs), wake = m_options.wake, horizon, written] {
        if (horizon && !horizon->Await(written)) run->m_failure = LogSyncFailed();
        // A failed wait has already set m_failure, so the loop then stops before its first job.
        for (const AdapterJob& job : jobs) {
            if (run->m_failure) break;
            try {
                job.run();
            } catch (const CBPException& e) {
                run->m_failure = e;
            } catch (const std::exception& e) {
                run->m_failure =
                    CBPException(CString(u"kaServer"), 0x80004005, CString::FromUtf8(e.what()));
            }
        }
        // This release store follows the last write to m_failure and pairs with the acquire in
        // Done, so whoever sees true also sees the failure. It must precede wake, or the woken
        // request could find the run unfinished.
        run->m_done.store(true, std::memory_order_release);
        if (wake) wake();
    });
    return run;
}

}  // namespace tessaron::server

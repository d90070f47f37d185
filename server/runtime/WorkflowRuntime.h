// WorkflowRuntime: what the workflow runtime keeps for the whole server: its environment (home,
// clock, profile, mail server, adapter time-outs, the ids of new tasks), the task services that the
// directory asks of tasks and steps (one object for the dispatcher and the timer's passes), the
// outbox that hands notices to the mail server after their work has committed, and the adapter
// threads that run the data adapters of a processing while its request waits, parked, with its
// transaction open.
//
// Neither sending a mail nor an adapter's transfer ever runs on the worker thread. A notice that
// cannot be handed over is logged (event kEventNoticeNotSent) and does not undo its step.
//
// Thread-safety: SendNotices and RunAdapters may be called from any thread (the worker calls
// them); the outbox and the adapter threads are joined by the destructor. The task services are
// used from the worker and the timer thread at once: SqlTaskServices holds no state (every call
// works on the caller's connection and cache slot only).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"
#include "platform/system/JobThreads.h"
#include "server/runtime/RuntimeCall.h"
#include "server/runtime/TaskFolderWatch.h"
#include "server/runtime/TaskIdReserve.h"

namespace tessaron::server {

// The adapters of one processing, run in order on an adapter thread; the first failure ends the
// run.
class AdapterRun {
public:
    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // The failure, once done; empty when every adapter succeeded.
    const std::optional<CBPException>& Failure() const { return m_failure; }

private:
    friend class WorkflowRuntime;
    std::atomic<bool> m_done{false};
    std::optional<CBPException> m_failure;
};

class WorkflowRuntime {
public:
    struct Options {
        RuntimeEnvironment env;
        // Called from an adapter thread when a run has ended, so that the parked request is
        // dispatched again at once.
        std::function<void()> wake;
        int adapterThreads = 2;
        // Whether the attachments folder is watched for the task folders that come into it
        // (TaskFolderWatch). Not on a shared root: what other nodes make there is not told to
        // this one, so every new task's folder name is looked up.
        bool watchTaskFolders = true;
    };

    explicit WorkflowRuntime(Options options);
    ~WorkflowRuntime();
    WorkflowRuntime(const WorkflowRuntime&) = delete;
    WorkflowRuntime& operator=(const WorkflowRuntime&) = delete;

    const RuntimeEnvironment& Environment() const { return m_options.env; }
    // What the directory asks of tasks and steps, read from the task tables; the dispatcher and
    // the timer's passes share it.
    TaskServices& Tasks() { return m_tasks; }

    // Hands the notices to the mail server, in order, off the calling thread, once what was
    // committed so far is on the disk.
    void SendNotices(std::vector<CMailMessage> notices);
    // Starts the adapters on an adapter thread, once what was committed so far is on the disk.
    std::shared_ptr<AdapterRun> RunAdapters(std::vector<AdapterJob> jobs);
    // Wakes the requests parked on a lock or on work of the runtime (a transaction of the
    // timer has ended).
    void Wake() const {
        if (m_options.wake) m_options.wake();
    }
    // Waits until the notices handed over so far have been sent or given up (tests).
    void FlushNotices() { m_outbox.Flush(); }

private:
    Options m_options;
    // The ids of new tasks on SQLite, never handed out twice (TaskIdReserve.h).
    std::unique_ptr<TaskIdReserve> m_taskIds;
    // Which task folders may stand in the attachments folder (TaskFolderWatch.h).
    std::unique_ptr<TaskFolderWatch> m_taskFolders;
    SqlTaskServices m_tasks;
    JobThreads m_outbox{1};
    JobThreads m_adapters;
};

}  // namespace tessaron::server

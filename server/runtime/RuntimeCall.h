// The context of one piece of work of the workflow runtime (a request of a session): its cache
// slot, its database connection with the open transaction, the acting account, the server-wide
// runtime environment, the task services the directory asks, and what the work leaves to be done
// outside the worker: the notices it composed (sent once its transaction has committed) and the
// data adapters it prepared (run before the commit, off the worker thread; their failure rolls the
// work back).
//
// Thread-safety: a RuntimeCall belongs to the thread that runs the work; the environment is
// constant while the server serves, but for the mail server's settings, which are shared and
// locked (SharedSmtpSettings).
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/db/CommitHorizon.h"
#include "platform/db/Database.h"
#include "platform/inet/Transfer.h"
#include "platform/mail/SmtpMail.h"
#include "platform/text/String.h"
#include "platform/time/Clock.h"
#include "platform/time/OleDateTime.h"
#include "server/directory/TaskServices.h"
#include "server/runtime/MailMessage.h"

namespace tessaron::server {

class TaskFolderWatch;
class TaskIdReserve;

// What every piece of runtime work shares: the server home (forms, attachments, temporary
// files), the one clock of the runtime, the profile (the data sources of the database adapter),
// the adapters' transfer time-outs and the mail server. Without a mail server no notice is
// composed, since none could be handed over.
struct RuntimeEnvironment {
    std::filesystem::path home;
    const RuntimeClock* clock = &GetSystemClock();
    Profile profile;
    inet::TransferLimits adapterLimits;
    // The mail server, as an administrator last set it (shared by every copy of the environment).
    mail::SharedSmtpSettings smtp;
    // Commits not yet on the disk (may be null): what acts outside the database on what it read
    // (notices, reminders, adapters) first waits for them (AwaitDurable).
    const CommitHorizon* horizon = nullptr;
    // Where new tasks take their ids on SQLite (may be null: from the table, as SQLite gives
    // them).
    TaskIdReserve* taskIds = nullptr;
    // Which task folders may stand in the attachments folder (may be null: look each time).
    TaskFolderWatch* taskFolders = nullptr;
};

// Waits until every commit written so far is on the disk; false once a sync of the log has
// failed (nothing read may then be acted on outside). True at once without a horizon.
inline bool AwaitDurable(const RuntimeEnvironment& env) {
    return env.horizon == nullptr || env.horizon->Await(env.horizon->Written());
}

// The error of work that would act outside the database on what it read once a sync of the log
// has failed.
inline CBPException LogSyncFailed() {
    return CBPException(CString(u"kaServer"), 0x80004005,
                        CString(u"A sync of the database log failed."));
}

// One data adapter of an adapter step, prepared inside the work: `run` makes the transfer and
// touches neither the work's connection nor the table caches, so it may run on another thread.
// It throws CBPException when the adapter fails.
struct AdapterJob {
    CString node;
    std::function<void()> run;
};

// The time of one piece of work: the clock is read once, when the work first asks, and that time
// stands for the rest of it, so that whatever one request stamps (a step closed, the next one
// received, the task's last change) carries one time.
class WorkClock : public RuntimeClock {
public:
    explicit WorkClock(const RuntimeClock& clock) : m_clock(clock) {}
    COleDateTime Now() const override {
        if (!m_read) {
            m_now = m_clock.Now();
            m_read = true;
        }
        return m_now;
    }
    SteadyTime Steady() const override { return m_clock.Steady(); }

private:
    const RuntimeClock& m_clock;
    mutable bool m_read = false;
    mutable COleDateTime m_now;
};

class RuntimeCall {
public:
    RuntimeCall(int slotIndex, Connection& connection, const RuntimeEnvironment& environment,
                const CString& sessionAccount, TaskServices& services)
        : slot(slotIndex),
          conn(connection),
          env(environment),
          account(sessionAccount),
          taskServices(services),
          m_clock(*environment.clock) {}
    RuntimeCall(const RuntimeCall&) = delete;
    RuntimeCall& operator=(const RuntimeCall&) = delete;

    const RuntimeClock& Clock() const { return m_clock; }
    COleDateTime Now() const { return m_clock.Now(); }

    int slot;
    Connection& conn;
    const RuntimeEnvironment& env;
    CString account;             // the session's account; empty for work of the server itself
    TaskServices& taskServices;  // what the directory asks of tasks and steps

    std::vector<CMailMessage> notices;  // composed; sent after the commit
    std::vector<AdapterJob> adapters;   // prepared; run before the commit, in this order

private:
    WorkClock m_clock;
};

}  // namespace tessaron::server

/*
 * Passes requests from the worker to job threads and back. Hand posts the client, Run dispatches
 * it and appends it to m_finished, and the wake lets the worker collect it with TakeFinished. Hand
 * uses m_threads unchecked, so Start must have turned On() true first.
 */
#include "server/shell/WriterLanes.h"

#include <algorithm>
#include <system_error>

#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/RequestFailures.h"
#include "server/shell/ServerMetrics.h"
#include "server/store/CacheFrame.h"

namespace tessaron::server {

namespace {

int SlotOf(int lane) {
    return kFirstLaneSlot + lane;
}

}  // namespace

WriterLanes::WriterLanes(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
                         std::function<void()> wake)
    : m_settings(settings), m_dispatcher(dispatcher), m_wake(std::move(wake)) {}

WriterLanes::~WriterLanes() {
    Stop();
}

void WriterLanes::Start() {
    const std::size_t count = std::min(m_settings.writerLanes, kMaxWriterLanes);
    if (count < 2) return;
    JobThreads::ThreadHooks hooks;
    hooks.started = [](int lane) { CreateSlotEvents(SlotOf(lane)); };
    hooks.ended = [](int lane) { CloseSlotEvents(SlotOf(lane)); };
    try {
        m_threads = std::make_unique<JobThreads>(static_cast<int>(count), std::move(hooks),
                                                 JobThreads::ThreadOrder::kWarmestFirst);
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        return;
    }
    // Set last, so that a true On() means m_threads exists.
    m_on.store(true);
}

void WriterLanes::Stop() {
    m_on.store(false);
    if (m_threads) m_threads->Stop();
    std::lock_guard lock(m_finishedMutex);
    m_finished.clear();
}

void WriterLanes::Hand(ClientConnection& x) {
    // Both flags are set before Post: a thread may begin Run at once, and a later write here could
    // overwrite its laneParked.
    x.onLane = true;
    x.laneParked = false;
    ++m_outstanding;
    m_threads->Post([this, client = &x](int lane) { Run(lane, *client); });
}

std::vector<ClientConnection*> WriterLanes::TakeFinished() {
    std::vector<ClientConnection*> done;
    {
        std::lock_guard lock(m_finishedMutex);
        done.swap(m_finished);
    }
    // The min keeps the unsigned count from wrapping: 3 outstanding less 2 done leaves 1.
    m_outstanding -= std::min(m_outstanding, done.size());
    return done;
}

// Runs the request on the lane's slot, up to its commit, and builds its reply (the error reply
// for a failure); a request that must wait comes back parked, with no reply built.
void WriterLanes::Run(int lane, ClientConnection& x) {
    TheServerMetrics().NoteLaneBusy(1);
    x.reply.m_Blocks.RemoveAll();
    const RunOutcome outcome = RunIntoReply(x.reply, x.request.m_nCode, x.session.id, [&] {
        try {
            m_dispatcher.Dispatch(SlotOf(lane), x.session, x.request, x.reply);
            return true;
        } catch (const RequestParked& parked) {
            // Blocks added before the request had to wait are dropped, so no partial reply comes
            // back.
            x.reply.m_Blocks.RemoveAll();
            x.parkReason = parked.reason;
            return false;
        }
    });
    x.laneParked = outcome == RunOutcome::kWaits;
    TheServerMetrics().NoteLaneBusy(-1);
    {
        // Once listed, the client may be taken by the worker, so x is not touched afterwards; the
        // mutex makes the writes above visible there.
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(&x);
    }
    m_wake();
}

}  // namespace tessaron::server

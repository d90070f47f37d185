#include "server/shell/SocketServer.h"

#include <algorithm>
#include <system_error>

#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/BatchScheduler.h"
#include "server/shell/DurableCommits.h"
#include "server/shell/ReaderPool.h"
#include "server/shell/WireConnections.h"
#include "server/shell/WriterLanes.h"

namespace tessaron::server {

namespace {

// The listener's queue of connections not yet accepted. Many clients connect at once when a
// web tier starts, and a short queue would make them wait for the SYN to be sent again.
constexpr int kListenBacklog = 511;

// The event that tells where the listener could not be set up.
DWORD ListenEvent(ListenFailure failure) {
    switch (failure) {
        case ListenFailure::Loop:
            return kEventNetworkStart;
        case ListenFailure::Socket:
            return kEventListenSocket;
        case ListenFailure::Bind:
            return kEventListenBind;
        case ListenFailure::Listen:
        case ListenFailure::None:
            break;
    }
    return kEventListen;
}

}  // namespace

// The event loop's handler: the four parts, and what each callback asks of them in turn.
class SocketServer::Worker : public TcpHandler {
public:
    Worker(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
           ConnectionPool::Opener opener)
        : m_dispatcher(dispatcher),
          m_pool(opener),
          m_readers(settings, dispatcher, settings.readerOpener ? settings.readerOpener : opener,
                    [this] { m_net->Wake(); }),
          m_lanes(settings, dispatcher, [this] { m_net->Wake(); }),
          m_durable(
              settings, dispatcher.Horizon(), opener,
              [this](ClientConnection& client) { m_wire.Send(client); }, [this] { m_net->Wake(); }),
          m_scheduler(settings, dispatcher, m_pool, m_durable, m_readers, m_lanes),
          m_wire(settings, m_scheduler) {}

    ConnectionPool& Pool() { return m_pool; }
    SessionDispatcher& Dispatcher() { return m_dispatcher; }
    BatchScheduler& Scheduler() { return m_scheduler; }
    WireConnections& Wire() { return m_wire; }

    void SetNet(TcpServer* net) {
        m_net = net;
        m_wire.SetNet(net);
        m_scheduler.SetNet(net);
    }

    // Before the worker thread starts (the worker reads only whether readers are on).
    void StartThreads() {
        m_readers.Start();
        m_lanes.Start();
        m_durable.Start();
    }
    // After the worker thread has stopped: the commit in flight is settled and its replies are
    // sent once the syncs asked for have ended; then the committer and syncer stop.
    void StopThreads() {
        m_lanes.Stop();  // the requests that run end; no lane touches a client afterwards
        m_scheduler.SettleAtStop();
        m_durable.StopCommitter();
        m_durable.StopSyncer();
    }
    // May run while the worker does.
    void StopReaders() { m_readers.Stop(); }

    void OnOpen(TcpConnection& c) override { m_wire.Open(c); }
    void OnClosed(TcpConnection& c) override { m_wire.Close(c); }
    void OnData(TcpConnection& c, std::span<const std::byte> bytes) override {
        m_wire.Data(c, bytes);
    }

    void OnSweep() override {
        m_durable.SettleSyncs();
        m_scheduler.SettleIfCommitted();
        m_scheduler.FinishReads();
        m_scheduler.FinishLanes();
        m_scheduler.Sweep();
    }

    // A reader, a writer lane, the committer or the syncer finished, or a password thread (or
    // another) woke the dispatcher's parked requests.
    void OnWake() override {
        m_durable.SettleSyncs();
        m_scheduler.SettleIfCommitted();
        m_scheduler.FinishReads();
        m_scheduler.FinishLanes();
        m_scheduler.RetryParkedIfWoken();
    }

    // The requests that became complete in this round are served together.
    void OnRoundEnd() override {
        m_durable.SettleSyncs();
        m_scheduler.SettleIfCommitted();
        m_scheduler.RunReady();
        m_scheduler.RetryParkedIfWoken();
    }

    void OnAcceptFailed(AcceptFailure what, int error) override {
        switch (what) {
            case AcceptFailure::Accept:
                LogEventWithError(kEventAccept, error);
                break;
            case AcceptFailure::Register:
                LogEventWithError(kEventAcceptRegister, error);
                break;
            case AcceptFailure::Options:
                LogEventWithError(kEventAcceptOptions, error);
                break;
        }
    }

private:
    SessionDispatcher& m_dispatcher;
    TcpServer* m_net = nullptr;
    ConnectionPool m_pool;
    ReaderPool m_readers;
    WriterLanes m_lanes;
    DurableCommits m_durable;
    BatchScheduler m_scheduler;
    WireConnections m_wire;
};

SocketServer::SocketServer(SocketServerSettings settings, SessionDispatcher& dispatcher,
                           ConnectionPool::Opener opener)
    : m_settings(std::move(settings)),
      m_worker(std::make_unique<Worker>(m_settings, dispatcher, std::move(opener))) {}

SocketServer::~SocketServer() {
    StopWorker();
    StopListener();
}

std::size_t SocketServer::PoolSize() const {
    return m_worker->Scheduler().PoolSize();
}
std::size_t SocketServer::ClientCount() const {
    return m_worker->Wire().ClientCount();
}
std::size_t SocketServer::ParkedCount() const {
    return m_worker->Scheduler().ParkedCount();
}

bool SocketServer::StartListener() {
    m_net = std::make_unique<TcpServer>(*m_worker);
    m_worker->SetNet(m_net.get());
    // The sweep also retries parked requests and looks for idle transactions.
    const auto shortest = std::min({m_settings.idleTimeout, m_settings.pieceTimeout,
                                    m_settings.lockWaitTimeout, m_settings.transactionIdleTimeout});
    m_net->SetSweepInterval(
        std::clamp(shortest / 8, std::chrono::milliseconds(10),
                   std::max(m_settings.parkRetryInterval, std::chrono::milliseconds(10))));
    int error = 0;
    const ListenFailure failure =
        m_net->Listen(m_settings.bindAddress, m_settings.port, kListenBacklog, &error);
    if (failure != ListenFailure::None) {
        LogEventWithError(ListenEvent(failure), error);
        m_net.reset();
        return false;
    }
    m_port = m_net->Port();
    // What the dispatcher's other threads finish reaches the loop at once, not at its next sweep.
    m_worker->Dispatcher().SetWakeHook([net = m_net.get()] { net->Wake(); });
    // Two connections wait for the first clients.
    m_worker->Pool().Add();
    m_worker->Pool().Add();
    m_worker->Scheduler().NotePoolSize();
    return true;
}

bool SocketServer::StartWorker() {
    if (!m_net) return false;
    m_worker->StartThreads();
    try {
        m_thread = std::thread([this] { m_net->Run(); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        m_worker->StopThreads();
        m_worker->StopReaders();
        return false;
    }
    return true;
}

void SocketServer::StopWorker() {
    if (!m_net) return;
    m_worker->StopReaders();
    if (m_thread.joinable()) {
        m_net->Stop();
        m_thread.join();
    }
    m_worker->StopThreads();
    m_net->CloseAll();
}

void SocketServer::StopListener() {
    if (!m_net) return;
    StopWorker();  // the connections use the pool that closes below
    m_net->CloseListener();
    m_worker->Dispatcher().SetWakeHook(nullptr);
    m_net.reset();
    m_worker->Pool().Close();
    m_worker->Scheduler().NotePoolSize();
}

}  // namespace tessaron::server

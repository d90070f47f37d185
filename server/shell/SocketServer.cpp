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
        : dispatcher_(dispatcher),
          pool_(opener),
          readers_(settings, dispatcher, settings.readerOpener ? settings.readerOpener : opener,
                   [this] { net_->Wake(); }),
          lanes_(settings, dispatcher, [this] { net_->Wake(); }),
          durable_(
              settings, dispatcher.Horizon(), opener,
              [this](ClientConnection& client) { wire_.Send(client); }, [this] { net_->Wake(); }),
          scheduler_(settings, dispatcher, pool_, durable_, readers_, lanes_),
          wire_(settings, scheduler_) {}

    ConnectionPool& Pool() { return pool_; }
    SessionDispatcher& Dispatcher() { return dispatcher_; }
    BatchScheduler& Scheduler() { return scheduler_; }
    WireConnections& Wire() { return wire_; }

    void SetNet(TcpServer* net) {
        net_ = net;
        wire_.SetNet(net);
        scheduler_.SetNet(net);
    }

    // Before the worker thread starts (the worker reads only whether readers are on).
    void StartThreads() {
        readers_.Start();
        lanes_.Start();
        durable_.Start();
    }
    // After the worker thread has stopped: the commit in flight is settled and its replies are
    // sent once the syncs asked for have ended; then the committer and syncer stop.
    void StopThreads() {
        lanes_.Stop();  // the requests that run end; no lane touches a client afterwards
        scheduler_.SettleAtStop();
        durable_.StopCommitter();
        durable_.StopSyncer();
    }
    // May run while the worker does.
    void StopReaders() { readers_.Stop(); }

    void OnOpen(TcpConnection& c) override { wire_.Open(c); }
    void OnClosed(TcpConnection& c) override { wire_.Close(c); }
    void OnData(TcpConnection& c, std::span<const std::byte> bytes) override {
        wire_.Data(c, bytes);
    }

    void OnSweep() override {
        durable_.SettleSyncs();
        scheduler_.SettleIfCommitted();
        scheduler_.FinishReads();
        scheduler_.FinishLanes();
        scheduler_.Sweep();
    }

    // A reader, a writer lane, the committer or the syncer finished, or a password thread (or
    // another) woke the dispatcher's parked requests.
    void OnWake() override {
        durable_.SettleSyncs();
        scheduler_.SettleIfCommitted();
        scheduler_.FinishReads();
        scheduler_.FinishLanes();
        scheduler_.RetryParkedIfWoken();
    }

    // The requests that became complete in this round are served together.
    void OnRoundEnd() override {
        durable_.SettleSyncs();
        scheduler_.SettleIfCommitted();
        scheduler_.RunReady();
        scheduler_.RetryParkedIfWoken();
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
    SessionDispatcher& dispatcher_;
    TcpServer* net_ = nullptr;
    ConnectionPool pool_;
    ReaderPool readers_;
    WriterLanes lanes_;
    DurableCommits durable_;
    BatchScheduler scheduler_;
    WireConnections wire_;
};

SocketServer::SocketServer(SocketServerSettings settings, SessionDispatcher& dispatcher,
                           ConnectionPool::Opener opener)
    : settings_(std::move(settings)),
      worker_(std::make_unique<Worker>(settings_, dispatcher, std::move(opener))) {}

SocketServer::~SocketServer() {
    StopWorker();
    StopListener();
}

std::size_t SocketServer::PoolSize() const {
    return worker_->Scheduler().PoolSize();
}
std::size_t SocketServer::ClientCount() const {
    return worker_->Wire().ClientCount();
}
std::size_t SocketServer::ParkedCount() const {
    return worker_->Scheduler().ParkedCount();
}

bool SocketServer::StartListener() {
    net_ = std::make_unique<TcpServer>(*worker_);
    worker_->SetNet(net_.get());
    // The sweep also retries parked requests and looks for idle transactions.
    const auto shortest = std::min({settings_.idleTimeout, settings_.pieceTimeout,
                                    settings_.lockWaitTimeout, settings_.transactionIdleTimeout});
    net_->SetSweepInterval(
        std::clamp(shortest / 8, std::chrono::milliseconds(10),
                   std::max(settings_.parkRetryInterval, std::chrono::milliseconds(10))));
    int error = 0;
    const ListenFailure failure =
        net_->Listen(settings_.bindAddress, settings_.port, kListenBacklog, &error);
    if (failure != ListenFailure::None) {
        LogEventWithError(ListenEvent(failure), error);
        net_.reset();
        return false;
    }
    port_ = net_->Port();
    // What the dispatcher's other threads finish reaches the loop at once, not at its next sweep.
    worker_->Dispatcher().SetWakeHook([net = net_.get()] { net->Wake(); });
    // Two connections wait for the first clients.
    worker_->Pool().Add();
    worker_->Pool().Add();
    worker_->Scheduler().NotePoolSize();
    return true;
}

bool SocketServer::StartWorker() {
    if (!net_) return false;
    worker_->StartThreads();
    try {
        thread_ = std::thread([this] { net_->Run(); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        worker_->StopThreads();
        worker_->StopReaders();
        return false;
    }
    return true;
}

void SocketServer::StopWorker() {
    if (!net_) return;
    worker_->StopReaders();
    if (thread_.joinable()) {
        net_->Stop();
        thread_.join();
    }
    worker_->StopThreads();
    net_->CloseAll();
}

void SocketServer::StopListener() {
    if (!net_) return;
    StopWorker();  // the connections use the pool that closes below
    net_->CloseListener();
    worker_->Dispatcher().SetWakeHook(nullptr);
    net_.reset();
    worker_->Pool().Close();
    worker_->Scheduler().NotePoolSize();
}

}  // namespace tessaron::server

#include "server/shell/NodeListener.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/ConnectionString.h"
#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/store/CacheFrame.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

namespace {

// How long one wait for notices lasts: the stop and this node's lock waits are looked at
// between two waits.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr std::chrono::seconds kWaitingEvery{1};
using Clock = std::chrono::steady_clock;

}  // namespace

int NodeNameLockKey(const std::string& name) {
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<int>(hash);
}

bool TryHoldNodeName(Connection& conn, const std::string& name) {
    Recordset rs;
    rs.Open(FormatString(u"SELECT 1 WHERE pg_try_advisory_lock(%d, %d)", kNodeNameLockClass,
                         NodeNameLockKey(name)),
            conn);
    const bool held = !rs.IsEOF();
    rs.Close();
    return held;
}

NodeListener::NodeListener(Opener opener, SessionDispatcher& dispatcher, std::string nodeName)
    : m_opener(std::move(opener)), m_dispatcher(dispatcher), m_nodeName(std::move(nodeName)) {}

NodeListener::~NodeListener() {
    Stop();
}

void NodeListener::Start() {
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void NodeListener::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

CString NodeListener::ListenerConnectionString(const CString& serverString) {
    const std::string text = serverString.ToUtf8();
    const auto given = ParseConnectionString(text);
    std::vector<std::pair<std::string, std::string>> parts;
    for (const ConnectionStringPart& part : SplitConnectionString(text))
        if (part.hasValue) parts.emplace_back(part.key, part.value);
    // The listener waits for hours without a word of its own: the kernel asks the peer instead,
    // and gives up on a peer that stops answering (the keepalives and deadlines every PostgreSQL
    // connection has unless the string sets them). Its name tells it apart in the server's views.
    if (!given.count("application_name"))
        parts.emplace_back("application_name", "kaServer node listener");
    return CString::FromUtf8(BuildConnectionString(parts));
}

void NodeListener::Run() {
    std::chrono::milliseconds pause = kFirstPause;
    bool logged = false;
    while (!m_stop) {
        const std::uint64_t before = m_connects.load();
        std::string why = "the connection was lost";
        try {
            Listen();
        } catch (const std::exception& e) {
            why = e.what();
        }
        // Whatever is announced from now until the next connect listens is lost with it.
        MarkAllCachesForReload();
        if (m_stop) break;
        if (m_connects.load() != before) {
            pause = kFirstPause;
            logged = false;
        }
        if (!logged) {
            // Logged once per loss, not once per attempt while the database is away.
            const std::string strings[] = {why};
            LogEvent(kEventNodeListenerLost, {}, strings);
            logged = true;
        }
        Pause(pause);
        pause = std::min(pause * 2, kMaxPause);
    }
}

void NodeListener::Listen() {
    std::unique_ptr<Connection> owned = std::move(m_claimed);
    bool nameHeld = m_nodeName.empty() || owned != nullptr;
    if (!owned) {
        owned = std::make_unique<Connection>();
        m_opener(*owned);
    }
    Connection& conn = *owned;
    conn.Execute(CString::FromUtf8(std::string("LISTEN ") + kNodeNoticeChannel));
    // The database layer makes a lost connection again at its next statement, as a new session
    // that neither listens nor holds the name: a statement that comes back on another session
    // ends this one.
    const int session = conn.ServerProcessId();
    ++m_connects;
    // What others committed while nobody here listened is read again.
    MarkAllCachesForReload();
    m_dispatcher.WakeParked();
    bool toldHeldElsewhere = false;
    Clock::time_point lastNameTry{};
    std::vector<DbNotification> notices;
    Clock::time_point lastWaiting{};
    while (!m_stop) {
        if (!nameHeld && Clock::now() - lastNameTry >= kWaitingEvery) {
            nameHeld = TryHoldNodeName(conn, m_nodeName);
            lastNameTry = Clock::now();
            if (conn.ServerProcessId() != session) return;
            if (!nameHeld && !toldHeldElsewhere) {
                const std::string strings[] = {m_nodeName};
                LogEvent(kEventNodeNameHeldElsewhere, {}, strings);
                toldHeldElsewhere = true;
            }
        }
        notices.clear();
        const bool alive = conn.WaitForNotifications(kWaitSlice, -1, notices);
        for (const DbNotification& n : notices) Handle(n);
        if (!alive) return;
        // A parked request meets the lock again at every retry: the others hear of it once a
        // second at most, which keeps their commits announcing themselves.
        if (TakeLockWait() && Clock::now() - lastWaiting >= kWaitingEvery) {
            conn.Execute(NodeNoticeStatement(WaitingPayload()));
            lastWaiting = Clock::now();
            if (conn.ServerProcessId() != session) return;
        }
    }
}

void NodeListener::Handle(const DbNotification& notification) {
    if (notification.channel != kNodeNoticeChannel) return;
    const std::optional<NodeNotice> notice = ParseNodeNotice(notification.payload);
    if (!notice || notice->node == ThisNodeId()) return;
    switch (notice->kind) {
        case NodeNotice::Kind::kCache:
            // The cache is read again as a whole at its next use: it holds a few thousand rows
            // at most, and a reload cannot miss what a row's follow-up might.
            MarkCacheForReload(notice->cache);
            break;
        case NodeNotice::Kind::kAccount:
            if (notice->account.IsEmpty()) {
                MarkCacheForReload(CacheId::Users);
            } else {
                m_dispatcher.AccountChangedElsewhere(notice->account);
            }
            break;
        case NodeNotice::Kind::kWaiting:
            NoteOtherNodeWaits();
            break;
        case NodeNotice::Kind::kCommitted:
            m_dispatcher.WakeParked();
            break;
    }
}

void NodeListener::Pause(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min(kWaitSlice, pause));
}

}  // namespace tessaron::server

#include "server/store/NodeNotices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>

namespace tessaron::server {

namespace {

std::atomic<bool> g_on{false};
// Until when (steady clock, in milliseconds) another node is known to wait for a lock.
std::atomic<std::int64_t> g_othersWaitUntil{0};
std::atomic<bool> g_lockWait{false};

// How long a node's word that it waits keeps this node's commits announcing themselves: longer
// than a parked request waits, and renewed by every wait the other node meets.
constexpr std::chrono::seconds kOthersWaitFor{30};

// Each commit that announces itself takes PostgreSQL's one lock on the notification queue and
// holds it through its flush, so that such commits of every node follow one another. A node
// announces at most one commit per interval: a waiting node wakes within it while this node
// commits, and at its parked requests' own retry otherwise.
constexpr std::chrono::milliseconds kCommittedEvery{5};
std::atomic<std::int64_t> g_lastCommitted{std::numeric_limits<std::int64_t>::min() / 2};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const CString& text) {
    const std::string utf8 = text.ToUtf8();
    std::string out;
    out.reserve(utf8.size() * 2);
    for (unsigned char c : utf8) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<CString> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string utf8;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        utf8 += static_cast<char>(hi * 16 + lo);
    }
    return CString::FromUtf8(utf8);
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool Announces(const Connection& conn) {
    return g_on.load() && conn.IsOpen() && conn.Backend() == DbBackend::PostgreSQL &&
           !conn.Options().readOnly;
}

// The payload holds only letters, digits, blanks and the signs "*=:": a literal without quotes
// of its own. Inside a transaction it travels with the next statement (no round trip of its
// own), and as NOTIFY it gives no rows that the next statement's result could be taken for;
// PostgreSQL delivers it at the commit.
void Send(Connection& conn, const std::string& payload) {
    const CString sql = NodeNoticeStatement(payload);
    if (conn.TransactionLevel() > 0) {
        conn.ExecuteLater(sql);
    } else {
        conn.Execute(sql);
    }
}

}  // namespace

CString NodeNoticeStatement(const std::string& payload) {
    return CString::FromUtf8(std::string("NOTIFY ") + kNodeNoticeChannel + ", '" + ThisNodeId() +
                             " " + payload + "'");
}

const std::string& ThisNodeId() {
    static const std::string id = [] {
        std::random_device random;
        std::string text;
        for (int i = 0; i < 4; ++i) {
            const unsigned value = random();
            for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 15];
        }
        return text;
    }();
    return id;
}

void SetNodeNotices(bool on) {
    g_on.store(on);
}

bool NodeNoticesOn() {
    return g_on.load();
}

std::string CachePayload(CacheId id, const std::vector<WrittenRows>* where) {
    std::string payload = "c " + std::to_string(static_cast<int>(id));
    const std::string whole = payload + " *";
    if (where == nullptr || where->empty()) return whole;
    for (const WrittenRows& rows : *where) {
        payload += ' ';
        payload += Hex(CString(rows.column));
        payload += '=';
        payload += Hex(rows.before);
        payload += ':';
        payload += Hex(rows.after);
        // The node id and the statement around it take the rest of what PostgreSQL allows.
        if (payload.size() > kMaxNodeNoticePayload - 64) return whole;
    }
    return payload;
}

std::string AccountPayload(const CString& account) {
    const std::string payload = "a " + Hex(account);
    // An account is far shorter; one that is not cannot be told, and every cache reloads.
    return payload.size() > kMaxNodeNoticePayload - 64 ? std::string("a *") : payload;
}

std::string WaitingPayload() {
    return "w";
}

std::string CommittedPayload() {
    return "t";
}

void AnnounceCacheRows(Connection& conn, CacheId id, const std::vector<WrittenRows>& where) {
    if (Announces(conn)) Send(conn, CachePayload(id, &where));
}

void AnnounceCache(Connection& conn, CacheId id) {
    if (Announces(conn)) Send(conn, CachePayload(id, nullptr));
}

void AnnounceAccount(Connection& conn, const CString& account) {
    if (Announces(conn)) Send(conn, AccountPayload(account));
}

void AnnounceCommitIfAwaited(Connection& conn) {
    if (!OtherNodeWaits() || conn.TransactionLevel() == 0 || !conn.TransactionWrites() ||
        !Announces(conn))
        return;
    const std::int64_t now = NowMs();
    std::int64_t last = g_lastCommitted.load();
    if (now - last < kCommittedEvery.count() || !g_lastCommitted.compare_exchange_strong(last, now))
        return;
    Send(conn, CommittedPayload());
}

void NoteOtherNodeWaits() {
    g_othersWaitUntil.store(NowMs() + std::chrono::milliseconds(kOthersWaitFor).count());
}

bool OtherNodeWaits() {
    return NowMs() < g_othersWaitUntil.load();
}

void NoteLockWait() {
    if (g_on.load()) g_lockWait.store(true);
}

bool TakeLockWait() {
    return g_lockWait.exchange(false);
}

std::optional<NodeNotice> ParseNodeNotice(std::string_view payload) {
    const std::vector<std::string_view> words = Words(payload);
    if (words.size() < 2 || words[1].size() != 1) return std::nullopt;
    NodeNotice notice;
    notice.node = std::string(words[0]);
    switch (words[1][0]) {
        case 'w':
            notice.kind = NodeNotice::Kind::kWaiting;
            return notice;
        case 't':
            notice.kind = NodeNotice::Kind::kCommitted;
            return notice;
        case 'a': {
            if (words.size() != 3) return std::nullopt;
            notice.kind = NodeNotice::Kind::kAccount;
            if (words[2] == "*") return notice;  // an empty account: every account
            const std::optional<CString> account = FromHex(words[2]);
            if (!account || account->IsEmpty()) return std::nullopt;
            notice.account = *account;
            return notice;
        }
        case 'c': {
            if (words.size() < 3) return std::nullopt;
            int number = 0;
            for (char c : words[2]) {
                if (c < '0' || c > '9' || number > kCacheCount) return std::nullopt;
                number = number * 10 + (c - '0');
            }
            if (words[2].empty() || number >= kCacheCount) return std::nullopt;
            notice.kind = NodeNotice::Kind::kCache;
            notice.cache = static_cast<CacheId>(number);
            if (words.size() == 4 && words[3] == "*") {
                notice.wholeCache = true;
                return notice;
            }
            for (std::size_t i = 3; i < words.size(); ++i) {
                const std::string_view key = words[i];
                const std::size_t eq = key.find('='), colon = key.find(':');
                if (eq == std::string_view::npos || colon == std::string_view::npos || colon < eq)
                    return std::nullopt;
                const auto column = FromHex(key.substr(0, eq));
                const auto before = FromHex(key.substr(eq + 1, colon - eq - 1));
                const auto after = FromHex(key.substr(colon + 1));
                if (!column || !before || !after) return std::nullopt;
                notice.keys.push_back({*column, *before, *after});
            }
            notice.wholeCache = notice.keys.empty();
            return notice;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace tessaron::server

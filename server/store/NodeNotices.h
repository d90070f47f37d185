// The notices by which several kaServer nodes over one PostgreSQL database tell each other what
// their commits changed (PostgreSQL's NOTIFY on the channel kNodeNoticeChannel). A writing
// transaction announces, on its own connection, the cached tables it changed, the accounts whose
// credentials it changed and, while another node has a request waiting for a row lock, that it
// committed; PostgreSQL delivers a notice only when its transaction commits, and drops it with a
// rollback (of the transaction, or of the savepoint it was given in). The node listener
// (server/shell/NodeListener.h) of every other node receives them and marks its caches for
// reload, ends the sessions of the accounts and wakes its parked requests.
//
// Payload (ASCII, under PostgreSQL's 8000 bytes): the sending process's node id, a blank, a kind
// and its fields, separated by blanks; texts are sent as hexadecimal UTF-8, so no payload holds
// a quote or a blank of its own:
//   "<node> c <cache number> *"                         the whole cache changed
//   "<node> c <cache number> <column>=<before>:<after>..."  the rows of those keys changed
//   "<node> a <account>"                                the account's credentials changed
//   "<node> w"                                          a request of the node waits for a lock
//   "<node> t"                                          a transaction of the node committed
// A change whose keys would make the payload too long is announced as the whole cache.
//
// Nothing is announced on SQLite (one server per database file) or before SetNodeNotices(true).
//
// Thread safety: every function may be called from any thread; the announcements go on the
// caller's connection, which belongs to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/store/CacheFrame.h"

namespace tessaron::server {

inline constexpr const char* kNodeNoticeChannel = "tessaron_nodes";
// PostgreSQL refuses a payload of 8000 bytes or more.
inline constexpr std::size_t kMaxNodeNoticePayload = 7900;

// The id of this process among the nodes: random, drawn once.
const std::string& ThisNodeId();

// Whether this process announces its changes (a server on PostgreSQL); off by default.
void SetNodeNotices(bool on);
bool NodeNoticesOn();

// Inside the writing transaction on `conn` (where notices are on and it is PostgreSQL's): the
// rows of the cache that `where` selects, the whole cache, an account's credentials.
void AnnounceCacheRows(Connection& conn, CacheId id, const std::vector<WrittenRows>& where);
void AnnounceCache(Connection& conn, CacheId id);
void AnnounceAccount(Connection& conn, const CString& account);
// Before the commit of a writing transaction on `conn`: that it commits, while another node
// waits for a row lock (OtherNodeWaits), at most once in a few milliseconds per node; nothing
// otherwise, so that commits take no global notice lock of the database when nobody waits, and
// the commits of busy nodes do not follow one another through it.
void AnnounceCommitIfAwaited(Connection& conn);

// Another node has told that a request of its waits for a lock: for a while the commits of this
// node announce themselves.
void NoteOtherNodeWaits();
bool OtherNodeWaits();
// A request of this node has met a row lock: the listener tells the other nodes (TakeLockWait
// answers true once per wait noted).
void NoteLockWait();
bool TakeLockWait();

// One key of a cache's announced rows: the rows whose column held `before` and now holds `after`.
struct NoticeKey {
    CString column;
    CString before;
    CString after;
};

struct NodeNotice {
    enum class Kind { kCache, kAccount, kWaiting, kCommitted };
    Kind kind = Kind::kCache;
    std::string node;
    CacheId cache = CacheId::Users;
    bool wholeCache = false;
    std::vector<NoticeKey> keys;  // a cache's rows, unless the whole cache
    CString account;
};

// The payloads of the kinds above (tests and the listener's own).
std::string CachePayload(CacheId id, const std::vector<WrittenRows>* where);
std::string AccountPayload(const CString& account);
std::string WaitingPayload();
std::string CommittedPayload();

// The statement that sends a payload of this node.
CString NodeNoticeStatement(const std::string& payload);

// Reads a payload; nothing for one this version does not understand.
std::optional<NodeNotice> ParseNodeNotice(std::string_view payload);

}  // namespace tessaron::server
